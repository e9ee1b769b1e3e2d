// Unpacked genotype kernels: row counters, identity counts, Mendelian checks, counts, masks,
// weighted sums, centring and the raw relationship matrix.
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "genomic/gpack/gunpacked.hpp"

namespace kx::gpack {

namespace detail {

// An unpacked matrix seen as animals by markers: element (a,k) of the view, whatever the
// orientation of the storage ("T" views the transpose).
template <class T>
struct View {
    MatView<T> g;              // na x nm
    bool by_animal_rows = false;  // "N": the storage itself is animals by markers
    i8 na = 0, nm = 0;
    View() = default;
    // Members initialise in declaration order, so g is already built when na and nm read its
    // extents. Declaring the extents before g would break this.
    View(MatView<T> stored, bool n) : g(n ? stored : stored.t()), by_animal_rows(n), na(g.rows()), nm(g.cols()) {}
    T& operator()(i8 a, i8 k) const { return g(a, k); }
    // Visits every element in storage order; per marker the animals come in order 1..na.
    template <class F> void each(F f) const {
        // The inner loop runs down a stored column in both branches. Swapping storage changes the
        // visiting order but not the order within one marker or one animal, so floating sums add
        // their terms in the same sequence for "N" and "T".
        if (by_animal_rows) {
            for (i8 k = 1; k <= nm; ++k)
                for (i8 a = 1; a <= na; ++a) f(a, k, g(a, k));
        } else {
            for (i8 a = 1; a <= na; ++a)
                for (i8 k = 1; k <= nm; ++k) f(a, k, g(a, k));
        }
    }
};

// The view of g for a letter, or nothing (status -1).
template <class M, class T>
bool view_of(M& g, std::string_view orientation, View<T>& v) {
    // On a refused letter v is left as it was, so callers must test the result before using its
    // extents.
    const char c = letter_of(orientation);
    if (c != 'N' && c != 'T') return false;
    v = View<T>(MatView<T>(g), c == 'N');
    return true;
}

// Adds f(k) over k = 1..n. The callers pass tests that give 0 or 1, so the sum is a count; n of
// zero or less gives 0.
template <Element T, class F>
i4 count_positions(i4 n, F f) {
    i4 c = 0;
    for (i8 k = 1; k <= n; ++k) c += f(k);
    return c;
}

}  // namespace detail

using detail::View;
using detail::view_of;
using detail::count_positions;

// Rebasing both views to 1 lets the shared loop in count_positions index them alike, whatever base
// the caller's views had.
template <Element T> i4 count_both_called(i4 n, VecView<const T> a0, VecView<const T> b0) {
    const VecView<const T> a = a0.rebase(1), b = b0.rebase(1);
    return count_positions<T>(n, [&](i8 k) { return both_called<T>(a(k), b(k)); });
}
// Equality counts only where both values are called, so two missing values do not agree. For
// real64 the comparison is exact: 0.9 and 1.0 differ.
template <Element T> i4 count_concordant(i4 n, VecView<const T> a0, VecView<const T> b0) {
    const VecView<const T> a = a0.rebase(1), b = b0.rebase(1);
    return count_positions<T>(n, [&](i8 k) { return concordant<T>(a(k), b(k)); });
}
// Counts positions holding exactly 0 in one vector and 2 in the other; a heterozygote or a
// fractional value never counts.
template <Element T> i4 count_opposing_homozygotes(i4 n, VecView<const T> a0, VecView<const T> b0) {
    const VecView<const T> a = a0.rebase(1), b = b0.rebase(1);
    return count_positions<T>(n, [&](i8 k) { return opposing_homozygotes<T>(a(k), b(k)); });
}
// Each position is one table lookup. Sire 0, dam 0, progeny 1 gives index 36, a conflict. A
// missing parent does not rule one out: sire 5, dam 2, progeny 0 gives index 17, also a conflict.
// A missing progeny gives an index of 180 or more, where the table is zero.
template <Element T> i4 count_trio_conflicts(i4 n, VecView<const T> s0, VecView<const T> d0, VecView<const T> o0) {
    const VecView<const T> s = s0.rebase(1), d = d0.rebase(1), o = o0.rebase(1);
    return count_positions<T>(n, [&](i8 k) { return trio_conflict<T>(s(k), d(k), o(k)); });
}
// Gets both counts in one pass, so conc never exceeds comp. For a = 0 1 5 2 and b = 0 2 5 2, three
// positions are compared and two agree.
template <Element T> void identity_counts(i4 n, VecView<const T> a0, VecView<const T> b0, i4& conc, i4& comp) {
    const VecView<const T> a = a0.rebase(1), b = b0.rebase(1);
    i4 c = 0, k = 0;
    for (i8 j = 1; j <= n; ++j)
        if (both_called<T>(a(j), b(j))) {
            ++k;
            c += a(j) == b(j);
        }
    conc = c;
    comp = k;
}

// Checks all arguments, then compares each animal with its known parents. In mode 'T' an animal
// with two known parents gets the joint trio test; in mode 'D', or with a single known parent,
// each parent is tested on its own for opposing homozygotes. Parent positions refer to animals of
// the same matrix, and values below 1 mean unknown.
template <Element T>
i4 check_mendel(const Mat<T>& g, std::string_view orientation, std::string_view mode, const Mat<i4>& parents,
                const Vec<i4>& mask, Mat<i4>& conflicts, Vec<i4>& marker_conflicts, i4& comparisons,
                Mat<i4>* compared) {
    View<const T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    const char md = letter_of(mode);
    if (md != 'T' && md != 'D') return status::refused;
    const i8 na = v.na, nm = v.nm;
    if (parents.rows() < 2 || parents.cols() < na || conflicts.rows() < 2 || conflicts.cols() < na ||
        mask.size() < nm || marker_conflicts.size() < nm ||
        (compared && (compared->rows() < 2 || compared->cols() < na)))
        return status::bad_size;
    // Done for all animals before anything is written, since s and d are later used as positions
    // in g. Zero and negative entries pass because they are skipped as unknown.
    for (i8 a = 1; a <= na; ++a)
        if (parents(1, a) > na || parents(2, a) > na) return status::bad_size;
    // The counters accumulate across all animals, so they must start at zero. A later no_storage
    // return leaves them already cleared.
    marker_conflicts.fill(0);
    comparisons = 0;
    // Rows of an "N" matrix are gathered into contiguous vectors first.
    std::vector<T> rs, rd, ro;
    try {
        if (v.by_animal_rows) {
            rs.resize(static_cast<std::size_t>(nm));
            rd.resize(static_cast<std::size_t>(nm));
            ro.resize(static_cast<std::size_t>(nm));
        }
    } catch (const std::bad_alloc&) {
        return status::no_storage;
    }
    // Gives a pointer to the nm values of animal a, indexed from 0. For "T" it points straight
    // into the column of g and buf is unused. For "N" it copies into buf, so sire, dam and progeny
    // need separate buffers because their pointers are live at the same time.
    auto row = [&](i8 a, std::vector<T>& buf) -> const T* {
        if (!v.by_animal_rows) return g.col(a);
        for (i8 k = 1; k <= nm; ++k) buf[static_cast<std::size_t>(k - 1)] = g(a, k);
        return buf.data();
    };
    const bool trio = md == 'T';
    for (i8 a = 1; a <= na; ++a) {
        const i8 s = parents(1, a), d = parents(2, a);
        // With no known parent there is nothing to test; both entries of conflicts for this animal
        // keep their earlier values, as do those of compared.
        if (s < 1 && d < 1) continue;
        const T* o = row(a, ro);
        if (trio && s >= 1 && d >= 1) {
            const T* xs = row(s, rs);
            const T* xd = row(d, rd);
            i4 c = 0, bs = 0, bd = 0;
            for (i8 k = 1; k <= nm; ++k) {
                const i4 r = trio_conflict_masked<T>(xs[k - 1], xd[k - 1], o[k - 1], mask(k));
                c += r;
                marker_conflicts(k) += r;
                // These count the flagged markers called in both the parent and the progeny,
                // separately for sire and dam. They are not the number of markers at which the
                // trio table could report a conflict, since the table can do so with one parent
                // missing.
                bs += (mask(k) & 1) && both_called<T>(xs[k - 1], o[k - 1]);
                bd += (mask(k) & 1) && both_called<T>(xd[k - 1], o[k - 1]);
            }
            // A trio conflict is not attributed to one parent, so both rows receive the same joint
            // count.
            conflicts(1, a) = conflicts(2, a) = c;
            if (compared) {
                (*compared)(1, a) = bs;
                (*compared)(2, a) = bd;
            }
            // A trio counts as one comparison, whereas the loop below adds one for each known
            // parent.
            ++comparisons;
            continue;
        }
        // Row e is 1 for the sire and 2 for the dam. With sire 3 and dam 0, only row 1 is written,
        // comparisons grows by one, and row 2 keeps its earlier value.
        for (int e = 1; e <= 2; ++e) {
            const i8 p = e == 1 ? s : d;
            if (p < 1) continue;
            const T* xp = row(p, e == 1 ? rs : rd);
            i4 c = 0, b = 0;
            for (i8 k = 1; k <= nm; ++k) {
                const i4 r = opposing_homozygotes_masked<T>(xp[k - 1], o[k - 1], mask(k));
                c += r;
                // In this branch a marker that conflicts with both parents adds two to its total,
                // while the trio branch adds at most one per animal.
                marker_conflicts(k) += r;
                b += (mask(k) & 1) && both_called<T>(xp[k - 1], o[k - 1]);
            }
            conflicts(e, a) = c;
            if (compared) (*compared)(e, a) = b;
            ++comparisons;
        }
    }
    return status::done;
}

namespace detail {

// Per-marker called counts and value sums over the animals with use(a) and markers with
// keep(k); sums are kept in double, and rounded once for integer outputs.
template <Element T, class S, class UseA, class UseK>
i4 marker_sums(const Mat<T>& g, std::string_view orientation, Vec<i4>& called, Vec<S>& alleles, UseA use_a, UseK use_k) {
    View<const T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    if (called.size() < v.nm || alleles.size() < v.nm) return status::bad_size;
    // Sums are gathered apart from alleles because an integer output would lose the fractions of
    // each addition.
    std::vector<r8> sum(static_cast<std::size_t>(v.nm), 0.0);
    for (i8 k = 1; k <= v.nm; ++k) called(k) = 0;
    v.each([&](i8 a, i8 k, T x) {
        // Missing values are dropped before the filters are asked. A marker excluded by use_k
        // still gets its outputs written, as 0 called and a sum of 0.
        if (is_called<T>(x) && use_a(a) && use_k(k)) {
            ++called(k);
            sum[static_cast<std::size_t>(k - 1)] += static_cast<r8>(x);
        }
    });
    for (i8 k = 1; k <= v.nm; ++k) {
        const r8 t = sum[static_cast<std::size_t>(k - 1)];
        // The output type decides the rounding. Three values of 0.4 sum to 1.2: a double output
        // keeps that, an integer output gets 1, whereas rounding each value first would have given
        // 0. lround takes halves away from zero.
        if constexpr (std::is_same_v<S, r8>) alleles(k) = t;
        else alleles(k) = static_cast<i4>(std::lround(t));
    }
    return status::done;
}

}  // namespace detail

namespace detail {
// Both filters accept everything, so each called value enters its marker's totals.
template <Element T, class S>
i4 allele_sums(const Mat<T>& g, std::string_view orientation, Vec<i4>& called, Vec<S>& alleles) {
    return marker_sums<T>(g, orientation, called, alleles, [](i8) { return true; }, [](i8) { return true; });
}
template <Element T, class S>
i4 allele_sums2(const Mat<T>& g, std::string_view orientation, const Vec<i4>& marker_use, const Vec<i4>& animal_use,
                Vec<i4>& called, Vec<S>& alleles) {
    View<const T> v;
    // The flag vectors are checked here because marker_sums sees them only through the lambdas and
    // cannot test their length. A bad letter skips this check and is reported by marker_sums.
    if (view_of(g, orientation, v) && (marker_use.size() < v.nm || animal_use.size() < v.na)) return status::bad_size;
    return marker_sums<T>(g, orientation, called, alleles, [&](i8 a) { return (animal_use(a) & 1) != 0; },
                          [&](i8 k) { return (marker_use(k) & 1) != 0; });
}
}  // namespace detail

// The type of the last argument selects the overload, and with it whether marker_sums rounds.
template <Element T>
i4 allele_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles) {
    return detail::allele_sums<T>(g, orientation, called, alleles);
}
template <Element T>
i4 allele_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& called, Vec<r8>& sums) {
    return detail::allele_sums<T>(g, orientation, called, sums);
}
// Here an animal and a marker must both be flagged for a value to count.
template <Element T>
i4 allele_counts2(const Mat<T>& g, std::string_view orientation, const Vec<i4>& marker_use, const Vec<i4>& animal_use,
                  Vec<i4>& called, Vec<i4>& alleles) {
    return detail::allele_sums2<T>(g, orientation, marker_use, animal_use, called, alleles);
}
template <Element T>
i4 allele_counts2(const Mat<T>& g, std::string_view orientation, const Vec<i4>& marker_use, const Vec<i4>& animal_use,
                  Vec<i4>& called, Vec<r8>& sums) {
    return detail::allele_sums2<T>(g, orientation, marker_use, animal_use, called, sums);
}

