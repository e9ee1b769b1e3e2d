// Uniform generator with 32 virtual generators, and the single-precision deviates on it.
//
// The generator is the combined multiplicative congruential generator of two
// components, s1 <- a1*s1 mod m1 and s2 <- a2*s2 mod m2, whose output is s1 - s2
// folded into 1..m1-1.  Its cycle is cut into 32 streams 2^50 steps apart, each cut
// into blocks of 2^30 steps.  All state is one record (randgen_state), passed by
// reference as the LAST argument; the forms without it use the process default record
// state().  A record seeds itself with fixed defaults on its first draw, so a run that
// never seeds is still reproducible.
//
// Vocabulary:
//   generator g     1..32, the virtual generator every draw uses (current_generator)
//   seed pair       (first component, second component); valid when
//                   1 <= first <= m1-1 and 1 <= second <= m2-1
//   uniform         one rand_int step z scaled to single precision: float(z) * 2^-31
//
// The order in which each deviate consumes uniforms is part of its behaviour: the same
// seeds and call sequence give the same numbers.  Every deviate takes and returns single
// precision and computes in single precision.
//
// Thread safety: one randgen_state serves one thread at a time; threads that draw give each
// its own record.  The default record is unguarded.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "util/array.hpp"

namespace kx::randgen {

inline constexpr i4 m1 = 2147483563;
inline constexpr i4 m2 = 2147483399;
inline constexpr i4 a1 = 40014;
inline constexpr i4 a2 = 40692;
inline constexpr i4 wb1 = 1033780774;  // a1^(2^30) mod m1: one block on
inline constexpr i4 wb2 = 1494757890;  // a2^(2^30) mod m2
inline constexpr i4 wg1 = 2082007225;  // a1^(2^50) mod m1: one generator on
inline constexpr i4 wg2 = 784306273;   // a2^(2^50) mod m2
inline constexpr i4 num_generators = 32;

struct SeedPair {
    i4 s1 = 0, s2 = 0;
};

/// Saved values of the standard gamma deviate (method GD).
struct gamma_state {
    float gd_shape = 0, s2 = 0, s = 0, d = 0;
    float gd_shape_q = 0, q0 = 0, b = 0, si = 0, c = 0;
};

/// The whole module state.
struct randgen_state {
    std::array<SeedPair, num_generators + 1> initial_seed{};  // index 1..32
    std::array<SeedPair, num_generators + 1> block_seed{};
    std::array<SeedPair, num_generators + 1> current_seed{};
    i4 current_generator = 1;
    bool initialised = false;
    bool seeds_set = false;
    i4 cm1 = 0, cm2 = 0, ca1 = 0, ca2 = 0, cwb1 = 0, cwb2 = 0, cwg1 = 0, cwg2 = 0;  // written by init
    gamma_state gamma;
};

/// The process default record, and its gamma part.
randgen_state& state();
gamma_state& gamma_default_state();
/// Back to the program-start state (all seeds zero, generator 1, flags false) and a
/// cleared gamma state.  For tests.
void reset_state();

// ---- generator
i4 rand_int(randgen_state& st);
float rand_uniform(randgen_state& st);
void set_all_seeds(i4 iseed1, i4 iseed2, randgen_state& st);
void SETSD(i4 iseed1, i4 iseed2, randgen_state& st);
void GETSD(i4& iseed1, i4& iseed2, randgen_state& st);
void SETCGN(i4 g, randgen_state& st);
void get_current_generator(i4& g, randgen_state& st);
void INITGN(i4 isdtyp, randgen_state& st);
i4 MLTMOD(i4 a, i4 s, i4 m);
void init_generator_constants(randgen_state& st);
void query_seeds_set(bool& flag, randgen_state& st);
bool set_initialised_flag(bool value, randgen_state& st);
bool query_initialised(randgen_state& st);
void phrase_to_seeds(std::string_view phrase, i4& seed1, i4& seed2);
i4 nonblank_length(std::string_view text);
/// Maps any integer into 1..m-1, leaving values already there unchanged.
i4 valid_seed(i8 s, i4 m);

// ---- deviates
float std_normal_deviate(randgen_state& st);
float std_exp_deviate(randgen_state& st);
float std_gamma_deviate(float a, randgen_state& st);
float gamma_deviate(float rate, float shape, randgen_state& st);
float GENCHI(float df, randgen_state& st);
float normal_deviate(float mean, float sd, randgen_state& st);
float GENUNF(float low, float high, randgen_state& st);
i4 IGNUIN(i4 low, i4 high, randgen_state& st);
/// covm: p x p column-major (leading dimension p), overwritten by the factor in its upper
/// triangle.  parm: at least p(p+3)/2 + 1 values (1-based).
void SETGMN(const float* mean, float* covm, i4 p, float* parm);
void mvnormal_deviate(const float* parm, float* x, float* work, randgen_state& st);
void mvnormal_vector(const float* mean, float* covm, i4 p, float* x, randgen_state& st);
/// Upper Cholesky factor in place (column-major, leading dimension lda); info = 0 or the
/// first column whose pivot is not positive.
void cholesky_upper_sp(float* a, i4 lda, i4 n, i4& info);

/// Tables of the deviates (1-based), exposed for tests.
struct NormalTables {
    std::array<float, 33> a{};  // a(1..32)
    std::array<float, 32> d{};  // d(1..31)
    std::array<float, 32> t{};  // t(1..31)
    std::array<float, 32> h{};  // h(1..31)
};
const NormalTables& normal_tables();

// ---- the forms on the process default record
inline i4 rand_int() { return rand_int(state()); }
inline float rand_uniform() { return rand_uniform(state()); }
inline void set_all_seeds(i4 iseed1, i4 iseed2) { set_all_seeds(iseed1, iseed2, state()); }
inline void SETSD(i4 iseed1, i4 iseed2) { SETSD(iseed1, iseed2, state()); }
inline void GETSD(i4& iseed1, i4& iseed2) { GETSD(iseed1, iseed2, state()); }
inline void SETCGN(i4 g) { SETCGN(g, state()); }
inline void get_current_generator(i4& g) { get_current_generator(g, state()); }
inline void INITGN(i4 isdtyp) { INITGN(isdtyp, state()); }
inline void init_generator_constants() { init_generator_constants(state()); }
inline void query_seeds_set(bool& flag) { query_seeds_set(flag, state()); }
inline bool set_initialised_flag(bool value) { return set_initialised_flag(value, state()); }
inline bool query_initialised() { return query_initialised(state()); }
inline float std_normal_deviate() { return std_normal_deviate(state()); }
inline float std_exp_deviate() { return std_exp_deviate(state()); }
inline float std_gamma_deviate(float a) { return std_gamma_deviate(a, state()); }
inline float gamma_deviate(float rate, float shape) { return gamma_deviate(rate, shape, state()); }
inline float GENCHI(float df) { return GENCHI(df, state()); }
inline float normal_deviate(float mean, float sd) { return normal_deviate(mean, sd, state()); }
inline float GENUNF(float low, float high) { return GENUNF(low, high, state()); }
inline i4 IGNUIN(i4 low, i4 high) { return IGNUIN(low, high, state()); }
inline void mvnormal_deviate(const float* parm, float* x, float* work) { mvnormal_deviate(parm, x, work, state()); }
inline void mvnormal_vector(const float* mean, float* covm, i4 p, float* x) {
    mvnormal_vector(mean, covm, p, x, state());
}

}  // namespace kx::randgen
