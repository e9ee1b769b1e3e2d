// Kernels on packed genotype matrices: Mendelian checks, per-marker and per-animal counts,
// marker masks, weighted sums, centred decoding and raw genomic relationship products.
//
// Vocabulary (see gpack.hpp for codes and words)
//   g          packed matrix Mat<W>, nwords rows by N animal columns (orientation "T").
//   letter     orientation letter; only its first character counts, in either case.  The
//              kernels compute on "T" only.
//   flags      32-bit booleans read by their lowest bit.
//   threads    optional thread count: below 2 the work runs on the calling thread; 2 or more
//              selects the parallel path of the counting and Mendelian kernels, whose team has
//              the runtime's current size, and sets the team size of the relationship
//              products.  Integer counts are identical on both paths.
//
// Status (the result of every kernel that takes a letter), one convention for the serial and
// the parallel forms:
//    0  done
//   -1  orientation letter other than "T" (and "N" where the kernel says so)
//   -2  orientation "N" refused by the counting kernels, or a refused Mendelian mode letter
//   -3  work storage could not be obtained
//   -4  sizes or positions out of range (parent positions above N, short tables or masks,
//       more markers than the rows hold); nothing is written
// A refused call writes nothing but what each kernel states.  No kernel writes messages.
#pragma once

#include <string_view>

#include "genomic/gpack/gpack.hpp"

namespace kx::gpack {

namespace status {
inline constexpr i4 done = 0;
inline constexpr i4 bad_letter = -1;
inline constexpr i4 refused = -2;
inline constexpr i4 no_storage = -3;
inline constexpr i4 bad_size = -4;
}  // namespace status

// The hot counting loops are compiled twice, with the processor's population-count
// instruction and without it; the loader picks the form the processor runs.  The build itself
// targets the base instruction set, where std::popcount is a library call.
// The byte-lane counting loops are compiled for a wide vector unit too (x86-64-v3: 256-bit
// integer vectors), the loader again choosing.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KX_GPACK_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#define KX_GPACK_WIDE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KX_GPACK_POPCNT_CLONES
#define KX_GPACK_WIDE_CLONES
#endif

/// Upper-case first character of a letter argument (0 for an empty one).
char letter_of(std::string_view s);

// ---------------------------------------------------------------- Mendelian checks
/// Conflicts of every animal with its genotyped parents.  parents(1,a), parents(2,a): the
/// columns of sire and dam in g, below 1 when absent.  Mode "T": an animal with both parents
/// is judged as a trio (both conflict entries receive the trio count), otherwise pairs of
/// opposite homozygotes.  animal_conflicts (2 x N) is added to; marker_conflicts (nm markers)
/// and comparisons are reset.  Markers whose mask field is 0 never count.  compared (2 x N),
/// when given, receives for every parent of a comparison the markers of the mask called in
/// both the animal and that parent, in a pair as in a trio.  Entries of animals without a
/// comparison keep their values.
template <Word W>
i4 check_mendel(const Mat<W>& g, std::string_view orientation, std::string_view mode, const Mat<i4>& parents,
                const Vec<W>& mask, Mat<i4>& animal_conflicts, Vec<i4>& marker_conflicts, i4& comparisons,
                i4 threads = 1, Mat<i4>* compared = nullptr);

// ---------------------------------------------------------------- counts
/// Per-marker counts (M = called.size()): animals called, sum of genotype values.  "N" -2.
template <Word W>
i4 allele_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles, i4 threads = 1);
/// Per-marker heterozygotes (M = het.size()).
template <Word W>
i4 heterozygosity_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& het, i4 threads = 1);
/// allele_counts and heterozygosity_counts in one pass over the animals, with per animal
/// (when animal_called and animal_het are not empty; N entries each) the called and the
/// heterozygous fields of its column.  M = called.size().
template <Word W>
i4 marker_animal_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles,
                        Vec<i4>& het, Vec<i4>& animal_called, Vec<i4>& animal_het, i4 threads = 1);
