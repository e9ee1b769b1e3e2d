// Eigenvalue-based operations: the positive-definiteness test with repair, bending,
// determinant and log-determinant from eigenvalues, eigen wrappers, the eigenvalue
// listing, and the rank by semidefinite Cholesky.
#include <cmath>
#include <limits>
#include <vector>

#include "dense/kernels.hpp"
#include "dense/detail/kernels.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"

namespace kx::dense {
namespace {

constexpr double bend_shrink = static_cast<double>(0.99f);  // 0.9900000095367432
constexpr double bend_weight = static_cast<double>(0.01f);  // 0.009999999776482582
constexpr double det_cutoff = 1.0e-50;

// a := V diag(w) V' (all n x n elements, exactly symmetric).
void rebuild(Mat<r8>& a, const Mat<r8>& v, const Vec<r8>& w) {
    const i8 n = v.rows();
    if (n == 0) return;
    Mat<r8> vd = v;
    for (i8 j = 1; j <= n; ++j) la::dscal(static_cast<blas_int>(n), w(j), vd.col(j), 1);
    const auto bn = static_cast<blas_int>(n);
    detail::SerialBelow serial(n);
    la::dgemm('N', 'T', bn, bn, bn, 1.0, vd.data(), bn, v.data(), bn, 0.0, a.data(), bn);
    // (V D) V' is symmetric only up to rounding; keep the lower triangle on both sides
    // so that a repaired or bent matrix passes an exact symmetry test.
    for (i8 j = 2; j <= n; ++j)
        for (i8 i = 1; i < j; ++i) a(i, j) = a(j, i);
}

void listing(std::string_view head, const Vec<r8>& w) {
    fio::print(head);
    print_eigenvalues(w);
}

Vec<r8> eigenvalues_of_copy(const Mat<r8>& a) {
    Vec<r8> w;
    Mat<r8> v;
    eigen_r8(a, w, v);
    return w;
}

}  // namespace

void eigen_r8(const Mat<r8>& a, Vec<r8>& w, Mat<r8>& v) {
    detail::square_order(a, "eigen");
    v = Mat<r8>(a.rows(), a.cols());
    v.vec() = a.vec();
    drv::la_syev(v, w);
}

void eigen_r4(const Mat<r4>& a, Vec<r4>& w, Mat<r4>& v) {
    detail::square_order(a, "eigen");
    Mat<r8> vd(a.rows(), a.cols());
    for (i8 k = 0; k < a.size(); ++k) vd.vec()[k] = a.vec()[k];
    Vec<r8> wd;
    drv::la_syev(vd, wd);
    v = Mat<r4>(a.rows(), a.cols());
    for (i8 k = 0; k < a.size(); ++k) v.vec()[k] = static_cast<r4>(vd.vec()[k]);
    w = Vec<r4>(wd.size());
    for (i8 i = 1; i <= wd.size(); ++i) w(i) = static_cast<r4>(wd(i));
}

void print_eigenvalues(const Vec<r8>& w) {
    const auto fmt = fio::compile("(100g13.5/)");
    const r8* p = w.data();
    for (i8 first = 0; first < w.size(); first += 9) {
        fio::Writer wr(fmt);
        for (i8 k = first; k < std::min(first + 9, w.size()); ++k) wr.put_real(p[k], 8);
        io::write_text(io::STDOUT, wr.finish(), true);
    }
}

bool check_pd(Mat<r8>& a, std::optional<std::string_view> message, std::optional<double> threshold, bool list) {
    const i8 n = detail::square_order(a, "check_pd");
    auto m = detail::view(a);

    // Empty rows: the squares of row i and of column i sum to exactly zero (NaN is not empty).
    std::vector<i8> keep;
    for (i8 i = 1; i <= n; ++i) {
        double s = 0;
        for (i8 j = 1; j <= n; ++j) s += m(i, j) * m(i, j);
        for (i8 r = 1; r <= n; ++r) s += m(r, i) * m(r, i);
        if (!(s == 0.0)) keep.push_back(i);
    }
    const i8 k = static_cast<i8>(keep.size());
    if (k < n) {
        Mat<r8> b(k, k);
        for (i8 q = 1; q <= k; ++q)
            for (i8 p = 1; p <= k; ++p) b(p, q) = m(keep[p - 1], keep[q - 1]);
        const bool failed = check_pd(b, message, threshold, list);
        for (i8 q = 1; q <= k; ++q)
            for (i8 p = 1; p <= k; ++p) m(keep[p - 1], keep[q - 1]) = b(p, q);
        return failed;
    }

    Vec<r8> w;
    Mat<r8> v;
    eigen_r8(a, w, v);
    const double t = threshold ? *threshold : check_pd_default_threshold;
    const double lmin = n > 0 ? w(1) : std::numeric_limits<double>::max();
    // Passes when t <= lmin; a NaN eigenvalue fails.
    if (t <= lmin) {
        if (list) listing("eigenvalues", w);
        return false;
    }
    if (list) listing("eigenvalues", w);
    const double lmax = w(n);
    if (!(lmax > 0.0)) {
        // No repair exists: scaling by a largest eigenvalue <= 0 would divide by zero or
        // give back the same (or a zero) matrix.  Report and leave A as it is.
        if (message) fio::print(*message);
        fio::print("check_pd: largest eigenvalue not positive, matrix not repaired:", lmax);
        return true;
    }
    for (i8 i = 1; i <= n; ++i)
        if (w(i) / lmax < t) w(i) = t * lmax;
    if (message) fio::print(*message);
    if (list) listing("eigenvalues after", w);
    rebuild(a, v, w);
    return true;
}

void bend_eigen(Mat<r8>& a, bool list) {
    const i8 n = detail::square_order(a, "bend_eigen");
    Vec<r8> w;
    Mat<r8> v;
    eigen_r8(a, w, v);
    constexpr std::string_view block = "('  eigenvalues',/,100(9G13.5))";
    if (list) fio::write(io::STDOUT, block, w.vec());
    bool all_small = true;
    for (r8 x : w) all_small = all_small && x <= pivot_tolerance;
    if (all_small) {
        fio::print("all eigenvalues were close to zero, set to small value 1d-2");
        w.fill(bend_weight);
    }
    if (n > 0) {
        r8 sum = 0;
        for (r8 x : w) sum += x;
        const r8 c = sum * bend_weight / static_cast<r8>(n);
        for (r8& x : w) x = x * bend_shrink + c;
        rebuild(a, v, w);
    }
    if (list) fio::write(io::STDOUT, block, w.vec());
}

r8 det_eigen_r8(const Mat<r8>& a) {
    const Vec<r8> w = eigenvalues_of_copy(a);
    r8 p = 1;
    bool any = false;
    for (r8 x : w)
        if (x > det_cutoff) {
            p *= x;
            any = true;
        }
    return any ? p : 0.0;
}

r8 logdet_eigen_r8(const Mat<r8>& a) {
    const Vec<r8> w = eigenvalues_of_copy(a);
    r8 s = 0;
    for (r8 x : w)
        if (x > det_cutoff) s += std::log(x);
    return s;
}

template <class T>
i4 rank_chol(const Mat<T>& a) {
    const i8 n = detail::square_order(a, "rank_chol");
    Mat<T> w(n, n);
    w.vec() = a.vec();
    return detail::semidefinite_cholesky(detail::view(w), n, "rank_chol");
}

template i4 rank_chol<float>(const Mat<float>&);
template i4 rank_chol<double>(const Mat<double>&);

}  // namespace kx::dense
