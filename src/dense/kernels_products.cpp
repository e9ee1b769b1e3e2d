// Kronecker product, packed symmetric matrix-vector product, exact symmetry test, trace.
#include <algorithm>

#include "dense/kernels.hpp"
#include "dense/detail/kernels.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::dense {

// result((i-1)p + l, (k-1)q + j) = y(i,k) x(l,j): block (i,k) is y(i,k) times x.
template <class T>
Mat<T> kron(const Mat<T>& x, const Mat<T>& y) {
    const i8 p = x.rows(), q = x.cols(), r = y.rows(), s = y.cols();
    auto xm = detail::view(x);
    auto ym = detail::view(y);
    Mat<T> z(p * r, q * s);
    auto zm = detail::view(z);
    for (i8 k = 1; k <= s; ++k)
        for (i8 j = 1; j <= q; ++j)
            for (i8 i = 1; i <= r; ++i) {
                const T yik = ym(i, k);
                for (i8 l = 1; l <= p; ++l) zm((i - 1) * p + l, (k - 1) * q + j) = yik * xm(l, j);
            }
    return z;
}

// Both triangles from the stored one: for row i, y(i) += S(i,i)x(i); for j > i,
// y(j) += S(i,j)x(i) and the running sum gathers S(i,j)x(j), added to y(i) at the end.
template <class T>
Vec<T> packed_matvec(const Vec<T>& s, const Vec<T>& x) {
    const i8 n = x.size();
    if (s.size() < packed_size(n))
        kx::stop(fio::list_text(detail::routine_name<T>("packed_matvec") + ": packed matrix too short, length", s.size(),
                                "order", n));
    Vec<T> y(n);
    const T* sp = s.data();
    const T* xp = x.data();
    T* yp = y.data();
    i8 pos = 0;  // 0-based position of S(i,i)
    for (i8 i = 0; i < n; ++i) {
        yp[i] += sp[pos] * xp[i];
        T sum = T(0);
        for (i8 j = i + 1; j < n; ++j) {
            const T sij = sp[pos + (j - i)];
            yp[j] += sij * xp[i];
            sum += sij * xp[j];
        }
        yp[i] += sum;
        pos += n - i;
    }
    return y;
}

template <class T>
bool is_symmetric(const Mat<T>& a) {
    const i8 n = a.rows();
    if (a.cols() < n) detail::square_order(a, "is_symmetric");
    auto m = detail::view(a);
    for (i8 j = 1; j <= n; ++j)
        for (i8 i = 1; i <= j; ++i)
            if (!(m(i, j) == m(j, i))) return false;  // NaN compares unequal, also on the diagonal
    return true;
}

template <class T>
T trace(const Mat<T>& a) {
    auto m = detail::view(a);
    T t = T(0);
    for (i8 i = 1, k = std::min(a.rows(), a.cols()); i <= k; ++i) t += m(i, i);
    return t;
}

#define KX_DENSE_PRODUCTS_INSTANTIATE(T)                  \
    template Mat<T> kron<T>(const Mat<T>&, const Mat<T>&); \
    template Vec<T> packed_matvec<T>(const Vec<T>&, const Vec<T>&); \
    template bool is_symmetric<T>(const Mat<T>&);          \
    template T trace<T>(const Mat<T>&);
KX_DENSE_PRODUCTS_INSTANTIATE(float)
KX_DENSE_PRODUCTS_INSTANTIATE(double)
#undef KX_DENSE_PRODUCTS_INSTANTIATE

}  // namespace kx::dense
