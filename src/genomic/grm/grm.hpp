// The genomic module's options and helpers: the OPTION reader and its print-out, the
// registry of option names, thread counts and the version banner, the stopwatches and
// default seeds, and the set-up of effects with metafounders or unknown parent groups.
//
// Every routine takes the run's genomic_context last; the forms without it use
// default_context().  Every error writes its message and stops the run (kx::stop).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/grm/context.hpp"
#include "params/cmdargs.hpp"

namespace kx::grm {

// ---- options ------------------------------------------------------------------------------------
/// Reads every genomic OPTION of the parameter file (open on channel 40) into cx: option
/// values, matrix descriptors, the APY record's settings, thread counts and seeds; echoes
/// each key that takes effect; applies the end-of-reading overrides and checks.  program:
/// the calling program's name (some options are refused in some programs).
void read_genomic_options(std::optional<std::string_view> program, genomic_context& cx);
inline void read_genomic_options(std::optional<std::string_view> program = std::nullopt) {
    read_genomic_options(program, default_context());
}
/// Looks up both spellings of a pair key (up to 10 values and words of 100 characters):
/// count -1 when neither is present; both present stop the run.
void genomic_option_pair(std::string_view key1, std::string_view key2, i4& count, std::span<r4> values,
                         std::span<std::string> words);
/// The option summary: the rows of G, A22, Gi, A22i, GmA22 and GimA22i (any of the last five
/// not held as "densem" stops the run) and the other options of G.
void print_genomic_options(genomic_context& cx);
inline void print_genomic_options() { print_genomic_options(default_context()); }
/// Enters the names of the genomic OPTION keys into the registry of option names.
void register_genomic_options(params::command_args_state& st);
inline void register_genomic_options() { register_genomic_options(params::command_args()); }
/// The names register_genomic_options enters, in its order.
std::span<const std::string_view> genomic_option_names();

// ---- threads and banner -------------------------------------------------------------------------
/// The default OpenMP thread count: n when given and positive; else OMP_NUM_THREADS when set
/// (its value when a positive integer, else the current maximum); else 4.
void SET_DEFAULT_OMP_NUM_THREADS(std::optional<i4> n = std::nullopt, i4 verbosity = 0);
/// previous := the current maximum; then the count becomes n when n > 0.
void set_omp_threads(i4 n, i4& previous);
/// The pre-processing and iteration-on-data thread counts: n, or 1 when n <= 0.
void set_num_threads_dalc(i4 n, genomic_context& cx);
inline void set_num_threads_dalc(i4 n) { set_num_threads_dalc(n, default_context()); }
void set_num_threads_iod(i4 n, genomic_context& cx);
inline void set_num_threads_iod(i4 n) { set_num_threads_iod(n, default_context()); }
/// Version of the module, its dense-algebra library, the OpenMP settings and the build.
void SHOW_GENOMIC_VERSION();
inline constexpr std::string_view genomic_module_version = "1.319";

// ---- stopwatches and seeds ----------------------------------------------------------------------
/// Timer A (cx.stopwatch, shared by the module's steps): "sta"/"beg" restart it; any other
/// key of gtimer_elapsed reads its seconds (also stored in *seconds when given).
void gtimer_start(std::string_view key, genomic_context& cx);
inline void gtimer_start(std::string_view key) { gtimer_start(key, default_context()); }
r8 gtimer_elapsed(std::string_view key, r8* seconds, genomic_context& cx);
inline r8 gtimer_elapsed(std::string_view key, r8* seconds = nullptr) {
    return gtimer_elapsed(key, seconds, default_context());
}
/// Timer B (cx.setup_stopwatch, the span of the whole set-up), the same rules.
void gtimer2_start(std::string_view key, genomic_context& cx);
inline void gtimer2_start(std::string_view key) { gtimer2_start(key, default_context()); }
r8 gtimer2_elapsed(std::string_view key, r8* seconds, genomic_context& cx);
inline r8 gtimer2_elapsed(std::string_view key, r8* seconds = nullptr) {
    return gtimer2_elapsed(key, seconds, default_context());
}
/// Timer B under the set-up driver's names.
inline void gtimer_b_start(std::string_view key, genomic_context& cx) { gtimer2_start(key, cx); }
inline void gtimer_b_start(std::string_view key) { gtimer2_start(key); }
inline r8 gtimer_b_elapsed(std::string_view key, r8* seconds, genomic_context& cx) {
    return gtimer2_elapsed(key, seconds, cx);
}
inline r8 gtimer_b_elapsed(std::string_view key, r8* seconds = nullptr) { return gtimer2_elapsed(key, seconds); }
/// Default seed of the 32-bit xorshift generator: the bit pattern of 2463534242.
void xorshift32_seed(i4& seed);
/// Default seeds x, y, z, w of the 128-bit xorshift generator.
void xorshift128_seeds(i4& x, i4& y, i4& z, i4& w);

// ---- metafounders and unknown parent groups -----------------------------------------------------
/// Per effect 1..neff: the metafounder and sub-pedigree tables (cx.ped) at their initial
/// values; for each effect with metafounders (random type 14) Gamma read, k computed, the
/// effect's (co)variance block of G divided by k and the options metafounders do not allow
/// changed; for each effect with unknown parent groups (types 4, 5) under A22star the Sigma
/// set-up.  G: the (co)variance blocks of parameter_data (one maxcorr x maxcorr block per
/// effect, index e-1; null: none).  gamma_file entries left blank are filled.  Any failure
/// stops the run.
void DEFAULTS_AND_CHECKS_MF(i4 neff, const Vec<i4>& random_type, const Vec<i4>& correlated,
                            const Vec<std::string>& ped_file, Vec<std::string>& gamma_file,
                            const Vec<std::string>& format, std::vector<Mat<r8>>* G, std::optional<i4> verbosity,
                            std::optional<i4> compute_k, std::optional<std::string> text_a,
                            std::optional<std::string> text_b, genomic_context& cx);
inline void DEFAULTS_AND_CHECKS_MF(i4 neff, const Vec<i4>& random_type, const Vec<i4>& correlated,
                                   const Vec<std::string>& ped_file, Vec<std::string>& gamma_file,
                                   const Vec<std::string>& format, std::vector<Mat<r8>>* G = nullptr,
                                   std::optional<i4> verbosity = std::nullopt, std::optional<i4> compute_k = std::nullopt,
                                   std::optional<std::string> text_a = std::nullopt,
                                   std::optional<std::string> text_b = std::nullopt) {
    DEFAULTS_AND_CHECKS_MF(neff, random_type, correlated, ped_file, gamma_file, format, G, verbosity, compute_k,
                           std::move(text_a), std::move(text_b), default_context());
}

}  // namespace kx::grm
