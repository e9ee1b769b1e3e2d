// Semidefinite Cholesky, packed storage and the generalized inverse built on the factor.
//
// Glossary (names as in the formulas):
//   n      order of the matrix (rows of the full array, packed_order of a packed length)
//   d      pivot of row i: a(i,i) - sum_{k<i} L(i,k)^2
//   L      lower-triangular factor, A = L L'; a dropped pivot leaves row and column i zero
//   w      work column of the generalized inverse, rows i..n of column i of G
#include <cmath>
#include <string>

#include "dense/kernels.hpp"
#include "dense/detail/kernels.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::dense {
namespace detail {

i8 square_order(i8 rows, i8 cols, const std::string& routine) {
    kx::stop(fio::list_text(routine + ": matrix is not square, rows", rows, "columns", cols));
}

void stop_not_semipositive(i8 row) {
    kx::stop(fio::list_text(" Matrix not semipositive-definite, row ", static_cast<i4>(row)));
}

void stop_nan_pivot(const std::string& routine, i8 row) {
    kx::stop(fio::list_text(routine + ": pivot is not a number, row", static_cast<i4>(row)));
}

// Left-looking form: column i is brought up to date with the finished columns k < i
// (a(r,i) -= L(r,k) L(i,k), r = i..n, k ascending), then scaled by the pivot's root.
// The inner loops run down contiguous columns.  Only the diagonal and the lower
// triangle are read; the strict upper triangle is zeroed at the end.
template <class T>
i4 semidefinite_cholesky(MatView<T> m, i8 n, const char* base, int bytes) {
    i4 rank = 0;
    for (i8 i = 1; i <= n; ++i) {
        T* ci = m.col_ptr(i);
        for (i8 k = 1; k < i; ++k) {
            const T lik = m(i, k);
            const T* ck = m.col_ptr(k);
            for (i8 r = i; r <= n; ++r) ci[r - 1] -= ck[r - 1] * lik;
        }
        const T d = m(i, i);
        if (std::isnan(d)) stop_nan_pivot(routine_name(base, bytes), i);
        if (std::abs(static_cast<double>(d)) < pivot_tolerance) {
            // Dropped pivot: row i (all columns) and column i (all rows) become zero,
            // which also discards the factor entries L(i,1..i-1).
            for (i8 j = 1; j <= n; ++j) m(i, j) = T(0);
            for (i8 r = 1; r <= n; ++r) ci[r - 1] = T(0);
            continue;
        }
        if (d < T(0)) stop_not_semipositive(i);
        const T s = std::sqrt(d);
        ci[i - 1] = s;
        ++rank;
        for (i8 r = i + 1; r <= n; ++r) ci[r - 1] = ci[r - 1] / s;
    }
    for (i8 j = 2; j <= n; ++j)
        for (i8 r = 1; r < j; ++r) m(r, j) = T(0);
    return rank;
}

template i4 semidefinite_cholesky<float>(MatView<float>, i8, const char*, int);
template i4 semidefinite_cholesky<double>(MatView<double>, i8, const char*, int);

namespace {

// Runs full_op on the unpacked n x n matrix of the packed vector x, then stores the
// lower triangle of the result back column by column (= upper triangle row by row).
// Elements of x after the first n(n+1)/2 are left as they are.
template <class T, class Op>
i4 on_unpacked(Vec<T>& x, Op full_op) {
    const i8 n = packed_order(x.size());
    Mat<T> s(n, n);
    unpack_packed(x, s);
    const i4 rank = full_op(s);
    T* p = x.data();
    for (i8 c = 1; c <= n; ++c)
        for (i8 r = 1; r <= c; ++r) p[packed_pos(r, c, n) - 1] = s(c, r);
    return rank;
}

}  // namespace
}  // namespace detail

i8 packed_order(i8 len) {
    if (len <= 0) return 0;
    // Start from the floating estimate and correct it with exact 128-bit products.
    auto tri = [](i8 m) { return static_cast<__int128>(m) * (m + 1) / 2; };
    i8 n = static_cast<i8>((std::sqrt(8.0L * static_cast<long double>(len) + 1.0L) - 1.0L) / 2.0L);
    if (n < 0) n = 0;
    while (n > 0 && tri(n) > len) --n;
    while (tri(n + 1) <= len) ++n;
    return n;
}

template <class T>
void unpack_packed(const Vec<T>& x, Mat<T>& a) {
    const i8 n = a.rows();
    if (a.cols() != n) detail::square_order(a, "unpack");
    if (x.size() < packed_size(n))
        kx::stop(fio::list_text(detail::routine_name<T>("unpack") + ": packed vector too short, length", x.size(),
                                "order", n));
    auto m = detail::view(a);
    a.fill(T(0));
    const T* p = x.data();
    for (i8 c = 1; c <= n; ++c)
        for (i8 r = 1; r <= c; ++r) m(r, c) = m(c, r) = p[packed_pos(r, c, n) - 1];
}

// ---------------------------------------------------------------- Cholesky
template <class T>
i4 chol_sub(Mat<T>& a) {
    const i8 n = detail::square_order(a, "chol_sub");
    return detail::semidefinite_cholesky(detail::view(a), n, "chol_sub");
}

