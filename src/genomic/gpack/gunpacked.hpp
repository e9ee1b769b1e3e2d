// Quality-control kernels on unpacked genotype matrices: one value per signed byte (int8)
// or per double (real64), in either orientation.
//
// Vocabulary
//   matrix       Mat<T>, T = g1 (int8) or r8 (real64), column-major.  Orientation "N": animals
//                by markers, element (a,k); "T": markers by animals, element (k,a).  Only the
//                first character of the letter counts, in either case.  n_a and n_m are the
//                extents in the order the letter gives.
//   called       int8: the values 0, 1, 2 (3, 4, 5 and everything else are missing, as in the
//                packed twins); real64: every value but 5.0 (fractional gene contents count).
//   trio table   mendel_trio_table(s + 6d + 36o) for sire, dam and progeny values 0..5: 1 when
//                a progeny 0 has a parent 2, a progeny 2 a parent 0, or a progeny 1 two equal
//                homozygous parents.  A value outside 0..5 (a NaN included) is missing.
//   flags        32-bit booleans read by their lowest bit.
//
// Status: 0 done, -1 orientation letter refused, -2 Mendelian mode letter refused, -3 work
// storage not obtainable, -4 sizes or parent positions out of range (nothing written).
// The element tests and row counters are pure; the kernels keep no state, so calls with
// separate outputs may run concurrently.  Every kernel is one template over T; the names with
// _int8/_real64 suffixes are thin forwarders.
#pragma once

#include <string_view>

#include "genomic/gpack/gpack.hpp"
#include "genomic/gpack/gpack_kernels.hpp"

namespace kx::gpack {

template <class T>
concept Element = std::same_as<T, g1> || std::same_as<T, r8>;

template <Element T> constexpr bool is_called(T v) {
    if constexpr (std::same_as<T, g1>) return v >= 0 && v <= 2;
    else return v != 5.0;
}
/// Index 0..5 of a value in the trio table; 5 (missing) outside 0..5 and for NaN.  real64
/// values are truncated toward zero first.
template <Element T> constexpr int trio_value(T v) {
    if constexpr (std::same_as<T, g1>) return (v >= 0 && v <= 5) ? v : 5;
    else return (v > -1.0 && v < 6.0) ? static_cast<int>(v) : 5;
}

namespace detail {
struct MendelTable {
    i4 v[216]{};
    constexpr MendelTable() {
        for (int s = 0; s < 6; ++s)
            for (int d = 0; d < 6; ++d) {
                v[s + 6 * d] = (s == 2 || d == 2);
                v[s + 6 * d + 36] = (s == 0 && d == 0) || (s == 2 && d == 2);
                v[s + 6 * d + 72] = (s == 0 || d == 0);
            }
    }
};
}  // namespace detail
inline constexpr detail::MendelTable mendel_trio_table{};

template <Element T> constexpr i4 both_called(T a, T b) { return is_called(a) && is_called(b); }
template <Element T> constexpr i4 concordant(T a, T b) { return both_called(a, b) && a == b; }
template <Element T> constexpr i4 opposing_homozygotes(T a, T b) {
    return both_called(a, b) && ((a == T(0) && b == T(2)) || (a == T(2) && b == T(0)));
}
template <Element T> constexpr i4 trio_conflict(T s, T d, T o) {
    return mendel_trio_table.v[trio_value(s) + 6 * trio_value(d) + 36 * trio_value(o)];
}
template <Element T> constexpr i4 opposing_homozygotes_masked(T a, T b, i4 mask) { return (mask & 1) ? opposing_homozygotes(a, b) : 0; }
template <Element T> constexpr i4 trio_conflict_masked(T s, T d, T o, i4 mask) { return (mask & 1) ? trio_conflict(s, d, o) : 0; }

/// Row counters over positions 1..n of genotype vectors (views of at least n elements).
template <Element T> i4 count_both_called(i4 n, VecView<const T> a, VecView<const T> b);
template <Element T> i4 count_concordant(i4 n, VecView<const T> a, VecView<const T> b);
template <Element T> i4 count_opposing_homozygotes(i4 n, VecView<const T> a, VecView<const T> b);
template <Element T> i4 count_trio_conflicts(i4 n, VecView<const T> s, VecView<const T> d, VecView<const T> o);
/// concordant and compared over positions 1..n.
template <Element T> void identity_counts(i4 n, VecView<const T> a, VecView<const T> b, i4& concordant, i4& compared);

/// Mendelian conflicts; conflicts (2 x n_a) are overwritten for the animals tested, marker
/// conflicts (n_m) and comparisons are reset.  mask (n_m flags): true takes part.  compared
/// (2 x n_a), when given, receives the markers each comparison looked at, as the packed twin
/// (gpack_kernels.hpp) defines them.
template <Element T>
i4 check_mendel(const Mat<T>& g, std::string_view orientation, std::string_view mode, const Mat<i4>& parents,
                const Vec<i4>& mask, Mat<i4>& conflicts, Vec<i4>& marker_conflicts, i4& comparisons,
                Mat<i4>* compared = nullptr);

/// Per marker: animals called and the sum of their values (real64: summed in double and
/// rounded to the nearest integer at the end).  The forms with double sums keep the sums
/// as they are (fractional gene contents are not rounded).
template <Element T> i4 allele_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles);
template <Element T> i4 allele_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& called, Vec<r8>& sums);
template <Element T>
i4 allele_counts2(const Mat<T>& g, std::string_view orientation, const Vec<i4>& marker_use, const Vec<i4>& animal_use,
                  Vec<i4>& called, Vec<i4>& alleles);
template <Element T>
i4 allele_counts2(const Mat<T>& g, std::string_view orientation, const Vec<i4>& marker_use, const Vec<i4>& animal_use,
                  Vec<i4>& called, Vec<r8>& sums);