/// allele_counts over the markers and animals whose flags are true (M = marker_use.size()).
template <Word W>
i4 allele_counts2(const Mat<W>& g, std::string_view orientation, const Vec<i4>& marker_use,
                  const Vec<i4>& animal_use, Vec<i4>& called, Vec<i4>& alleles, i4 threads = 1);
/// Adds one animal's row (nwords words) to the counts; M = called.size().
template <Word W>
i4 allele_counts_row(VecView<const W> row, i4 nwords, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles);
template <Word W>
i4 heterozygosity_counts_row(VecView<const W> row, i4 nwords, std::string_view orientation, Vec<i4>& het);

// ---------------------------------------------------------------- masks and called counts
/// mask(1..nwords): field 3 for a kept marker, 0 for a marker whose flag (true = remove) is
/// set and for the fields after marker M.
template <Word W>
void marker_keep_mask(i4 m, VecView<const i4> flags, i4 nwords, VecView<W> mask);
/// g(w,a) &= mask(w) for every animal; "N" and others -1.
template <Word W>
i4 mask_markers(Mat<W>& g, std::string_view orientation, const Vec<W>& mask);
/// counts(a) = called fields of column a; "N" -2.
template <Word W>
i4 called_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& counts);
/// The same over the markers whose field of the mask words (rows of g) is 3 only.
template <Word W>
i4 called_counts(const Mat<W>& g, std::string_view orientation, const Vec<W>& mask, Vec<i4>& counts);
/// The same with the animals shared by a team (threads as for the counting kernels).
template <Word W>
i4 called_counts(const Mat<W>& g, std::string_view orientation, const Vec<W>& mask, Vec<i4>& counts, i4 threads);

// ---------------------------------------------------------------- sums, scalings, decoding
/// sum = sum of v(j) over the markers j (M = v.size()) called in the row; "N" -2.
template <Word W>
i4 row_called_weight_sum(VecView<const W> row, i4 nwords, std::string_view orientation, const Vec<r8>& v, r8& sum);
/// sums(a) for every animal; sums is zeroed over its extent first.  "N" -2.
template <Word W>
i4 called_weight_sums(const Mat<W>& g, std::string_view orientation, const Vec<r8>& v, Vec<r8>& sums);
/// d(i) := sqrt(1 / max(eps, d(i))); the default eps is single-precision 1e-5 widened.
void inverse_sqrt_scales(Vec<r8>& d, r8 eps = static_cast<r8>(1.0e-5f));
/// Z(j,i) = r * s(i) with r = x - 2p(j) rounded to single precision, 0 where missing, for
/// markers j = 1..p.size() and animals i = 1..s.size().  Z must be p.size() by s.size().
template <Word W>
i4 decode_centered_scaled(const Mat<W>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& s, Mat<r8>& z);

// ---------------------------------------------------------------- raw relationship products
// G(j,k) = s(j) s(k) sum_m w(m) (x_jm - 2p(m)) (x_km - 2p(m)) over the markers called in both,
// by pair-sum table lookups, one per byte (four markers) and pair of animals.

/// Pair-sum tables: rows 0..3511, one column per byte position of the words.
struct PairSumTables {
    Mat<r8> t;
    i4 bytes_per_word = 0;
    i4 nwords = 0;
    const r8* column(i4 word, i4 byte) const { return t.data() + static_cast<i8>((word - 1) * bytes_per_word + byte) * t.rows(); }
};
inline constexpr i4 pair_table_rows = 3512;

/// Builds the tables of M = p.size() markers for nwords words of W; -3 when they cannot be
/// allocated.
template <Word W>
i4 build_pair_sum_tables(i4 nwords, const Vec<r8>& p, const Vec<r8>& w, PairSumTables& tables);

/// The whole of G (n = s.size()); exactly symmetric.  -1 for a letter other than "T", -3
/// when the tables cannot be allocated (G untouched).  threads < 1 means the runtime default.
template <Word W>
i4 compute_raw_gmatrix(const Mat<W>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& w,
                       const Vec<r8>& s, Mat<r8>& G, i4 threads = 0);
