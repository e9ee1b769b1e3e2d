// Packing, identity and diagonal helpers and the matrix printers.
#include <type_traits>

#include "dense/kernels.hpp"
#include "dense/detail/kernels.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::dense {

// Reads the diagonal and lower triangle only and stores a(r,c) at the position of (c,r), which is
// the upper triangle row by row. For n = 3, a(2,1) goes to element 2, a(3,1) to 3, a(2,2) to 4 and
// a(3,2) to 5.
template <class T>
void pack(const Mat<T>& a, Vec<T>& p) {
    const i8 n = detail::square_order(a, "pack");
    // A longer p is accepted, and its elements after the first n(n+1)/2 keep their values.
    if (p.size() < packed_size(n))
        kx::stop(fio::list_text(detail::routine_name<T>("pack") + ": packed vector too short, length", p.size(),
                                "order", n));
    auto m = detail::view(a);
    T* q = p.data();
    for (i8 r = 1; r <= n; ++r)
        for (i8 c = 1; c <= r; ++c) q[packed_pos(c, r, n) - 1] = m(r, c);
}

template <class T>
Vec<T> pack_fn(const Mat<T>& a) {
    // Sized from the row count alone; the test for a square matrix follows inside pack.
    Vec<T> p(packed_size(a.rows()));
    pack(a, p);
    return p;
}

template <class T>
Mat<T> identity(i8 n) {
    // Only the diagonal is written, so the zeros elsewhere rely on a new Mat starting out cleared.
    // diag_matrix relies on the same.
    Mat<T> r(n, n);
    for (i8 i = 1; i <= n; ++i) r(i, i) = T(1);
    return r;
}

// Takes just the order from a, namely its row count; the elements are not read.
template <class T>
Mat<T> identity(const Mat<T>& a) {
    return identity<T>(a.rows());
}

template <class T>
Vec<T> diag(const Mat<T>& a) {
    const i8 n = detail::square_order(a, "diag");
    auto m = detail::view(a);
    Vec<T> d(n);
    for (i8 i = 1; i <= n; ++i) d(i) = m(i, i);
    return d;
}

template <class T>
Mat<T> diag_matrix(const Vec<T>& v) {
    const i8 n = v.size();
    Mat<T> r(n, n);
    const T* p = v.data();
    for (i8 i = 1; i <= n; ++i) r(i, i) = p[i - 1];
    return r;
}

// Prints the leading n x n block, n being the number of rows. Columns beyond n are left out
// without notice, while fewer than n columns stop the run.
template <class T>
void print_matrix(const Mat<T>& a, std::optional<std::string_view> title, std::optional<std::string_view> fmt,
                  std::optional<int> unit) {
    // The title comes before the test for an empty matrix, so a matrix without rows still prints
    // its title.
    if (title) {
        if (unit)
            io::write_text(*unit, *title, true);
        else
            fio::print(*title);
    }
    // Both defaults take ten items per pass through the format, so a row of 12 values needs a
    // second pass.
    const std::string_view f = fmt ? *fmt : (std::is_integral_v<T> ? "(10I12/)" : "(10g12.4/)");
    const i8 n = a.rows();
    if (n < 1) return;
    if (a.cols() < n) detail::square_order(a.rows(), a.cols(), "print_matrix");
    auto m = detail::view(a);
    const int u = unit ? *unit : io::STDOUT;
    Vec<T> row(n);
    // The format is compiled once, but each row gets its own Writer and so starts again at the
    // beginning of the format.
    const auto compiled = fio::compile(f);
    for (i8 i = 1; i <= n; ++i) {
        for (i8 j = 1; j <= n; ++j) row(j) = m(i, j);
        fio::Writer w(compiled);
        for (const T& v : row) fio::detail::put_item(w, v);
        io::write_text(u, w.finish(), true);
    }
}

// Expands to the full symmetric matrix before printing. The order is the largest whose triangle
// fits the length: 7 elements give n = 3, and the seventh is not shown.
template <class T>
void print_packed(const Vec<T>& x, std::optional<std::string_view> title, std::optional<std::string_view> fmt,
                  std::optional<int> unit) {
    const i8 n = packed_order(x.size());
    Mat<T> a(n, n);
    unpack_packed(x, a);
    print_matrix(a, title, fmt, unit);
}

#define KX_DENSE_PRINT_INSTANTIATE(T)                                                                       \
    template void print_matrix<T>(const Mat<T>&, std::optional<std::string_view>, std::optional<std::string_view>, \
                                  std::optional<int>);
// The integer types get the printer alone; print_packed needs unpack_packed, which is instantiated
// for float and double.
KX_DENSE_PRINT_INSTANTIATE(i4)
KX_DENSE_PRINT_INSTANTIATE(i8)
KX_DENSE_PRINT_INSTANTIATE(float)
KX_DENSE_PRINT_INSTANTIATE(double)
#undef KX_DENSE_PRINT_INSTANTIATE

#define KX_DENSE_PACK_INSTANTIATE(T)                                                                        \
    template void pack<T>(const Mat<T>&, Vec<T>&);                                                           \
    template Vec<T> pack_fn<T>(const Mat<T>&);                                                               \
    template Mat<T> identity<T>(i8);                                                                         \
    template Mat<T> identity<T>(const Mat<T>&);                                                              \
    template Vec<T> diag<T>(const Mat<T>&);                                                                  \
    template Mat<T> diag_matrix<T>(const Vec<T>&);                                                           \
    template void print_packed<T>(const Vec<T>&, std::optional<std::string_view>, std::optional<std::string_view>, \
                                  std::optional<int>);
KX_DENSE_PACK_INSTANTIATE(float)
KX_DENSE_PACK_INSTANTIATE(double)
#undef KX_DENSE_PACK_INSTANTIATE

}  // namespace kx::dense
