// Solves with one right-hand side through the semidefinite factor, the keeping and
// reusing forms, and the pseudo-determinant.
//
// Glossary:
//   L   the factor left by the semidefinite Cholesky; L(i,i) > 0 marks a kept pivot,
//       anything else (0 for a dropped pivot) a row that drops out of the system
//   y   forward-substitution result, n entries, zero on dropped rows
//   m   length of the right-hand-side vector that receives the solution (m >= n)
#include <string>

#include "dense/kernels.hpp"
#include "dense/detail/kernels.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::dense {
namespace {

template <class T>
void require_length(const Vec<T>& v, i8 need, const char* base, const char* what) {
    if (v.size() < need)
        kx::stop(fio::list_text(detail::routine_name<T>(base) + ": " + what + " shorter than required, length", v.size(),
                                "needed", need));
}

// L y = b, then L' x = y over the rows with L(i,i) > 0.  x (m entries, m >= n) holds b
// on entry; it is cleared over its whole length before the backward pass.
//   forward   y(i) = (b(i) - sum_{k<i} L(i,k) y(k)) / L(i,i)
//   backward  x(i) = (y(i) - sum_{k>i} L(k,i) x(k)) / L(i,i),  i = n..1
// The forward sums are gathered column by column in ascending k (the order of the row
// sums), so both passes run down contiguous columns of L.
template <class T>
void substitute(MatView<const T> l, i8 n, T* x, i8 m) {
    Vec<T> y(n), acc(n);
    for (i8 k = 1; k <= n; ++k) {
        const T lkk = l(k, k);
        if (lkk > T(0)) y(k) = (x[k - 1] - acc(k)) / lkk;
        const T yk = y(k);
        const T* ck = l.col_ptr(k);
        for (i8 i = k + 1; i <= n; ++i) acc(i) += ck[i - 1] * yk;
    }
    for (i8 i = 0; i < m; ++i) x[i] = T(0);
    for (i8 i = n; i >= 1; --i) {
        const T lii = l(i, i);
        if (!(lii > T(0))) continue;
        const T* ci = l.col_ptr(i);
        T s = T(0);
        for (i8 k = i + 1; k <= n; ++k) s += ci[k - 1] * x[k - 1];
        x[i - 1] = (y(i) - s) / lii;
    }
}

template <class T>
MatView<const T> cview(const Mat<T>& a) {
    return detail::view(a);
}

// Factorize a in place and solve into x (m entries).
template <class T>
i4 factor_and_solve(Mat<T>& a, T* x, i8 m, const char* base) {
    const i8 n = a.rows();
    const i4 rank = detail::semidefinite_cholesky(detail::view(a), n, base);
    substitute(cview(a), n, x, m);
    return rank;
}

}  // namespace

template <class T>
i4 solve_sub(Mat<T>& a, Vec<T>& b) {
    const i8 n = detail::square_order(a, "solve_sub");
    require_length(b, n, "solve_sub", "right-hand side");
    return factor_and_solve(a, b.data(), b.size(), "solve_sub");
}

template <class T>
Vec<T> solve_fn(const Mat<T>& a, const Vec<T>& b) {
    const i8 n = detail::square_order(a, "solve_fn");
    require_length(b, n, "solve_fn", "right-hand side");
    Mat<T> f(n, n);
    f.vec() = a.vec();
    Vec<T> r(n);
    for (i8 i = 0; i < n; ++i) r.data()[i] = b.data()[i];
    factor_and_solve(f, r.data(), n, "solve_fn");
    return r;
}

template <class T>
i4 solve_packed_sub(const Vec<T>& p, const Vec<T>& b, Vec<T>& x) {
    const i8 n = packed_order(p.size());
    require_length(x, n, "solve_packed_sub", "solution vector");
    require_length(b, x.size(), "solve_packed_sub", "right-hand side");
    Mat<T> f(n, n);
    for (i8 i = 0; i < x.size(); ++i) x.data()[i] = b.data()[i];
    unpack_packed(p, f);
    return factor_and_solve(f, x.data(), x.size(), "solve_packed_sub");
}