/// column(j) = G(j,c), j = c..n, from prepared tables; column(1..c-1) untouched.
template <Word W>
void raw_gmatrix_column(i4 c, const Mat<W>& g, const Vec<r8>& s, const PairSumTables& tables, VecView<r8> column);
/// The same with each byte's table built locally (32 KiB of work space).
template <Word W>
void raw_gmatrix_column_direct(i4 c, const Mat<W>& g, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s,
                               VecView<r8> column);

// ---------------------------------------------------------------- named forwarders
inline i4 CHECK_MENDEL_32(const Mat<w32>& g, std::string_view o, std::string_view mode, const Mat<i4>& par, const Vec<w32>& mask, Mat<i4>& ac, Vec<i4>& mc, i4& nc, i4 threads = 1, Mat<i4>* compared = nullptr) { return check_mendel<w32>(g, o, mode, par, mask, ac, mc, nc, threads, compared); }
inline i4 CHECK_MENDEL_64(const Mat<w64>& g, std::string_view o, std::string_view mode, const Mat<i4>& par, const Vec<w64>& mask, Mat<i4>& ac, Vec<i4>& mc, i4& nc, i4 threads = 1, Mat<i4>* compared = nullptr) { return check_mendel<w64>(g, o, mode, par, mask, ac, mc, nc, threads, compared); }

inline i4 ALLELE_COUNTS_32(const Mat<w32>& g, std::string_view o, Vec<i4>& c, Vec<i4>& a, i4 threads = 1) { return allele_counts<w32>(g, o, c, a, threads); }
inline i4 ALLELE_COUNTS_64(const Mat<w64>& g, std::string_view o, Vec<i4>& c, Vec<i4>& a, i4 threads = 1) { return allele_counts<w64>(g, o, c, a, threads); }
inline i4 HETEROZYGOSITY_COUNTS_32(const Mat<w32>& g, std::string_view o, Vec<i4>& h, i4 threads = 1) { return heterozygosity_counts<w32>(g, o, h, threads); }
inline i4 HETEROZYGOSITY_COUNTS_64(const Mat<w64>& g, std::string_view o, Vec<i4>& h, i4 threads = 1) { return heterozygosity_counts<w64>(g, o, h, threads); }
inline i4 ALLELE_COUNTS2_32(const Mat<w32>& g, std::string_view o, const Vec<i4>& mu, const Vec<i4>& au, Vec<i4>& c, Vec<i4>& a, i4 threads = 1) { return allele_counts2<w32>(g, o, mu, au, c, a, threads); }
inline i4 ALLELE_COUNTS2_64(const Mat<w64>& g, std::string_view o, const Vec<i4>& mu, const Vec<i4>& au, Vec<i4>& c, Vec<i4>& a, i4 threads = 1) { return allele_counts2<w64>(g, o, mu, au, c, a, threads); }
inline i4 allele_counts_row_32(VecView<const w32> r, i4 nw, std::string_view o, Vec<i4>& c, Vec<i4>& a) { return allele_counts_row<w32>(r, nw, o, c, a); }
inline i4 allele_counts_row_64(VecView<const w64> r, i4 nw, std::string_view o, Vec<i4>& c, Vec<i4>& a) { return allele_counts_row<w64>(r, nw, o, c, a); }
inline i4 heterozygosity_counts_row_32(VecView<const w32> r, i4 nw, std::string_view o, Vec<i4>& h) { return heterozygosity_counts_row<w32>(r, nw, o, h); }
inline i4 heterozygosity_counts_row_64(VecView<const w64> r, i4 nw, std::string_view o, Vec<i4>& h) { return heterozygosity_counts_row<w64>(r, nw, o, h); }

