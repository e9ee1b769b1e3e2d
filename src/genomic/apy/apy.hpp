// APY (algorithm for proven and young): the genotyped animals split into core and
// non-core animals, and the genomic relationship matrix or its inverse kept as three
// blocks.
//
// Vocabulary
//   file order   the order of the XrefID file (one line per genotyped animal).
//   APY order    core animals 1..nCore, then non-core animals nCore+1..nGen, each group in
//                file order.  perm(i) is the APY position of file line i, iperm its inverse.
//   blocks       Gpp (nCore x nCore, lower triangle authoritative), Gpy (nCore x nNoncore)
//                and gyy (nNoncore), the diagonal of the non-core block; together the
//                symmetric matrix [Gpp Gpy; Gpy' diag(gyy)] in APY order.  After an inverse
//                kernel they hold the blocks of the APY inverse:
//                  core-core      inv(Gpp) + P inv(M) P'     (strict upper: plain inv(Gpp))
//                  core-noncore   -P inv(M)
//                  noncore        inv(M), M_j = gyy_j - Gpy_j' inv(Gpp) Gpy_j
//                with P = inv(Gpp) Gpy.
//
// Bad input and broken invariants stop the run through kx::stop with the exact
// texts.  The inverse kernels check every Mendelian-sampling value M before they write any
// block, so a refused call leaves the blocks as they were.  Everything here runs on the
// calling thread apart from the BLAS/LAPACK calls.
//
// State: the timed routines take the stopwatch of their module (clk::Stopwatch) last, by
// reference; the genomic module passes its one stopwatch (the one the A22 code takes too).
// The memory tracker is a MemoryTracker passed last.  Without them the routines use the
// process defaults clk::default_stopwatch() and default_memory_tracker().  Both are
// unlocked: use them from one thread.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/apy/g_method.hpp"
#include "genomic/gpack/gpack.hpp"
#include "util/array.hpp"
#include "util/clock.hpp"

namespace kx::apy {

/// The APY record of a run.
///
/// The genomic module's texts name some fields otherwise; this is the one record for all
/// of them:
///
///   other name                          field here
///   nsnp, nSNP                          nMarkers
///   nwords                              nWords
///   genotypes, packed_genotypes         Mp
///   is_proven (logical, true = core)    is_proven: -1 core, 0 non-core (all bits set reads
///                                       as true); is_core(i)
///   freq_center                         freq
///   k_animal                            denomY
///   row_factor, scaleY                  wjj
///   marker_weight                       marker_weights
///   sum_G                               sumG_all
///   avg_diag_G, avg_offd_G              dg, og
///   sum_A22, avg_diag_A22, avg_offd_A22 sumA_all, da, oa
///   the block statistics of G           sumG[k], meanG[k]
///   the block statistics of A22         sumA[k], meanA[k]
///       sum_diag_pp .. sum_offd_py      k = diag_pp, diag_yy, offd_pp, offd_yy, offd_py
///       avg_diag_pp .. avg_offd_py      (the same k, in the averages)
///   TauGpp, TauGpy, TauGyy              wtau_Gpp, wtau_Gpy, wtau_Gyy
///   the APY type                        state
///   block size (Apy_blksize)            blksize
///   Gpp diagonalized (apy_diag_gpp)     diag_gpp
struct apy {
    i4 state = 0;  ///< 0 none, 1 structure only, 2 structure and blocks
    i4 pos = 3;    ///< XrefID column of the status number
    std::string subject = "y ";
    std::string op = "eq";  ///< the condition's operator ("operator" in the texts)
    i4 value = 0;
    i4 nGen = 0, nCore = 0, nNoncore = 0;
    i4 nMarkers = 0, nWords = 0;
    r8 sumG_all = 0, sumA_all = 0, da = 0, oa = 0, dg = 0, og = 0;
    std::array<r8, 5> sumG{}, sumA{}, meanG{}, meanA{};  ///< indexed by block_stat
    r8 sum2pq = 0, weight = 0;
    i4 blksize = 4096;
    r8 wtau_Gpp = 1.0, wtau_Gpy = 1.0, wtau_Gyy = 1.0;
    bool diag_gpp = false;
    bool micro_scaling = false;
    Vec<i4> is_proven, perm, iperm;
    Mat<gpack::w32> Mp;  ///< packed genotypes, one column per APY position
    Vec<r8> freq, denomY, wjj, marker_weights;
    Mat<r8> Gpp;
    Mat<r8> Gpy;  ///< empty when Gpy is not kept in memory
    Vec<r8> gyy, diag_full, spare;