template <class T>
Vec<T> solve_packed_fn(const Vec<T>& p, const Vec<T>& b) {
    const i8 n = packed_order(p.size());
    require_length(b, n, "solve_packed_fn", "right-hand side");
    Vec<T> r = Vec<T>::from(b.vec());
    Mat<T> f(n, n);
    unpack_packed(p, f);
    factor_and_solve(f, r.data(), r.size(), "solve_packed_fn");
    return r;
}

template <class T>
i4 solve_keep(const Mat<T>& a, const Vec<T>& b, Vec<T>& x) {
    const i8 n = detail::square_order(a, "solve_keep");
    require_length(x, n, "solve_keep", "solution vector");
    require_length(b, x.size(), "solve_keep", "right-hand side");
    Mat<T> f(n, n);
    f.vec() = a.vec();
    for (i8 i = 0; i < x.size(); ++i) x.data()[i] = b.data()[i];
    return factor_and_solve(f, x.data(), x.size(), "solve_keep");
}

template <class T>
i4 solve_reuse(Mat<T>& a, Vec<T>& x, bool factorize) {
    const i8 n = detail::square_order(a, "solve_reuse");
    require_length(x, n, "solve_reuse", "right-hand side");
    if (factorize) return factor_and_solve(a, x.data(), x.size(), "solve_reuse");
    substitute(cview(a), n, x.data(), x.size());
    return 0;
}

// ---------------------------------------------------------------- pseudo-determinant
namespace {

// s is a double copy; a dropped pivot leaves exactly 0 on the diagonal and a kept one
// sqrt(d) >= 1e-5, so the product runs over the kept roots; squared once at the end.
double pdet_of_copy(Mat<r8>& s, int bytes, const char* base) {
    const i8 n = s.rows();
    detail::semidefinite_cholesky(detail::view(s), n, base, bytes);
    double p = 1.0;
    for (i8 i = 1; i <= n; ++i)
        if (s(i, i) != 0.0) p *= s(i, i);
    return p * p;
}

template <class T>
Mat<r8> to_double(const Mat<T>& a, i8 n) {
    Mat<r8> s(n, n);
    for (i8 k = 0; k < n * n; ++k) s.vec()[k] = static_cast<r8>(a.vec()[k]);
    return s;
}

}  // namespace

template <class T>
T pdet(const Mat<T>& a) {
    const i8 n = detail::square_order(a, "pdet");
    Mat<r8> s = to_double(a, n);
    return static_cast<T>(pdet_of_copy(s, sizeof(T), "pdet"));
}

template <class T>
T pdet_packed(const Vec<T>& x) {
    const i8 n = packed_order(x.size());
    Mat<T> u(n, n);
    unpack_packed(x, u);
    Mat<r8> s = to_double(u, n);
    return static_cast<T>(pdet_of_copy(s, sizeof(T), "pdet_packed"));
}

#define KX_DENSE_SOLVE_INSTANTIATE(T)                                          \
    template i4 solve_sub<T>(Mat<T>&, Vec<T>&);                                \
    template Vec<T> solve_fn<T>(const Mat<T>&, const Vec<T>&);                 \
    template i4 solve_packed_sub<T>(const Vec<T>&, const Vec<T>&, Vec<T>&);    \
    template Vec<T> solve_packed_fn<T>(const Vec<T>&, const Vec<T>&);          \
    template i4 solve_keep<T>(const Mat<T>&, const Vec<T>&, Vec<T>&);          \
    template i4 solve_reuse<T>(Mat<T>&, Vec<T>&, bool);                        \
    template T pdet<T>(const Mat<T>&);                                         \
    template T pdet_packed<T>(const Vec<T>&);
KX_DENSE_SOLVE_INSTANTIATE(float)
KX_DENSE_SOLVE_INSTANTIATE(double)
#undef KX_DENSE_SOLVE_INSTANTIATE

}  // namespace kx::dense
