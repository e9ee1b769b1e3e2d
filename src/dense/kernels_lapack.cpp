// LA_SYEV / LA_GESV drivers and the general inverses and solves built on LA_GESV.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "dense/kernels.hpp"
#include "dense/detail/kernels.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::dense {
namespace drv {
namespace {

// The drivers take no status argument: any error indicator ends the run with the
// driver's name and the indicator.
[[noreturn]] void driver_failed(const char* driver, blas_int info) {
    kx::stop(fio::list_text(std::string("Terminated in ") + driver + ": error indicator INFO =", static_cast<i4>(info)));
}

// Stops before the narrowing cast can wrap: an order of 2147483647 still passes, 2147483648 ends
// the run with INFO = -1. A right-hand-side count that is too large also reports -1, since the
// code is fixed here.
blas_int as_blas(i8 n, const char* driver) {
    if (n > 2147483647) driver_failed(driver, -1);
    return static_cast<blas_int>(n);
}

}  // namespace

// On return the columns of a hold the eigenvectors and w the eigenvalues in ascending order, as
// LAPACK delivers them. check_pd depends on that order when it takes w(1) as the smallest and w(n)
// as the largest. With uplo 'U' only the diagonal and the upper triangle are read, so asymmetry in
// the input goes unnoticed.
template <class T>
void la_syev(Mat<T>& a, Vec<T>& w) {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
    const char* name = "LA_SYEV";
    if (a.rows() != a.cols()) driver_failed(name, -1);
    const blas_int n = as_blas(a.rows(), name);
    w.resize(n);
    if (n == 0) return;
    detail::SerialBelow serial(n);
    const blas_int lda = n;
    // lwork = -1 makes the first call a workspace query: it puts the best size in query and leaves
    // a undecomposed.
    blas_int info = 0, lwork = -1;
    T query = 0;
    const char jobz = 'V', uplo = 'U';
    if constexpr (std::is_same_v<T, double>)
        la::raw::dsyev_(&jobz, &uplo, &n, a.data(), &lda, w.data(), &query, &lwork, &info, 1, 1);
    else
        la::raw::ssyev_(&jobz, &uplo, &n, a.data(), &lda, w.data(), &query, &lwork, &info, 1, 1);
    if (info != 0) driver_failed(name, info);
    // The floor of 3n covers LAPACK's minimum of 3n-1 even if the size was rounded on its way
    // through T; n = 4 gives at least 12 where 11 are required.
    lwork = std::max<blas_int>(static_cast<blas_int>(query), 3 * n);
    std::vector<T> work(static_cast<std::size_t>(lwork));
    if constexpr (std::is_same_v<T, double>)
        la::raw::dsyev_(&jobz, &uplo, &n, a.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
    else
        la::raw::ssyev_(&jobz, &uplo, &n, a.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
    // A positive INFO here means the iteration did not converge.
    if (info != 0) driver_failed(name, info);
}

// Overwrites a with its LU factors and b with the solution, one column per right-hand side. The
// negative codes give the position of the offending argument: -1 for a not square, -2 for b with a
// different row count.
template <class T>
void la_gesv(Mat<T>& a, Mat<T>& b) {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
    const char* name = "LA_GESV";
    if (a.rows() != a.cols()) driver_failed(name, -1);
    const blas_int n = as_blas(a.rows(), name);
    if (b.rows() != n) driver_failed(name, -2);
    const blas_int nrhs = as_blas(b.cols(), name);
    if (n == 0) return;
    detail::SerialBelow serial(n);
    std::vector<blas_int> ipiv(static_cast<std::size_t>(n));
    blas_int info;
    if constexpr (std::is_same_v<T, double>)
        info = la::dgesv(n, nrhs, a.data(), n, ipiv.data(), b.data(), n);
    else
        info = la::sgesv(n, nrhs, a.data(), n, ipiv.data(), b.data(), n);
    // A positive INFO marks an exactly zero pivot. A singular matrix therefore ends the run here,
    // whereas the semidefinite Cholesky solves drop such a row and go on.
    if (info != 0) driver_failed(name, info);
}

template void la_syev<float>(Mat<float>&, Vec<float>&);
template void la_syev<double>(Mat<double>&, Vec<double>&);
template void la_gesv<float>(Mat<float>&, Mat<float>&);
template void la_gesv<double>(Mat<double>&, Mat<double>&);

}  // namespace drv

namespace {

template <class U, class T>
Mat<U> convert(const Mat<T>& a) {
    Mat<U> r(a.rows(), a.cols());
    std::transform(a.vec().begin(), a.vec().end(), r.vec().begin(), [](T v) { return static_cast<U>(v); });
    return r;
}

// A^-1 in double: the coefficient matrix a is overwritten by its LU factors.
Mat<r8> inverse_double(Mat<r8>& a) {
    // Solves A X = I, so b enters as the identity and leaves as the inverse.
    Mat<r8> b = identity<r8>(a.rows());
    drv::la_gesv(a, b);
    return b;
}

}  // namespace

template <class T>
Mat<T> inverse_fn(const Mat<T>& a) {
    Mat<r8> w = convert<r8>(a);
    return convert<T>(inverse_double(w));
}

template <class T>
void inverse_sub(Mat<T>& a) {
    // A double matrix is factored in its own storage, without a working copy, and then takes over
    // the elements of the result. Other types go through a double copy and are rounded once at the
    // end.
    if constexpr (std::is_same_v<T, r8>) {
        Mat<r8> b = inverse_double(a);
        a.vec() = std::move(b.vec());
    } else {
        Mat<r8> w = convert<r8>(a);
        a = convert<T>(inverse_double(w));
    }
}

// Computes in double for either T and rounds only the solution. The length of b must equal the
// order of a exactly; a longer b is refused by la_gesv with INFO = -2.
template <class T>
Vec<T> lu_solve_fn(const Mat<T>& a, const Vec<T>& b) {
    Mat<r8> w = convert<r8>(a);
    Mat<r8> rhs(b.size(), 1);
    std::transform(b.begin(), b.end(), rhs.vec().begin(), [](T v) { return static_cast<r8>(v); });
    drv::la_gesv(w, rhs);
    Vec<T> x(rhs.rows());
    std::transform(rhs.vec().begin(), rhs.vec().end(), x.begin(), [](r8 v) { return static_cast<T>(v); });
    return x;
}

template <class T>
void lu_solve_sub(const Mat<T>& a, const Vec<T>& b, Vec<T>& x) {
    // The result is complete before x is assigned, so x may be the same vector as b.
    x = lu_solve_fn(a, b);
}

#define KX_DENSE_LU_INSTANTIATE(T)                                 \
    template Mat<T> inverse_fn<T>(const Mat<T>&);                  \
    template void inverse_sub<T>(Mat<T>&);                         \
    template Vec<T> lu_solve_fn<T>(const Mat<T>&, const Vec<T>&);  \
    template void lu_solve_sub<T>(const Mat<T>&, const Vec<T>&, Vec<T>&);
KX_DENSE_LU_INSTANTIATE(float)
KX_DENSE_LU_INSTANTIATE(double)
#undef KX_DENSE_LU_INSTANTIATE

}  // namespace kx::dense