    /// The five block statistics in the order of sumG, sumA, meanG and meanA.
    enum block_stat : std::size_t { diag_pp = 0, diag_yy, offd_pp, offd_yy, offd_py };
    /// True when the animal of file line i is core.
    bool is_core(i8 i) const { return is_proven(i) != 0; }
};

/// The record under a name that does not clash with the namespace.
using record = apy;

/// Declared allocations of the module ("# MEMORY" lines).
struct MemoryTracker {
    r8 memory_current = 0.0;  ///< bytes declared allocated now (may go below zero)
    r8 memory_max = 0.0;      ///< peak of memory_current at an allocation
};
MemoryTracker& default_memory_tracker();

// ---------------------------------------------------------------- set-up
void apy_reset(apy& a, bool gpy_in_memory);
/// Parses "core.eq.1", "young.ge.20", "default" ...; a refused condition stops the run.
void apy_parse_condition(std::string_view condition, std::string& subject, std::string& op, i4& value);
/// True when the animal with this number in the status column is core.
bool apy_condition_test(i4 number, std::string_view subject, std::string_view op, i4 value);
/// Up to max_words blank-separated words of the line, each cut to word_length characters.
std::vector<std::string> apy_split_words(std::string_view line, std::size_t max_words = 64,
                                         std::size_t word_length = 128);
/// Reads the status column of every line of the XrefID file open on channel (from its first
/// line: the channel is rewound); sets is_proven, nCore, nNoncore.  More lines than nGen, and
/// a column position below 1 ("ERROR: Invalid apy position"), stop the run.
void apy_read_xrefid_status(int channel, apy& a, i4 detail = 0);
/// The same on a text stream.
void apy_read_xrefid_status(std::istream& xref, apy& a, i4 detail = 0);
void apy_make_permutation(apy& a, i4 detail = 0);
/// A file the caller already has open is read on its channel and left open and rewound;
/// otherwise it is opened on a channel of apy_find_free_unit and closed again.
void apy_setup(const std::string& xref_file, i4 pos, std::string_view condition, bool with_blocks, bool gpy_in_memory,
               apy& a, i4 detail = 1);
/// First channel not open from start (start_override when given; default 10) up to 10000,
/// or from 10000 down to it; -1 when none is free or the start is above 10000.
i4 apy_find_free_unit(std::optional<i4> start = std::nullopt, std::optional<i4> start_override = std::nullopt,
                      bool downward = false);
[[noreturn]] void create_mmap_gpy(apy& a);

// ---------------------------------------------------------------- timers
// The module stopwatch: "sta"/"beg" restart it (seconds 0); other keys read it.
void apy_timer_start(std::string_view key, clk::Stopwatch& sw = clk::default_stopwatch());
void apy_timer_stop(std::string_view key, r8* seconds = nullptr, clk::Stopwatch& sw = clk::default_stopwatch());

// ---------------------------------------------------------------- block products and rows
/// Y := alpha M X + beta Y for the block matrix M; rows of X and Y in file order when
/// permute, else in APY order.  X and Y are nGen by m.
void apy_blocks_times_matrix(r8 alpha, const apy& a, const Mat<r8>& X, r8 beta, Mat<r8>& Y, bool permute = true);
void apy_blocks_times_vector(r8 alpha, const apy& a, const Vec<r8>& x, r8 beta, Vec<r8>& y, bool permute = true);
/// Row of file line ia of the block matrix, in file order (nGen entries).
void apy_get_row(const apy& a, i4 ia, Vec<r8>& row);
void apy_get_row_arrays(i4 ia, i4 nCore, i4 nNoncore, const Vec<i4>& is_proven, const Vec<i4>& perm,
                        const Mat<r8>& Gpp, const Mat<r8>& Gpy, const Vec<r8>& gyy, Vec<r8>& row);

// ---------------------------------------------------------------- inverse kernels
/// Settings for a zero or negative Mendelian-sampling value: method 0 stops, 1 replaces it
/// by value.
struct NegativeDiag {
    i4 method = 0;
    r8 value = 1.0;
};
/// Dense G (file order, lower triangle read) -> dense inverse of its APY approximation in
/// file order.  Gi must be nGen x nGen and zeroed by the caller.
void apy_dense_ginverse(Mat<r8>& Gi, const Mat<r8>& G, const apy& a, i4 trace = 0,
                        clk::Stopwatch& sw = clk::default_stopwatch());
void apy_extract_blocks(const Mat<r8>& G, i4 nCore, i4 nNoncore, const Vec<i4>& is_proven, const Vec<i4>& perm,
                        Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy, i4 trace = 0);
void apy_scatter_inverse(Mat<r8>& Gi, i4 nCore, i4 nNoncore, const Vec<i4>& iperm, const Mat<r8>& Gpp,
                         const Mat<r8>& Gpy, const Vec<r8>& gyy, i4 trace = 0);
/// Blocks -> blocks of the APY inverse, whole blocks in memory.
void apy_inverse_kernel(i4 nCore, i4 nNoncore, Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy, i4 trace = 0,
                        Mat<r8>* gpp_inverse = nullptr, clk::Stopwatch& sw = clk::default_stopwatch());
/// The same through column blocks of the non-core animals (workspace nCore x block_size).
/// A block size below 1 is refused.
void apy_inverse_kernel_blocked(i4 nCore, i4 nNoncore, Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy, i4 block_size,
                                i4 trace = 0, NegativeDiag neg = {}, Mat<r8>* gpp_inverse = nullptr,
                                clk::Stopwatch& sw = clk::default_stopwatch());

// ---------------------------------------------------------------- packed genotype words
// Codes as in gpack.hpp; values outside 0..5 are missing.  Real value of a code in the
// centred decoders: (0, 2, 0, 1) for codes 0..3.
void apy_pack_genotypes32_bytes(VecView<gpack::w32> words, i4 nwords, VecView<const gpack::g1> g, i4 n);
void apy_pack_genotypes32(VecView<gpack::w32> words, i4 nwords, VecView<const i4> g, i4 n);
void apy_pack_genotypes64_bytes(VecView<gpack::w64> words, i4 nwords, VecView<const gpack::g1> g, i4 n);
void apy_pack_genotypes64(VecView<gpack::w64> words, i4 nwords, VecView<const i4> g, i4 n);
void apy_unpack_genotypes32(VecView<const gpack::w32> words, i4 nwords, VecView<i4> g, i4 n);
void apy_unpack_genotypes64(VecView<const gpack::w64> words, i4 nwords, VecView<i4> g, i4 n);
void apy_unpack_genotypes_bytes64(VecView<const gpack::w64> words, i4 nwords, VecView<gpack::g1> g, i4 n);
void apy_unpack_genotypes_bytes(VecView<const gpack::w32> words, i4 nwords, VecView<gpack::g1> g, i4 n);
/// Reals 0, 1, 2, 5 of positions 1..min(n, 16 nwords).
void apy_unpack_genotypes_real(VecView<const gpack::w32> words, i4 nwords, VecView<r8> g, i4 n);
/// z_j = (value(c) - centre_j) mult(c) [* factor_j]; sumsq = sum of z_j^2 in marker order.
template <gpack::Word W>
void apy_decode_centred(VecView<const W> words, i4 n, const r8* mult, const r8* centre, const r8* factor, r8* z,
                        r8& sumsq);
inline void apy_decode_centred_column(VecView<const gpack::w32> w, i4, i4 n, const r8* mult, const r8* twop, r8* z, r8& ss) { apy_decode_centred<gpack::w32>(w, n, mult, twop, nullptr, z, ss); }
inline void apy_decode_centred_column64(VecView<const gpack::w64> w, i4, i4 n, const r8* mult, const r8* c, r8* z, r8& ss) { apy_decode_centred<gpack::w64>(w, n, mult, c, nullptr, z, ss); }
inline void apy_decode_centred_column_weighted(VecView<const gpack::w32> w, i4, i4 n, const r8* mult, const r8* c, const r8* f, r8* z, r8& ss) { apy_decode_centred<gpack::w32>(w, n, mult, c, f, z, ss); }
inline void apy_decode_centred_column_weighted64(VecView<const gpack::w64> w, i4, i4 n, const r8* mult, const r8* c, const r8* f, r8* z, r8& ss) { apy_decode_centred<gpack::w64>(w, n, mult, c, f, z, ss); }
void apy_print_genotypes32(VecView<const gpack::w32> words, i4 n);
inline i4 apy_words_per_animal32(i4 n) { return (n - 1) / 16 + 1; }
inline std::array<r8, 4> apy_multiplier_table(r8 w) { return {0.0, w, w, w}; }

// ---------------------------------------------------------------- frequencies and denominators
/// freq(j) = sum of genotype values / (2 called), 0 without a called genotype; markers 1..n
/// of the first nanimals columns.  The 64-bit form zeroes the whole output first.
template <gpack::Word W>
void compute_freq_packed(i4 nanimals, i4 n, const Mat<W>& g, Vec<r8>& freq);
/// denom(i) = max(1e-8, t): for G of method zz (ZZ'/k) t = sum of 2p(1-p) over the called
/// markers, for the other methods the number of called markers; missing counts the missing
/// genotypes.
template <gpack::Word W>
void compute_denomy_packed(i4 nanimals, i4 n, const Mat<W>& g, const Vec<r8>& p, Vec<r8>& denom, i8& missing,
                           g_method method);
/// The method of an OPTION whichG code; stops with "G method not implemented" and the code
/// (written as the integer kind given) for a code no method has.
g_method g_method_or_stop(i4 code);
g_method g_method_or_stop(i8 code);
inline void COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(i4 na, i4 n, i4, const Mat<gpack::w32>& g, Vec<r8>& f) { compute_freq_packed<gpack::w32>(na, n, g, f); }
inline void COMPUTE_FREQ_WITH_PACKED_GENOTYPES64(i4 na, i4 n, i4, const Mat<gpack::w64>& g, Vec<r8>& f) { compute_freq_packed<gpack::w64>(na, n, g, f); }
inline void COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(i4 na, i4 n, i4, i4, const Mat<gpack::w32>& g, const Vec<r8>& p, Vec<r8>& d, r8, i8& missing, i4 method) { compute_denomy_packed<gpack::w32>(na, n, g, p, d, missing, g_method_or_stop(method)); }
inline void COMPUTE_DENOMY_WITH_PACKED_GENOTYPES64(i4 na, i4 n, i4, i4, const Mat<gpack::w64>& g, const Vec<r8>& p, Vec<r8>& d, r8, i8& missing, i8 method) { compute_denomy_packed<gpack::w64>(na, n, g, p, d, missing, g_method_or_stop(method)); }

// ---------------------------------------------------------------- G blocks
/// Gpp += w Zp'Zp (lower triangle), Gpy += w Zp'Zy, gyy += w diag(Zy'Zy) from the packed
/// genotypes (APY order) with z_jk = s_k (x_jk - 2p_j), 0 where missing; the five block sums
/// and sumG_all are stored and printed.  Uses freq, wjj (the scales) and weight.
void apy_compute_gblocks(apy& a, clk::Stopwatch& sw = clk::default_stopwatch());
/// The same with the frequencies and denominators given: sum2pq = sum 2p(1-p),
/// w = numerator / sum2pq, s_k = sqrt(sum2pq / denom_k); blocks not yet allocated are
/// allocated and zeroed.  Missing genotypes are those of code 0.
void apy_compute_gblocks_with_freq(apy& a, const Vec<r8>& freq, const Vec<r8>& denom, i4 missing, r8 numerator,
                                   clk::Stopwatch& sw = clk::default_stopwatch());
/// apy_compute_gblocks with every centred genotype of marker j also multiplied by f_j =
/// marker_weights(j) (1 when the record has none); no statistics lines.
void apy_compute_gblocks_weighted(apy& a, clk::Stopwatch& sw = clk::default_stopwatch());
/// Gpp(i,i) and gyy recomputed from the genotypes: 1 + sum_j c_j / denomY, with
/// c_j = x^2 - (1 + 2p)x + 2p^2 (with marker_weights f: L = f(x - 2p), c = ((L-1)(2p+L) + 2p^2)/f),
/// 0 for a missing genotype.  Off-diagonals and the block sums are left as they were.
void apy_rescale_diagonals(apy& a, clk::Stopwatch& sw = clk::default_stopwatch());
/// Seconds from tick count c1 to c2 (one wrap allowed).
r8 apy_clock_seconds(std::int32_t c1, std::int32_t c2);

// ---------------------------------------------------------------- G blocks by column chunks
// The blocks from parameters instead of the record: Zp (nSNP x nCore) held whole, the
// non-core animals through a buffer of `chunk` columns (below 1: 2048).  Genotypes, scaleY
// in APY order; marker_weights optional (null: none).  The sums describe only the products
// added by the call (not the blocks' earlier contents).
struct ApygSums {
    r8 mean_diag = 0, mean_offdiag = 0;
    std::array<r8, 3> diag_sums{};     ///< core, 0, non-core
    std::array<r8, 3> offdiag_sums{};  ///< core, core-noncore (both sides), non-core
};
/// Zp := centred core columns (parallel over animals with `threads` threads when >= 2);
/// cp := their per-marker sums (overwritten); sumsq += sum of squares of Zp.
void DO_DECODE_ZP(i4 threads, i4 nCore, i4 nSNP, i4 nWords, const Mat<gpack::w32>& packed_genotypes,
                  const Vec<r8>& scaleY, const Vec<r8>& twop, Mat<r8>& Zp, Vec<r8>& cp, r8& sumsq,
                  const Vec<r8>* marker_weights = nullptr);
/// Non-core animals j0..j0+nb-1 into the first nb columns of Zy; cy += the columns;
/// gyy(j) = t w + old_weight gyy(j) and diag_sum += t w, t the column's sum of squares.
void apy_decode_zy_chunk(i4 j0, i4 nb, i4 nCore, i4 nSNP, i4 nWords, const Mat<gpack::w32>& packed_genotypes, r8 weight,
                         const Vec<r8>& scaleY, const Vec<r8>& twop, Mat<r8>& Zy, r8 old_weight, Vec<r8>& gyy,
                         Vec<r8>& cy, r8& diag_sum, const Vec<r8>* marker_weights = nullptr);
/// Gpp += w Zp'Zp (lower triangle), Gpy += w Zp'Zy, gyy += w diag(Zy'Zy).
void COMPUTE_DENSE_APYG(i4 nCore, i4 nNoncore, i4 nSNP, i4 nWords, const Mat<gpack::w32>& packed_genotypes,
                        const Vec<r8>& freq, r8 weight, const Vec<r8>& scaleY, i4 chunk, Mat<r8>& Gpp, Mat<r8>& Gpy,
                        Vec<r8>& gyy, const Vec<r8>* marker_weights = nullptr, ApygSums* sums = nullptr,
                        i4 verbose = 1, i4 threads = 1, clk::Stopwatch& sw = clk::default_stopwatch());

// ---------------------------------------------------------------- APY block files
// Three files of raw doubles, no header, on channels the caller opened: Gpp (nCore x
// nCore, column-major, strict upper triangle zero when made), Gyy (nNoncore) and Gpy
// (nCore x nNoncore, column-major; must be a stream channel: it is rewritten in place).
// The Gpp and Gyy channels may be streams (8 n bytes) or unformatted sequential files (one
// record).  Every operation first checks each file's size against nCore and nNoncore (a
// file of another size stops the run and nothing is written); the new-file operation
// rewinds and empties the three files first.
/// New files from one set of markers.
void COMPUTE_NEWFILE_APYG(i4 nCore, i4 nNoncore, i4 nSNP, i4 nWords, const Mat<gpack::w32>& packed_genotypes,
                          const Vec<r8>& freq, r8 weight, const Vec<r8>& scaleY, i4 chunk, int unit_gpp, int unit_gpy,
                          int unit_gyy, const Vec<r8>* marker_weights = nullptr, ApygSums* sums = nullptr,
                          i4 verbose = 1, i4 threads = 1, clk::Stopwatch& sw = clk::default_stopwatch());
/// Files := old_weight * files + the products of a further set of markers.
void COMPUTE_UPDATEDFILE_APYG(i4 nCore, i4 nNoncore, i4 nSNP, i4 nWords, const Mat<gpack::w32>& packed_genotypes,
                              const Vec<r8>& freq, r8 weight, const Vec<r8>& scaleY, i4 chunk, r8 old_weight,
                              int unit_gpp, int unit_gpy, int unit_gyy, const Vec<r8>* marker_weights = nullptr,
                              ApygSums* sums = nullptr, i4 verbose = 1, i4 threads = 1,
                              clk::Stopwatch& sw = clk::default_stopwatch());
/// Diagonal shift d (Gpp diagonal and gyy) and uniform shift c (every element of Gpp and
/// Gpy); nothing happens when both are 0.
void apy_scale_block_files(i4 nCore, i4 nNoncore, int unit_gpp, int unit_gpy, int unit_gyy, i4 block_size, r8 d, r8 c,
                           i4 verbose = 1, clk::Stopwatch& sw = clk::default_stopwatch());
/// Every stored value x := x b + a; nothing happens when a = 0 and b = 1.
void apy_scale_block_files_ab(i4 nCore, i4 nNoncore, int unit_gpp, int unit_gpy, int unit_gyy, i4 block_size, r8 a,
                              r8 b, i4 verbose = 1, clk::Stopwatch& sw = clk::default_stopwatch());
/// The files := the blocks of the APY inverse (as apy_inverse_kernel_blocked leaves its
/// arrays).  Every M is checked before any file is written.
void apy_inverse_kernel_files(i4 nCore, i4 nNoncore, int unit_gpp, int unit_gpy, int unit_gyy, i4 block_size,
                              i4 verbose = 1, i4 method = 0, r8 value = 1.0,
                              clk::Stopwatch& sw = clk::default_stopwatch());
/// Lists the three files; Gpy by blocks (mode < 2) or whole.
void apy_print_block_files(i4 nCore, i4 nNoncore, int unit_gpp, int unit_gpy, int unit_gyy, i4 block_size, i4 mode);
/// T(1..3, j) = g - 2p for g = 0, 1, 2 (p subtracted twice), T(4, j) = 0; T is 4 x n.
void apy_centred_genotype_table(i4 n, const Vec<r8>& p, Mat<r8>& T);
/// The five averages of the record's block sums.
void apy_stat_averages(apy& a);

// ---------------------------------------------------------------- tracing
/// Declared allocations: action (five characters count: "reset"/"new", "alloc"/"add",
/// "deall"/"remov", "statu"/"show"/"print"/...; others ignored), element type (two
/// characters: "r8", "i4", ...; unknown types count 4 bytes), rank 1..3 with dims, label.
/// Prints one "# MEMORY" line per allocation, deallocation or status request.
void apy_memory_tracker(std::string_view action, std::string_view type, i4 rank, const std::array<i4, 3>& dims,
                        std::string_view label, MemoryTracker& st = default_memory_tracker());
/// Seconds from clock count t1 to t2; a wrap adds max (not max + 1).  rate and max default
/// to those of the system tick counter.
r8 apy_elapsed(std::int32_t t1, std::int32_t t2, std::optional<std::int32_t> rate = std::nullopt,
               std::optional<std::int32_t> max = std::nullopt);
/// Report of the record: counts, the blocks when nGen < 100, and exact block sums and
/// averages when Gpp, Gpy and gyy are all present.  Changes nothing.
void apy_print_structure(const apy& a, std::optional<std::string_view> title = std::nullopt);

/// The Cholesky factor of the APY G is not computed in this system: prints its notice and
/// ends the run (an orderly end); the blocks are untouched.
[[noreturn]] void apy_cholesky_kernel(i4 nCore, i4 nNoncore, const Mat<r8>& Gpp, const Mat<r8>& Gpy, const Vec<r8>& gyy,
                                      i4 trace = 0);
/// Diagonal-only Gpp (diag_gpp), the micro-scaling notice, and the block factors wtau_*.
void apy_special_scaling(apy& a);

// ---------------------------------------------------------------- elements and triplets
/// diag_full(i) = G(i,i) in file order.
void apy_full_diagonal(apy& a);
/// Element (i,j) in file order; stops on a record without animals, wrong block sizes or an
/// index out of range.
r8 apy_get_element(i4 i, i4 j, const apy& a);
r8 apy_get_element_arrays(i4 i, i4 j, i4 nCore, i4 nNoncore, const Vec<i4>& is_proven, const Vec<i4>& perm,
                          const Mat<r8>& Gpp, const Mat<r8>& Gpy, const Vec<r8>& gyy);
/// Triplets (j, i, value), j <= i, of every stored element, as records of (int32, int32,
/// real64) or text lines with the layout.
void apy_save_elements(const apy& a, const std::string& file, bool binary, std::string_view layout, i4 verbosity = 0);
/// The same elements block by block, larger index first.
void apy_save_elements_by_blocks(const apy& a, const std::string& file, bool binary, std::string_view layout);

// ---------------------------------------------------------------- ApyGi files
// Items: header tag, (nC, nN, tau), "Gpy   " and its columns, "Gpp   " and the lower column
// parts Gpp(j..nC, j), "Gyy   " and gyy, "Scale " and (sumG_all, sumA_all, da, oa, dg, og).
// Version 1: one sequential record per item and column (or text lines), version 2: a byte
// stream.  Files are written under a temporary name and renamed when complete.
void apy_save_apygi(const apy& a, const std::string& file, bool binary, std::string_view layout, r8 tau, i4 version = 0);
void apy_save_apygi_v1(const apy& a, const std::string& file, bool binary, std::string_view layout, r8 tau);
void apy_save_apygi_v2(const apy& a, const std::string& file, bool binary, std::string_view layout, r8 tau);
/// 3, 2 or 1 for the header tags, 0 when the file cannot be read or has none.
i4 apy_detect_apygi_version(const std::string& file);
/// Reads the blocks (Gpy only when gpy_in_memory) and the statistics.  The file's tau is
/// not applied; it is returned in file_tau when given.
void readApyGBlocks(apy& a, const std::string& file, bool binary, r8 tau, i4 version = 0, bool gpy_in_memory = true,
                    r8* file_tau = nullptr);
void readApyGblocks_v1(apy& a, const std::string& file, bool binary, r8 tau, bool gpy_in_memory = true, r8* file_tau = nullptr);
void readApyGblocks_v2(apy& a, const std::string& file, bool binary, r8 tau, bool gpy_in_memory = true, r8* file_tau = nullptr);
void apy_tau_note(r8 file_tau, r8 current_tau);
[[noreturn]] void apy_save_apygi_v3(const apy& a, const std::string& file);
[[noreturn]] void apy_read_apygi_v3(apy& a, const std::string& file);
/// Bytes of the file without its Scale block, Gpp counted as stored (its lower triangle).
r8 apy_apygi_size(i4 nCore, i4 nNoncore, i4 version = 0);

// ---------------------------------------------------------------- printing
void apy_print_block(i4 n, i4 m, const r8* A, i4 lda, std::string_view title = {}, std::string_view format = {});
void apy_print_vector(i4 n, const r8* x, std::string_view title = {}, std::string_view format = {},
                      bool one_line = false);

}  // namespace kx::apy
