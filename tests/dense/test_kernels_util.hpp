// Shared helpers of the dense-kernel tests: matrix literals, reference products in
// long double, random semidefinite matrices and stop capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "util/array.hpp"
#include "util/fio.hpp"
#include "common/kx_test.hpp"
#include "util/stop.hpp"

namespace kxt {

using kx::i8;
using kx::Mat;
using kx::Vec;

/// Matrix from rows.
template <class T>
Mat<T> rows(std::initializer_list<std::initializer_list<double>> rs) {
    const i8 m = static_cast<i8>(rs.size());
    const i8 n = m ? static_cast<i8>(rs.begin()->size()) : 0;
    Mat<T> a(m, n);
    i8 i = 1;
    for (auto& r : rs) {
        i8 j = 1;
        for (double v : r) a(i, j++) = static_cast<T>(v);
        ++i;
    }
    return a;
}

template <class T>
Vec<T> vec(std::initializer_list<double> vs) {
    Vec<T> v(static_cast<i8>(vs.size()));
    i8 i = 1;
    for (double x : vs) v(i++) = static_cast<T>(x);
    return v;
}

/// a * b' (or a * b) in long double, returned as double.
template <class T, class U>
Mat<double> mul(const Mat<T>& a, const Mat<U>& b, bool bt = false) {
    const i8 m = a.rows(), k = a.cols(), n = bt ? b.rows() : b.cols();
    Mat<double> c(m, n);
    for (i8 i = 1; i <= m; ++i)
        for (i8 j = 1; j <= n; ++j) {
            long double s = 0;
            for (i8 l = 1; l <= k; ++l) s += static_cast<long double>(a(i, l)) * (bt ? b(j, l) : b(l, j));
            c(i, j) = static_cast<double>(s);
        }
    return c;
}

template <class T>
double max_abs(const Mat<T>& a) {
    double m = 0;
    for (auto v : a.vec()) m = std::max(m, std::abs(static_cast<double>(v)));
    return m;
}

template <class T, class U>
double max_diff(const Mat<T>& a, const Mat<U>& b) {
    double m = 0;
    for (i8 i = 1; i <= a.rows(); ++i)
        for (i8 j = 1; j <= a.cols(); ++j)
            m = std::max(m, std::abs(static_cast<double>(a(i, j)) - static_cast<double>(b(i, j))));
    return m;
}

/// max_i |(A x - b)_i| in long double, and the bound n * 1e-13 * (|A| |x| + 1) that
/// a backward-stable solve meets.
template <class V>
std::pair<double, double> residual_and_bound(const Mat<double>& a, const V& x, const V& b) {
    const i8 n = a.rows();
    double rmax = 0, xmax = 0;
    for (i8 i = 1; i <= n; ++i) {
        long double r = -static_cast<long double>(b(i));
        for (i8 j = 1; j <= n; ++j) r += static_cast<long double>(a(i, j)) * x(j);
        rmax = std::max(rmax, std::abs(static_cast<double>(r)));
        xmax = std::max(xmax, std::abs(static_cast<double>(x(i))));
    }
    return {rmax, 1e-13 * static_cast<double>(n) * (max_abs(a) * xmax + 1)};
}

inline unsigned test_seed() { return kx::test::test_seed("dense kernel tests"); }

/// B B' with B n x r of uniform entries in [-1,1]: symmetric, semidefinite, rank r.
inline Mat<double> random_semidefinite(i8 n, i8 r, std::mt19937& g) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat<double> b(n, r);
    for (auto& v : b.vec()) v = u(g);
    Mat<double> a(n, n);
    for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) {
            double s = 0;
            for (i8 l = 1; l <= r; ++l) s += b(i, l) * b(j, l);
            a(i, j) = s;
        }
    return a;
}

using kx::test::stop_message;

/// Expects stmt to stop with exactly the message `expected`.
#define KXT_EXPECT_STOP(stmt, expected) EXPECT_EQ(kxt::stop_message([&] { stmt; }), (expected)) << #stmt

template <class T> constexpr const char* sfx() { return sizeof(T) == 4 ? "_r4" : "_r8"; }

}  // namespace kxt