template <Element T> i4 heterozygosity_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& het);
/// Sets every value of the flagged markers (true = remove) to 5.
template <Element T> i4 mask_markers(Mat<T>& g, std::string_view orientation, const Vec<i4>& flags);
/// Per animal: markers called.
template <Element T> i4 called_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& called);
/// Per animal: markers called among those whose flag in use (n_m flags) is true.
template <Element T>
i4 called_counts(const Mat<T>& g, std::string_view orientation, const Vec<i4>& use, Vec<i4>& called);
/// Per animal: sum of w(k) over the called markers.
template <Element T> i4 called_weight_sums(const Mat<T>& g, std::string_view orientation, const Vec<r8>& w, Vec<r8>& sums);
/// out(a,k) = float(x - 2p(k)) * s(a), 0 where missing; out has the shape of g.  For real64
/// the matrix itself may be passed as out.
template <Element T>
i4 centered_scaled(const Mat<T>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& s, Mat<r8>& out);
/// G(a,b) = s(a) s(b) sum over markers called in both of (x_b - 2p) w (x_a - 2p), in double.
i4 raw_gmatrix_int8(const Mat<g1>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s,
                    Mat<r8>& G);

// ---------------------------------------------------------------- named forwarders
#define KX_GUNPACKED_NAMES(S, T)                                                                                   \
    constexpr i4 both_called_##S(T a, T b) { return both_called<T>(a, b); }                                         \
    constexpr i4 concordant_##S(T a, T b) { return concordant<T>(a, b); }                                           \
    constexpr i4 opposing_homozygotes_##S(T a, T b) { return opposing_homozygotes<T>(a, b); }                       \
    constexpr i4 trio_conflict_##S(T s, T d, T o) { return trio_conflict<T>(s, d, o); }                             \
    constexpr i4 opposing_homozygotes_masked_##S(T a, T b, i4 m) { return opposing_homozygotes_masked<T>(a, b, m); } \
    constexpr i4 trio_conflict_masked_##S(T s, T d, T o, i4 m) { return trio_conflict_masked<T>(s, d, o, m); }      \
    inline void identity_counts_##S(i4 n, VecView<const T> a, VecView<const T> b, i4& c, i4& k) { identity_counts<T>(n, a, b, c, k); } \
    inline i4 check_mendel_##S(const Mat<T>& g, std::string_view o, std::string_view md, const Mat<i4>& par, const Vec<i4>& mask, Mat<i4>& c, Vec<i4>& mc, i4& nc, Mat<i4>* cmp = nullptr) { return check_mendel<T>(g, o, md, par, mask, c, mc, nc, cmp); } \
    inline i4 allele_counts_##S(const Mat<T>& g, std::string_view o, Vec<i4>& c, Vec<i4>& a) { return allele_counts<T>(g, o, c, a); } \
    inline i4 allele_counts_##S(const Mat<T>& g, std::string_view o, Vec<i4>& c, Vec<r8>& a) { return allele_counts<T>(g, o, c, a); } \
    inline i4 allele_counts2_##S(const Mat<T>& g, std::string_view o, const Vec<i4>& mu, const Vec<i4>& au, Vec<i4>& c, Vec<i4>& a) { return allele_counts2<T>(g, o, mu, au, c, a); } \
    inline i4 allele_counts2_##S(const Mat<T>& g, std::string_view o, const Vec<i4>& mu, const Vec<i4>& au, Vec<i4>& c, Vec<r8>& a) { return allele_counts2<T>(g, o, mu, au, c, a); } \
    inline i4 called_counts_##S(const Mat<T>& g, std::string_view o, const Vec<i4>& use, Vec<i4>& c) { return called_counts<T>(g, o, use, c); } \
    inline i4 heterozygosity_counts_##S(const Mat<T>& g, std::string_view o, Vec<i4>& h) { return heterozygosity_counts<T>(g, o, h); } \
    inline i4 mask_markers_##S(Mat<T>& g, std::string_view o, const Vec<i4>& f) { return mask_markers<T>(g, o, f); } \
    inline i4 called_counts_##S(const Mat<T>& g, std::string_view o, Vec<i4>& c) { return called_counts<T>(g, o, c); } \
    inline i4 called_weight_sums_##S(const Mat<T>& g, std::string_view o, const Vec<r8>& w, Vec<r8>& s) { return called_weight_sums<T>(g, o, w, s); }
KX_GUNPACKED_NAMES(int8, g1)
KX_GUNPACKED_NAMES(real64, r8)
#undef KX_GUNPACKED_NAMES

inline i4 count_both_called_int8(i4 n, VecView<const g1> a, VecView<const g1> b) { return count_both_called<g1>(n, a, b); }
inline i4 count_concordant_int8(i4 n, VecView<const g1> a, VecView<const g1> b) { return count_concordant<g1>(n, a, b); }
inline i4 count_opposing_homozygotes_int8(i4 n, VecView<const g1> a, VecView<const g1> b) { return count_opposing_homozygotes<g1>(n, a, b); }
inline i4 count_trio_conflicts_int8(i4 n, VecView<const g1> s, VecView<const g1> d, VecView<const g1> o) { return count_trio_conflicts<g1>(n, s, d, o); }
inline i4 centered_scaled_int8(const Mat<g1>& g, std::string_view o, const Vec<r8>& p, const Vec<r8>& s, Mat<r8>& out) { return centered_scaled<g1>(g, o, p, s, out); }
inline i4 centered_scaled_real64(Mat<r8>& g, std::string_view o, const Vec<r8>& p, const Vec<r8>& s) { return centered_scaled<r8>(g, o, p, s, g); }

}  // namespace kx::gpack
