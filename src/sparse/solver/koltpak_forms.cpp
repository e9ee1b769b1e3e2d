// Products, quadratic and bilinear forms and traces with a symmetric matrix that holds
// each off-diagonal pair once.
#include <algorithm>
#include <string>

#include "sparse/solver/koltpak.hpp"
#include "util/stop.hpp"

namespace kx::kolt {
namespace {

// Ends the run through stop, so the callers do not test for a return before they use the sizes.
void mismatch(const char* routine) { kx::stop(std::string("ERROR: ") + routine + "() size mismatch"); }

// A missing, zero or negative step counts as 1, which keeps the divisions and remainders below
// defined.
i4 step_of(std::optional<i4> s) { return s && *s > 1 ? *s : 1; }
/// Fails when (r2 - r1 + 1) leaves a positive remainder by s.
bool bad_range(i4 r1, i4 r2, i4 s) { return (static_cast<i8>(r2) - r1 + 1) % s > 0; }
// Number of rows visited: 1 to 6 with step 2 gives 7 / 2 = 3, the rows 1, 3 and 5.
i8 count_of(i4 r1, i4 r2, i4 s) { return (static_cast<i8>(r2) - r1 + s) / s; }

/// Visits the stored entries (i, j, v) of the strided rows, in storage order.
template <class IA, class F>
void rows_of(const IA* ia, const i4* ja, const r8* a, i4 r1, i4 r2, i4 s, F&& f) {
    const i8 m = count_of(r1, r2, s);
    for (i8 t = 0; t < m; ++t) {
        const i4 i = static_cast<i4>(r1 + t * s);
        // Rows below 1 are skipped, but there is no upper test, so r2 must not lead past the last
        // row that ia describes.
        if (i < 1) continue;
        for (i8 k = ia[i - 1]; k < static_cast<i8>(ia[i]); ++k) f(i, ja[k - 1], a[k - 1]);
    }
}

/// Value at the first position of row p of C with column q (0 when there is none).
template <class IA>
r8 lookup(const IA* ic, const i4* jc, const r8* c, i8 p, i8 q) {
    if (p < 1) return 0.0;
    // A linear search, so columns need not be sorted. When a column occurs twice only the first
    // value counts, whereas rows_of visits both.
    for (i8 k = ic[p - 1]; k < static_cast<i8>(ic[p]); ++k)
        if (jc[k - 1] == q) return c[k - 1];
    return 0.0;
}

}  // namespace

template <class IA>
std::vector<r8> kolt_matmul(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x) {
    if (n < 0 || static_cast<i8>(x.size()) != n) mismatch("kolt_matmul");
    std::vector<r8> y(static_cast<std::size_t>(n), 0.0);
    rows_of(ia, ja, a, 1, n, 1, [&](i4 i, i4 j, r8 v) {
        if (j < 1 || j > n) return;
        // A stored pair stands for two elements and so adds to two results. With (1, 2) = 3 and x
        // = (1, 2), y[0] gains 6 and y[1] gains 3. Either triangle will do, but a matrix storing
        // both would be counted twice.
        if (j != i) {
            y[i - 1] += v * x[j - 1];
            y[j - 1] += x[i - 1] * v;
        } else {
            y[i - 1] += x[i - 1] * v;
        }
    });
    return y;
}

template <class IA>
r8 kolt_quadform(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x) {
    if (n < 0 || static_cast<i8>(x.size()) != n) mismatch("kolt_quadform");
    r8 q = 0.0;
    rows_of(ia, ja, a, 1, n, 1, [&](i4 i, i4 j, r8 v) {
        if (j < 1 || j > n) return;
        // The factor 2 stands for the mirrored element: (1, 2) = 3 with x = (1, 2) adds 2 * 1 * 3
        // * 2 = 12.
        q += j == i ? x[i - 1] * x[i - 1] * v : 2.0 * x[i - 1] * v * x[j - 1];
    });
    return q;
}

template <class IA>
r8 kolt_bilinear(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x, std::span<const r8> y) {
    if (n < 0 || static_cast<i8>(x.size()) != n || static_cast<i8>(y.size()) != n) mismatch("kolt_bilinear");
    r8 q = 0.0;
    rows_of(ia, ja, a, 1, n, 1, [&](i4 i, i4 j, r8 v) {
        if (j < 1 || j > n) return;
        // The two products belong to the element and its mirror. With y equal to x this gives the
        // same terms as kolt_quadform.
        q += j == i ? v * (x[i - 1] * y[i - 1]) : (x[i - 1] * y[j - 1] + y[i - 1] * x[j - 1]) * v;
    });
    return q;
}

template <class IA>
r8 kolt_quadform_subset(i4, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x, i4 r1, i4 c1, i4 r2,
                        i4 c2, std::optional<i4> step) {
    const i4 s = step_of(step);
    if (bad_range(r1, r2, s)) mismatch("kolt_quadform_subset");
    const i8 nx = static_cast<i8>(x.size());
    r8 q = 0.0;
    rows_of(ia, ja, a, r1, r2, s, [&](i4 i, i4 j, r8 v) {
        // The step applies to columns too, counted from c1: with c1 = 2 and step 3 the columns 2,
        // 5, 8 take part.
        if (j < c1 || j > c2 || (j - c1) % s != 0) return;
        // x is indexed by matrix position, not relative to r1 as in kolt_bilinear_subset. Entries
        // that point beyond its end add nothing.
        if (i > nx || j < 1 || j > nx) return;
        q += j == i ? x[i - 1] * x[i - 1] * v : 2.0 * x[i - 1] * v * x[j - 1];
    });
    return q;
}

template <class IA>
r8 kolt_bilinear_subset(i4, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x, std::span<const r8> y,
                        i4 r1, i4 c1, i4 r2, i4 c2, std::optional<i4> step) {
    const i4 s = step_of(step);
    const i8 nx = static_cast<i8>(x.size()), ny = static_cast<i8>(y.size());
    // The vectors span the full ranges, not just the visited rows: rows 1 to 6 with step 2 need an
    // x of length 6, of which the step picks elements.
    if (bad_range(r1, r2, s) || bad_range(c1, c2, s) || nx != static_cast<i8>(r2) - r1 + 1 ||
        ny != static_cast<i8>(c2) - c1 + 1)
        mismatch("kolt_bilinear_subset");
    // Entry of x for matrix index t is t - r1 + 1, of y t - c1 + 1; 0 outside the vector.
    auto X = [&](i8 t) { return t - r1 >= 0 && t - r1 < nx ? x[static_cast<std::size_t>(t - r1)] : 0.0; };
    auto Y = [&](i8 t) { return t - c1 >= 0 && t - c1 < ny ? y[static_cast<std::size_t>(t - c1)] : 0.0; };
    r8 q = 0.0;
    rows_of(ia, ja, a, r1, r2, s, [&](i4 i, i4 j, r8 v) {
        if (j < c1 || j > c2 || (j - c1) % s != 0) return;
        // The mirrored product can use an index outside the other vector's range. X and Y then
        // give 0, so the term drops out without a separate test.
        q += j == i ? X(i) * Y(i) * v : (X(i) * Y(j) + Y(i) * X(j)) * v;
    });
    return q;
}

template <class IA>
r8 kolt_trace_ac(i4 n, const IA* ia, const i4* ja, const r8* a, const IA* ic, const i4* jc, const r8* c, i4 r1, i4 c1,
                 i4 r2, i4 c2, std::optional<i4> step) {
    // Held as i8 so that n * s and the index mappings below are computed in 64 bits.
    const i8 s = step_of(step);
    if (static_cast<i8>(r2) - r1 + 1 != n * s || static_cast<i8>(c2) - c1 + 1 != n * s) mismatch("kolt_trace_ac");
    // R and K carry a row and a column of A to their places in C: with r1 = 5 and step 3, row 2 of
    // A meets row 5 + 3 = 8 of C.
    auto R = [&](i8 i) { return r1 + (i - 1) * s; };
    auto K = [&](i8 j) { return c1 + (j - 1) * s; };
    r8 t = 0.0;
    rows_of(ia, ja, a, 1, n, 1, [&](i4 i, i4 j, r8 v) {
        if (j < 1 || j > n) return;
        if (K(j) >= R(i)) t += lookup(ic, jc, c, R(i), K(j)) * v;
        // Adds the mirrored element (j, i) of A. Its partner in C may lie below the diagonal, so
        // the smaller index is used as the row to find it in the stored upper triangle.
        if (j != i) t += v * lookup(ic, jc, c, std::min(R(j), K(i)), std::max(R(j), K(i)));
    });
    return t;
}

template <class IA>
r8 kolt_trace_ac(const IA* ic, const i4* jc, const r8* c, i4 r1, i4 r2, std::optional<i4> step) {
    const i4 s = step_of(step);
    if (bad_range(r1, r2, s)) mismatch("kolt_trace_ac");
    r8 t = 0.0;
    const i8 m = count_of(r1, r2, s);
    // Without a matrix A this is the sum of C's diagonal over the strided range. A diagonal
    // element that is not stored counts as 0.
    for (i8 k = 0; k < m; ++k) t += lookup(ic, jc, c, r1 + k * s, r1 + k * s);
    return t;
}

// The templates are defined in this source file, so other sources can link only to the pointer
// types instantiated here. A new form needs a line in this macro.
#define KOLT_FORMS(IA)                                                                                                \
    template std::vector<r8> kolt_matmul<IA>(i4, const IA*, const i4*, const r8*, std::span<const r8>);             \
    template r8 kolt_quadform<IA>(i4, const IA*, const i4*, const r8*, std::span<const r8>);                        \
    template r8 kolt_bilinear<IA>(i4, const IA*, const i4*, const r8*, std::span<const r8>, std::span<const r8>);   \
    template r8 kolt_quadform_subset<IA>(i4, const IA*, const i4*, const r8*, std::span<const r8>, i4, i4, i4, i4,  \
                                         std::optional<i4>);                                                          \
    template r8 kolt_bilinear_subset<IA>(i4, const IA*, const i4*, const r8*, std::span<const r8>,                 \
                                         std::span<const r8>, i4, i4, i4, i4, std::optional<i4>);                     \
    template r8 kolt_trace_ac<IA>(i4, const IA*, const i4*, const r8*, const IA*, const i4*, const r8*, i4, i4, i4, \
                                  i4, std::optional<i4>);                                                             \
    template r8 kolt_trace_ac<IA>(const IA*, const i4*, const r8*, i4, i4, std::optional<i4>);
KOLT_FORMS(i4)
KOLT_FORMS(i8)
#undef KOLT_FORMS

}  // namespace kx::kolt