inline void marker_keep_mask_32(i4 m, VecView<const i4> f, i4 nw, VecView<w32> mask) { marker_keep_mask<w32>(m, f, nw, mask); }
inline void marker_keep_mask_64(i4 m, VecView<const i4> f, i4 nw, VecView<w64> mask) { marker_keep_mask<w64>(m, f, nw, mask); }
inline i4 mask_markers_32(Mat<w32>& g, std::string_view o, const Vec<w32>& mask) { return mask_markers<w32>(g, o, mask); }
inline i4 mask_markers_64(Mat<w64>& g, std::string_view o, const Vec<w64>& mask) { return mask_markers<w64>(g, o, mask); }
inline i4 called_counts_32(const Mat<w32>& g, std::string_view o, Vec<i4>& c) { return called_counts<w32>(g, o, c); }
inline i4 called_counts_64(const Mat<w64>& g, std::string_view o, Vec<i4>& c) { return called_counts<w64>(g, o, c); }
inline i4 called_counts_32(const Mat<w32>& g, std::string_view o, const Vec<w32>& mask, Vec<i4>& c) { return called_counts<w32>(g, o, mask, c); }
inline i4 called_counts_64(const Mat<w64>& g, std::string_view o, const Vec<w64>& mask, Vec<i4>& c) { return called_counts<w64>(g, o, mask, c); }

inline i4 row_called_weight_sum_32(VecView<const w32> r, i4 nw, std::string_view o, const Vec<r8>& v, r8& sum) { return row_called_weight_sum<w32>(r, nw, o, v, sum); }
inline i4 row_called_weight_sum_64(VecView<const w64> r, i4 nw, std::string_view o, const Vec<r8>& v, r8& sum) { return row_called_weight_sum<w64>(r, nw, o, v, sum); }
inline i4 called_weight_sums_32(const Mat<w32>& g, std::string_view o, const Vec<r8>& v, Vec<r8>& sums) { return called_weight_sums<w32>(g, o, v, sums); }
inline i4 called_weight_sums_64(const Mat<w64>& g, std::string_view o, const Vec<r8>& v, Vec<r8>& sums) { return called_weight_sums<w64>(g, o, v, sums); }
inline i4 decode_centered_scaled_32(const Mat<w32>& g, std::string_view o, const Vec<r8>& p, const Vec<r8>& s, Mat<r8>& z) { return decode_centered_scaled<w32>(g, o, p, s, z); }
inline i4 decode_centered_scaled_64(const Mat<w64>& g, std::string_view o, const Vec<r8>& p, const Vec<r8>& s, Mat<r8>& z) { return decode_centered_scaled<w64>(g, o, p, s, z); }

inline i4 COMPUTE_RAW_GMATRIX_32(const Mat<w32>& g, std::string_view o, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s, Mat<r8>& G, i4 threads = 0) { return compute_raw_gmatrix<w32>(g, o, p, w, s, G, threads); }
inline i4 compute_raw_gmatrix_64(const Mat<w64>& g, std::string_view o, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s, Mat<r8>& G, i4 threads = 1) { return compute_raw_gmatrix<w64>(g, o, p, w, s, G, threads); }
inline void raw_gmatrix_column_32(i4 c, const Mat<w32>& g, const Vec<r8>& s, const PairSumTables& t, VecView<r8> col) { raw_gmatrix_column<w32>(c, g, s, t, col); }
inline void raw_gmatrix_column_64(i4 c, const Mat<w64>& g, const Vec<r8>& s, const PairSumTables& t, VecView<r8> col) { raw_gmatrix_column<w64>(c, g, s, t, col); }
inline void raw_gmatrix_column_direct_32(i4 c, const Mat<w32>& g, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s, VecView<r8> col) { raw_gmatrix_column_direct<w32>(c, g, p, w, s, col); }
inline void raw_gmatrix_column_direct_64(i4 c, const Mat<w64>& g, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s, VecView<r8> col) { raw_gmatrix_column_direct<w64>(c, g, p, w, s, col); }

}  // namespace kx::gpack