template <Element T>
i4 heterozygosity_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& het) {
    View<const T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    if (het.size() < v.nm) return status::bad_size;
    for (i8 k = 1; k <= v.nm; ++k) het(k) = 0;
    // The match is exact, so for real64 a content of 0.9 is not counted as heterozygous. Missing
    // values need no separate test, because none equals 1.
    v.each([&](i8, i8 k, T x) { het(k) += x == T(1); });
    return status::done;
}

// Needs a view of non-const elements, so that the visitor receives a reference and its assignment
// reaches the storage of g. The value 5 is missing for both element types, so the other kernels
// then skip these markers.
template <Element T>
i4 mask_markers(Mat<T>& g, std::string_view orientation, const Vec<i4>& flags) {
    View<T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    if (flags.size() < v.nm) return status::bad_size;
    v.each([&](i8, i8 k, T& x) {
        if (flags(k) & 1) x = T(5);
    });
    return status::done;
}

template <Element T>
i4 called_counts(const Mat<T>& g, std::string_view orientation, Vec<i4>& called) {
    View<const T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    if (called.size() < v.na) return status::bad_size;
    // Cleared only after the checks, so a refused call leaves the output alone; entries beyond na
    // are not touched.
    for (i8 a = 1; a <= v.na; ++a) called(a) = 0;
    v.each([&](i8 a, i8, T x) { called(a) += is_called<T>(x); });
    return status::done;
}

