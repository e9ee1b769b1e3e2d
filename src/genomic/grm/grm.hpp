// The genomic module's options and helpers: the OPTION reader and its print-out, the
// registry of option names, thread counts and the version banner, the stopwatches and
// default seeds, and the set-up of effects with metafounders or unknown parent groups.
//
// Every routine takes the sub-records of the module's state it reads or writes, last; the
// forms on the whole genomic context are in genomic/setup/grm_forms.hpp.  Every error
// writes its message and stops the run (kx::stop).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/descriptors.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "genomic/grm/thread_counts.hpp"
#include "params/cmdargs.hpp"
#include "sparse/sparseop.hpp"
#include "util/clock.hpp"

namespace kx::grm {

// ---- options ------------------------------------------------------------------------------------
/// What the option reader writes: the option values, the matrix descriptors, the APY
/// record's settings, the sparse interface's settings (use_kolt, KOLT threads), the thread
/// counts and the message level.
struct option_targets {
    genomic_options& opt;
    matrix_descriptors& desc;
    apy::apy& apy;
    sparseop::sparseop_shared& sparse;
    thread_counts& threads;
    i4& msg;
};
/// Reads every genomic OPTION of the parameter file (open on channel 40) into t: option
/// values, matrix descriptors, the APY record's settings, thread counts and seeds; echoes
/// each key that takes effect; applies the end-of-reading overrides and checks.  program:
/// the calling program's name (some options are refused in some programs).
void read_genomic_options(std::optional<std::string_view> program, option_targets t);
/// Looks up both spellings of a pair key (up to 10 values and words of 100 characters):
/// count -1 when neither is present; both present stop the run.
void genomic_option_pair(std::string_view key1, std::string_view key2, i4& count, std::span<r4> values,
                         std::span<std::string> words);
/// The option summary: the rows of G, A22, Gi, A22i, GmA22 and GimA22i (any of the last five
/// not held as "densem" stops the run) and the other options of G.
void print_genomic_options(const matrix_descriptors& desc, const g_options& g);
/// Enters the names of the genomic OPTION keys into the registry of option names, and the
/// sections of the genomic help (genomic_help_sections) for its printer.
void register_genomic_options(params::command_args_state& st);
inline void register_genomic_options() { register_genomic_options(params::command_args()); }
/// The names register_genomic_options enters, in its order.
std::span<const std::string_view> genomic_option_names();
/// The sections of the genomic help, made from the help entries of the key tables: the
/// entries by their help places under the titles of their sections.
std::vector<params::help_section> genomic_help_sections();

// ---- threads and banner -------------------------------------------------------------------------
/// The default OpenMP thread count: n when given and positive; else OMP_NUM_THREADS when set
/// (its value when a positive integer, else the current maximum); else 4.
void SET_DEFAULT_OMP_NUM_THREADS(std::optional<i4> n = std::nullopt, i4 verbosity = 0);
/// previous := the current maximum; then the count becomes n when n > 0.
void set_omp_threads(i4 n, i4& previous);
/// The pre-processing and iteration-on-data thread counts: n, or 1 when n <= 0.
void set_num_threads_dalc(i4 n, thread_counts& threads);
void set_num_threads_iod(i4 n, thread_counts& threads);
/// Version of the module, its dense-algebra library, the OpenMP settings and the build.
void SHOW_GENOMIC_VERSION();
inline constexpr std::string_view genomic_module_version = "1.319";

// ---- stopwatches and seeds ----------------------------------------------------------------------
/// The module's two stopwatches are timer A (shared by the module's steps) and timer B (the
/// span of the whole set-up); these take the one meant.  "sta"/"beg" restart it; any other
/// key of gtimer_elapsed reads its seconds (also stored in *seconds when given).
void gtimer_start(std::string_view key, clk::Stopwatch& timer);
r8 gtimer_elapsed(std::string_view key, r8* seconds, clk::Stopwatch& timer);
/// Default seed of the 32-bit xorshift generator: the bit pattern of 2463534242.
void xorshift32_seed(i4& seed);
/// Default seeds x, y, z, w of the 128-bit xorshift generator.
void xorshift128_seeds(i4& x, i4& y, i4& z, i4& w);

// ---- metafounders and unknown parent groups -----------------------------------------------------
/// Per effect 1..neff: the metafounder and sub-pedigree tables (ps) at their initial
/// values; for each effect with metafounders (random type 14) Gamma read, k computed, the
/// effect's (co)variance block of G divided by k and the options of g metafounders do not
/// allow changed; for each effect with unknown parent groups (types 4, 5) under A22star
/// (a22i) the Sigma set-up.  G: the (co)variance blocks of parameter_data (one maxcorr x
/// maxcorr block per effect, index e-1; null: none), each of order ntrait x the effect's
/// correlated count.  gamma_file entries left blank are filled.  Any failure stops the run.
void DEFAULTS_AND_CHECKS_MF(i4 neff, const Vec<i4>& random_type, const Vec<i4>& correlated,
                            const Vec<std::string>& ped_file, Vec<std::string>& gamma_file,
                            const Vec<std::string>& format, std::vector<Mat<r8>>* G, std::optional<i4> verbosity,
                            std::optional<i4> compute_k, std::optional<std::string> text_a,
                            std::optional<std::string> text_b, i4 ntrait, const a22i_options& a22i, g_options& g,
                            pedigree_side& ps);

}  // namespace kx::grm
