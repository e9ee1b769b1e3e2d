// Weighted called sums, inverse square-root scales and centred decoding of packed matrices.
#include <algorithm>
#include <cmath>
#include <new>

#include "genomic/gpack/gpack_kernels.hpp"

namespace kx::gpack {

namespace {

// Turns the orientation letter into a status before any summing: 'T' passes as done (0), 'N' is
// recognised but refused, and any other letter is bad_letter. Callers return at once on a non-zero
// result.
i4 sum_letter(std::string_view orientation) {
    const char c = letter_of(orientation);
    return c == 'T' ? status::done : c == 'N' ? status::refused : status::bad_letter;
}

// Sum of v(j) over the called markers j = 1..v.size() of a row of nwords words.
template <Word W>
r8 called_sum(VecView<const W> row_view, i4 nwords, const Vec<r8>& v) {
    constexpr i8 k = codes_per_word<W>;
    const VecView<const W> row = row_view.rebase(1);
    const i8 m = v.size();
    // The word count is capped by both the row and the length of v. The m > 0 test matters because
    // (0 - 1) / k truncates to 0, and the + 1 would then read a word for an empty v.
    const i8 nw = m > 0 ? std::min<i8>(nwords, (m - 1) / k + 1) : 0;
    r8 sum = 0;
    for (i8 w = 1; w <= nw; ++w) {
        const W called = full_fields<W>(called_mask<W>(row(w)));
        // The last word may be partly used. With k = 16 and m = 20, word 1 gives 16 fields and
        // word 2 gives 4, so v is not read past its end.
        const i8 last = std::min<i8>(k, m - k * (w - 1));
        for (i8 f = 0; f < last; ++f)
            if ((called >> (2 * f)) & 1u) sum += v(k * (w - 1) + f + 1);
    }
    return sum;
}

}  // namespace

template <Word W>
i4 row_called_weight_sum(VecView<const W> row, i4 nwords, std::string_view orientation, const Vec<r8>& v, r8& sum) {
    if (const i4 st = sum_letter(orientation)) return st;
    sum = called_sum<W>(row, nwords, v);
    return status::done;
}

template <Word W>
i4 called_weight_sums(const Mat<W>& g, std::string_view orientation, const Vec<r8>& v, Vec<r8>& sums) {
    // Clearing comes before the checks, so a non-zero status leaves zeros here, and so do entries
    // beyond g.cols().
    sums.fill(0.0);
    if (const i4 st = sum_letter(orientation)) return st;
    if (sums.size() < g.cols()) return status::bad_size;
    for (i8 a = 1; a <= g.cols(); ++a) sums(a) = called_sum<W>(VecView<const W>(g.col(a), g.rows()), static_cast<i4>(g.rows()), v);
    return status::done;
}

// Values below eps are raised to it before inversion, which bounds the result when eps is
// positive. With eps = 0.01, an entry 0 becomes 10 and an entry 4 becomes 0.5.
void inverse_sqrt_scales(Vec<r8>& d, r8 eps) {
    for (r8& x : d) {
        const r8 t = x < eps ? eps : x;
        x = std::sqrt(1.0 / t);
    }
}

template <Word W>
i4 decode_centered_scaled(const Mat<W>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& s, Mat<r8>& z) {
    if (letter_of(orientation) != 'T') return status::bad_letter;
    const i8 m = p.size(), n = s.size();
    // Words needed to hold m codes, rounded up; z may be larger than m by n, and the excess is
    // left untouched.
    const i8 need = m > 0 ? (m - 1) / codes_per_word<W> + 1 : 0;
    if (g.cols() < n || g.rows() < need || z.rows() < m || z.cols() < n) return status::bad_size;
    for (i8 i = 1; i <= n; ++i) {
        const VecView<const W> x(g.col(i), g.rows());
        r8* zc = z.col(i);
        for (i8 j = 1; j <= m; ++j) {
            const int v = code_to_value[code_at<W>(x, j)];
            if (v == 5) {
                zc[j - 1] = 0.0;
            } else {
                // The difference is formed in double, rounded to float, then scaled in double.
                // With v = 2, p = 0.25 and s = 2 the result is 3. Dropping the float step would
                // change low-order digits and break agreement with centered_scaled.
                const r8 r = static_cast<r8>(static_cast<float>(v - 2.0 * p(j)));
                zc[j - 1] = r * s(i);
            }
        }
    }
    return status::done;
}

#define KX_GPACK_SUMS(W)                                                                                   \
    template i4 row_called_weight_sum<W>(VecView<const W>, i4, std::string_view, const Vec<r8>&, r8&);     \
    template i4 called_weight_sums<W>(const Mat<W>&, std::string_view, const Vec<r8>&, Vec<r8>&);          \
    template i4 decode_centered_scaled<W>(const Mat<W>&, std::string_view, const Vec<r8>&, const Vec<r8>&, \
                                          Mat<r8>&);
KX_GPACK_SUMS(w32)
KX_GPACK_SUMS(w64)
#undef KX_GPACK_SUMS

}  // namespace kx::gpack