template <class T>
Mat<T> chol_fn(const Mat<T>& a) {
    const i8 n = detail::square_order(a, "chol_fn");
    Mat<T> r(n, n);
    r.vec() = a.vec();
    detail::semidefinite_cholesky(detail::view(r), n, "chol_fn");
    return r;
}

template <class T>
i4 chol_packed_sub(Vec<T>& x) {
    return detail::on_unpacked(x, [](Mat<T>& s) {
        return detail::semidefinite_cholesky(detail::view(s), s.rows(), "chol_packed_sub");
    });
}

template <class T>
Vec<T> chol_packed_fn(const Vec<T>& x) {
    Vec<T> r = Vec<T>::from(x.vec());
    detail::on_unpacked(r, [](Mat<T>& s) {
        return detail::semidefinite_cholesky(detail::view(s), s.rows(), "chol_packed_fn");
    });
    return r;
}

// ---------------------------------------------------------------- generalized inverse
namespace detail {

// Column i of G = (L L')^+ e_i, rows i..n, with the rows of dropped pivots skipped:
//   forward   w(i) = 1/L(i,i);  w(j) = -(sum_{k=i}^{j-1} L(j,k) w(k)) / L(j,j),  j > i
//   backward  w(j) = (w(j) - sum_{k=j+1}^{n} L(k,j) w(k)) / L(j,j),          j = n..i
// then w is stored into column i and row i.  The forward sums are accumulated column by
// column in ascending k, the same order as the row-wise sums.  Writing column i of G
// over column i of L is safe: later columns read only L's columns after i (rows > i)
// and its diagonal from i+1 on.
template <class T>
i4 ginv_in_place(MatView<T> m, i8 n, const char* base) {
    const i4 rank = semidefinite_cholesky(m, n, base);
    auto kept = [](T v) { return std::abs(static_cast<double>(v)) > pivot_tolerance; };
    Vec<T> w(n);
    for (i8 i = 1; i <= n; ++i) {
        for (i8 j = i; j <= n; ++j) w(j) = T(0);
        for (i8 k = i; k <= n; ++k) {
            const T lkk = m(k, k);
            if (k == i)
                w(k) = kept(lkk) ? T(1) / lkk : T(0);
            else
                w(k) = kept(lkk) ? -w(k) / lkk : T(0);
            const T wk = w(k);
            const T* ck = m.col_ptr(k);
            for (i8 j = k + 1; j <= n; ++j) w(j) += ck[j - 1] * wk;
        }
        for (i8 j = n; j >= i; --j) {
            const T* cj = m.col_ptr(j);
            T s = T(0);
            for (i8 k = j + 1; k <= n; ++k) s += cj[k - 1] * w(k);
            const T ljj = m(j, j);
            if (kept(ljj)) w(j) = (w(j) - s) / ljj;
        }
        for (i8 j = i; j <= n; ++j) m(j, i) = m(i, j) = w(j);
    }
    return rank;
}

}  // namespace detail

template <class T>
i4 ginv_sub(Mat<T>& a) {
    const i8 n = detail::square_order(a, "ginv_sub");
    return detail::ginv_in_place(detail::view(a), n, "ginv_sub");
}

template <class T>
Mat<T> ginv_fn(const Mat<T>& a) {
    const i8 n = detail::square_order(a, "ginv_fn");
    Mat<T> r(n, n);
    r.vec() = a.vec();
    detail::ginv_in_place(detail::view(r), n, "ginv_fn");
    return r;
}

template <class T>
i4 ginv_packed_sub(Vec<T>& x) {
    return detail::on_unpacked(x, [](Mat<T>& s) { return detail::ginv_in_place(detail::view(s), s.rows(), "ginv_packed_sub"); });
}

template <class T>
Vec<T> ginv_packed_fn(const Vec<T>& x) {
    Vec<T> r = Vec<T>::from(x.vec());
    detail::on_unpacked(r, [](Mat<T>& s) { return detail::ginv_in_place(detail::view(s), s.rows(), "ginv_packed_fn"); });
    return r;
}

#define KX_DENSE_CHOL_INSTANTIATE(T)                     \
    template void unpack_packed<T>(const Vec<T>&, Mat<T>&); \
    template i4 chol_sub<T>(Mat<T>&);                    \
    template Mat<T> chol_fn<T>(const Mat<T>&);           \
    template i4 chol_packed_sub<T>(Vec<T>&);             \
    template Vec<T> chol_packed_fn<T>(const Vec<T>&);    \
    template i4 ginv_sub<T>(Mat<T>&);                    \
    template Mat<T> ginv_fn<T>(const Mat<T>&);           \
    template i4 ginv_packed_sub<T>(Vec<T>&);             \
    template Vec<T> ginv_packed_fn<T>(const Vec<T>&);
KX_DENSE_CHOL_INSTANTIATE(float)
KX_DENSE_CHOL_INSTANTIATE(double)
#undef KX_DENSE_CHOL_INSTANTIATE

}  // namespace kx::dense