template <Element T>
i4 called_counts(const Mat<T>& g, std::string_view orientation, const Vec<i4>& use, Vec<i4>& called) {
    View<const T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    if (called.size() < v.na || use.size() < v.nm) return status::bad_size;
    for (i8 a = 1; a <= v.na; ++a) called(a) = 0;
    // The flag is tested by its lowest bit, so a value such as 2 reads as false.
    v.each([&](i8 a, i8 k, T x) { called(a) += (use(k) & 1) && is_called<T>(x); });
    return status::done;
}

template <Element T>
i4 called_weight_sums(const Mat<T>& g, std::string_view orientation, const Vec<r8>& w, Vec<r8>& sums) {
    View<const T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    if (sums.size() < v.na || w.size() < v.nm) return status::bad_size;
    for (i8 a = 1; a <= v.na; ++a) sums(a) = 0.0;
    v.each([&](i8 a, i8 k, T x) {
        // Each animal receives its weights in marker order for either orientation, which keeps the
        // rounding of the sum the same.
        if (is_called<T>(x)) sums(a) += w(k);
    });
    return status::done;
}

template <Element T>
i4 centered_scaled(const Mat<T>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& s, Mat<r8>& out) {
    View<const T> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    // The shape must match exactly rather than merely be large enough, because out is viewed with
    // the same orientation as g and element (a,k) must fall in the same place.
    if (p.size() < v.nm || s.size() < v.na || out.rows() != g.rows() || out.cols() != g.cols()) return status::bad_size;
    const View<r8> o(MatView<r8>(out), v.by_animal_rows);
    v.each([&](i8 a, i8 k, T x) {
        // x arrives by value and each element depends on no other, which is what allows out to be
        // g itself for real64. The centred value passes through float before scaling, as in
        // decode_centered_scaled: x = 1, p = 0.25 and s = 2 give 1.
        o(a, k) = is_called<T>(x) ? static_cast<r8>(static_cast<float>(static_cast<r8>(x) - 2.0 * p(k))) * s(a) : 0.0;
    });
    return status::done;
}

