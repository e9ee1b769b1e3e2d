// One- and two-dimensional arrays with 1-based (or any lower-bound) indexing.
//
// Kernels in this code base keep the index ranges of their mathematics: a(i) for
// i = lb..ub and m(i,j) column-major with per-dimension lower bounds.  Storage is a
// contiguous std::vector, so data() goes straight to BLAS/LAPACK (leading dimension =
// rows()).  The offset is kept in integer arithmetic; no pointer before the array is
// ever formed.  Bounds are checked when KX_BOUNDS_CHECK is on (Debug and sanitizer
// builds).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#if !defined(NDEBUG) && !defined(KX_BOUNDS_CHECK)
#define KX_BOUNDS_CHECK 1
#endif

namespace kx {

using i4 = std::int32_t;
using i8 = std::int64_t;
using r4 = float;
using r8 = double;

#if KX_BOUNDS_CHECK
#define KX_CHECK_INDEX(cond) assert(cond)
#else
#define KX_CHECK_INDEX(cond) ((void)0)
#endif

/// Vector with indices lb..ub (default lb = 1).
template <class T>
class Vec {
public:
    using value_type = T;
    Vec() = default;
    explicit Vec(i8 n, const T& v = T{}) : d_(static_cast<std::size_t>(std::max<i8>(n, 0)), v) {}
    Vec(i8 lb, i8 ub, const T& v) : d_(static_cast<std::size_t>(std::max<i8>(ub - lb + 1, 0)), v), lb_(lb) {}
    Vec(std::initializer_list<T> il) : d_(il) {}
    static Vec bounds(i8 lb, i8 ub, const T& v = T{}) { return Vec(lb, ub, v); }
    static Vec from(std::vector<T> v, i8 lb = 1) { Vec r; r.d_ = std::move(v); r.lb_ = lb; return r; }

    T& operator()(i8 i) { KX_CHECK_INDEX(i >= lb_ && i - lb_ < size()); return d_[static_cast<std::size_t>(i - lb_)]; }
    const T& operator()(i8 i) const { KX_CHECK_INDEX(i >= lb_ && i - lb_ < size()); return d_[static_cast<std::size_t>(i - lb_)]; }
    T& operator[](i8 i) { return (*this)(i); }
    const T& operator[](i8 i) const { return (*this)(i); }

    i8 size() const { return static_cast<i8>(d_.size()); }
    bool empty() const { return d_.empty(); }
    i8 lb() const { return lb_; }
    i8 ub() const { return lb_ + size() - 1; }
    T* data() { return d_.data(); }
    const T* data() const { return d_.data(); }
    auto begin() { return d_.begin(); }
    auto end() { return d_.end(); }
    auto begin() const { return d_.begin(); }
    auto end() const { return d_.end(); }
    std::vector<T>& vec() { return d_; }
    const std::vector<T>& vec() const { return d_; }

    void resize(i8 n, const T& v = T{}) { d_.assign(static_cast<std::size_t>(std::max<i8>(n, 0)), v); lb_ = 1; }
    void resize_bounds(i8 lb, i8 ub, const T& v = T{}) { d_.assign(static_cast<std::size_t>(std::max<i8>(ub - lb + 1, 0)), v); lb_ = lb; }
    /// Keeps existing elements (by index) and sets new ones to v.
    void grow(i8 n, const T& v = T{}) { d_.resize(static_cast<std::size_t>(std::max<i8>(n, 0)), v); }
    void fill(const T& v) { std::fill(d_.begin(), d_.end(), v); }
    void clear() { d_.clear(); d_.shrink_to_fit(); lb_ = 1; }
    bool operator==(const Vec& o) const { return lb_ == o.lb_ && d_ == o.d_; }

private:
    std::vector<T> d_;
    i8 lb_ = 1;
};

/// Column-major matrix m(i,j), i = lb1..lb1+rows-1, j = lb2..lb2+cols-1 (default 1-based).
template <class T>
class Mat {
public:
    using value_type = T;
    Mat() = default;
    Mat(i8 rows, i8 cols, const T& v = T{}) { resize(rows, cols, v); }
    static Mat bounds(i8 lb1, i8 ub1, i8 lb2, i8 ub2, const T& v = T{}) {
        Mat m(ub1 - lb1 + 1, ub2 - lb2 + 1, v);
        m.lb1_ = lb1;
        m.lb2_ = lb2;
        return m;
    }

    T& operator()(i8 i, i8 j) { return d_[idx(i, j)]; }
    const T& operator()(i8 i, i8 j) const { return d_[idx(i, j)]; }

    i8 rows() const { return m_; }
    i8 cols() const { return n_; }
    i8 ld() const { return m_ > 0 ? m_ : 1; }
    i8 size() const { return static_cast<i8>(d_.size()); }
    bool empty() const { return d_.empty(); }
    i8 lb1() const { return lb1_; }
    i8 lb2() const { return lb2_; }
    i8 ub1() const { return lb1_ + m_ - 1; }
    i8 ub2() const { return lb2_ + n_ - 1; }
    T* data() { return d_.data(); }
    const T* data() const { return d_.data(); }
    /// Pointer to the first element of column j.
    T* col(i8 j) { return d_.data() + static_cast<std::size_t>((j - lb2_) * m_); }
    const T* col(i8 j) const { return d_.data() + static_cast<std::size_t>((j - lb2_) * m_); }
    std::vector<T>& vec() { return d_; }
    const std::vector<T>& vec() const { return d_; }

    void resize(i8 rows, i8 cols, const T& v = T{}) {
        m_ = std::max<i8>(rows, 0);
        n_ = std::max<i8>(cols, 0);
        lb1_ = lb2_ = 1;
        d_.assign(static_cast<std::size_t>(m_ * n_), v);
    }
    void fill(const T& v) { std::fill(d_.begin(), d_.end(), v); }
    void clear() { d_.clear(); d_.shrink_to_fit(); m_ = n_ = 0; lb1_ = lb2_ = 1; }
    bool operator==(const Mat& o) const { return m_ == o.m_ && n_ == o.n_ && lb1_ == o.lb1_ && lb2_ == o.lb2_ && d_ == o.d_; }

private:
    std::size_t idx(i8 i, i8 j) const {
        KX_CHECK_INDEX(i >= lb1_ && i - lb1_ < m_ && j >= lb2_ && j - lb2_ < n_);
        return static_cast<std::size_t>((i - lb1_) + (j - lb2_) * m_);
    }
    std::vector<T> d_;
    i8 m_ = 0, n_ = 0, lb1_ = 1, lb2_ = 1;
};

}  // namespace kx