// Works straight from the definition: each pair of animals walks all markers, so the time grows
// with nm times the square of na. G may be larger than na by na; the rest is not written.
i4 raw_gmatrix_int8(const Mat<g1>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s,
                    Mat<r8>& G) {
    View<const g1> v;
    if (!view_of(g, orientation, v)) return status::bad_letter;
    if (p.size() < v.nm || w.size() < v.nm || s.size() < v.na || G.rows() < v.na || G.cols() < v.na)
        return status::bad_size;
    for (i8 a = 1; a <= v.na; ++a)
        for (i8 b = a; b <= v.na; ++b) {
            r8 t = 0.0;
            for (i8 k = 1; k <= v.nm; ++k) {
                const g1 xa = v(a, k), xb = v(b, k);
                // A marker missing in either animal adds nothing, and the total is not adjusted
                // for how many were used. With xa = 2, xb = 0, p = 0.5 and w = 1 the term is -1.
                // Unlike centered_scaled, the centred values stay in double.
                if (is_called<g1>(xa) && is_called<g1>(xb)) t += (xb - 2.0 * p(k)) * w(k) * (xa - 2.0 * p(k));
            }
            // Only pairs with b >= a are computed, and the mirrored write makes G exactly
            // symmetric.
            G(a, b) = G(b, a) = s(b) * s(a) * t;
        }
    return status::done;
}

// The template bodies live in this source file, so the kernels must be instantiated here for
// callers elsewhere to link. A new kernel needs a line in this list, and a new element type needs
// its own use of the macro as well as a change to the Element concept.
#define KX_GUNPACKED(T)                                                                                           \
    template i4 count_both_called<T>(i4, VecView<const T>, VecView<const T>);                                    \
    template i4 count_concordant<T>(i4, VecView<const T>, VecView<const T>);                                     \
    template i4 count_opposing_homozygotes<T>(i4, VecView<const T>, VecView<const T>);                           \
    template i4 count_trio_conflicts<T>(i4, VecView<const T>, VecView<const T>, VecView<const T>);               \
    template void identity_counts<T>(i4, VecView<const T>, VecView<const T>, i4&, i4&);                          \
    template i4 check_mendel<T>(const Mat<T>&, std::string_view, std::string_view, const Mat<i4>&, const Vec<i4>&, \
                                Mat<i4>&, Vec<i4>&, i4&, Mat<i4>*);                                               \
    template i4 allele_counts<T>(const Mat<T>&, std::string_view, Vec<i4>&, Vec<i4>&);                           \
    template i4 allele_counts<T>(const Mat<T>&, std::string_view, Vec<i4>&, Vec<r8>&);                           \
    template i4 allele_counts2<T>(const Mat<T>&, std::string_view, const Vec<i4>&, const Vec<i4>&, Vec<i4>&,     \
                                  Vec<i4>&);                                                                      \
    template i4 allele_counts2<T>(const Mat<T>&, std::string_view, const Vec<i4>&, const Vec<i4>&, Vec<i4>&,     \
                                  Vec<r8>&);                                                                      \
    template i4 called_counts<T>(const Mat<T>&, std::string_view, const Vec<i4>&, Vec<i4>&);                     \
    template i4 heterozygosity_counts<T>(const Mat<T>&, std::string_view, Vec<i4>&);                             \
    template i4 mask_markers<T>(Mat<T>&, std::string_view, const Vec<i4>&);                                      \
    template i4 called_counts<T>(const Mat<T>&, std::string_view, Vec<i4>&);                                     \
    template i4 called_weight_sums<T>(const Mat<T>&, std::string_view, const Vec<r8>&, Vec<r8>&);                \
    template i4 centered_scaled<T>(const Mat<T>&, std::string_view, const Vec<r8>&, const Vec<r8>&, Mat<r8>&);
KX_GUNPACKED(g1)
KX_GUNPACKED(r8)
#undef KX_GUNPACKED

}  // namespace kx::gpack
