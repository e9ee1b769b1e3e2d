// One- and two-dimensional arrays with 1-based (or any lower-bound) indexing.
//
// Kernels in this code base keep the index ranges of their mathematics: a(i) for
// i = lb..ub and m(i,j) column-major with per-dimension lower bounds.  Storage is a
// contiguous std::vector, so data() goes straight to BLAS/LAPACK (leading dimension =
// rows()).  The offset is kept in integer arithmetic; no pointer before the array is
// ever formed.  Bounds are checked when KX_BOUNDS_CHECK is on (Debug and sanitizer
// builds).
//
// VecView<T> and MatView<T> are the views over such storage (or over any raw array):
// they own nothing, copy cheaply and index like Vec/Mat.  VecView<const T> and
// MatView<const T> (aliases CVecView/CMatView) are the read-only views; a mutable view
// converts to the read-only one.  Every offset is formed in 64-bit integers.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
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

    /// Entries lb..lb+n-1 set to next(i), called once for each i in increasing order
    /// (next may keep a running state).  Each entry is written once: the storage is not
    /// cleared first, which saves a pass over fresh memory for arrays computed in full.
    template <class F>
    static Vec generate(i8 n, F&& next, i8 lb = 1) {
        Vec r;
        r.lb_ = lb;
        r.d_.reserve(static_cast<std::size_t>(std::max<i8>(n, 0)));
        for (i8 i = lb; i < lb + n; ++i) r.d_.push_back(static_cast<T>(next(i)));
        return r;
    }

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

// ---- views ------------------------------------------------------------------------------

/// Vector view: element i (i = lb..lb+n-1) at p[(i-lb)*stride].  T may be const.
/// A negative stride walks the storage backwards from p (p is then the element lb).
template <class T>
class VecView {
public:
    using value_type = std::remove_const_t<T>;
    using element_type = T;

    VecView() = default;
    /// n elements from p at the given stride; the first has index lb.
    VecView(T* p, i8 n, i8 stride = 1, i8 lb = 1) : p_(p), n_(n > 0 ? n : 0), stride_(stride), lb_(lb) {}
    VecView(Vec<value_type>& v) : p_(v.data()), n_(v.size()), lb_(v.lb()) {}  // NOLINT(implicit)
    VecView(const Vec<value_type>& v)                                          // NOLINT(implicit)
        requires std::is_const_v<T>
        : p_(v.data()), n_(v.size()), lb_(v.lb()) {}
    VecView(std::vector<value_type>& v) : p_(v.data()), n_(static_cast<i8>(v.size())) {}  // NOLINT(implicit)
    VecView(const std::vector<value_type>& v)                                            // NOLINT(implicit)
        requires std::is_const_v<T>
        : p_(v.data()), n_(static_cast<i8>(v.size())) {}
    /// Mutable view -> read-only view.
    template <class U>
        requires(std::is_const_v<T> && std::is_same_v<U, value_type>)
    VecView(const VecView<U>& o) : p_(o.data()), n_(o.size()), stride_(o.stride()), lb_(o.lb()) {}  // NOLINT(implicit)

    T& operator()(i8 i) const { KX_CHECK_INDEX(i >= lb_ && i - lb_ < n_); return p_[offset(i)]; }
    /// Distance of element i from data(), in elements.
    i8 offset(i8 i) const { return (i - lb_) * stride_; }
    T& operator[](i8 i) const { return (*this)(i); }

    i8 size() const { return n_; }
    bool empty() const { return n_ == 0; }
    i8 stride() const { return stride_; }
    i8 lb() const { return lb_; }
    i8 ub() const { return lb_ + n_ - 1; }
    /// Address of element lb.
    T* data() const { return p_; }

    /// Elements lo..hi of this view, indexed from new_lb.
    VecView sub(i8 lo, i8 hi, i8 new_lb = 1) const {
        KX_CHECK_INDEX(hi < lo || (lo >= lb_ && hi - lb_ < n_));
        return VecView(p_ + (lo - lb_) * stride_, hi - lo + 1, stride_, new_lb);
    }
    /// The same elements indexed from new_lb.
    VecView rebase(i8 new_lb) const { return VecView(p_, n_, stride_, new_lb); }

private:
    T* p_ = nullptr;
    i8 n_ = 0;
    i8 stride_ = 1;
    i8 lb_ = 1;
};

/// Matrix view: element (i,j), i = lb1..lb1+rows-1, j = lb2..lb2+cols-1, at
/// p[(i-lb1)*inc + (j-lb2)*ld].  Column-major storage has inc = 1 and ld >= rows; a
/// transposed or row-major view swaps the two steps.  T may be const.
template <class T>
class MatView {
public:
    using value_type = std::remove_const_t<T>;
    using element_type = T;

    MatView() = default;
    /// rows x cols column-major block with leading dimension ld (rows when omitted).
    MatView(T* p, i8 rows, i8 cols, i8 ld = -1, i8 lb1 = 1, i8 lb2 = 1)
        : p_(p), m_(rows > 0 ? rows : 0), n_(cols > 0 ? cols : 0), ld_(ld >= 0 ? ld : (rows > 0 ? rows : 1)), lb1_(lb1), lb2_(lb2) {}
    /// General steps: element (i,j) at p[(i-lb1)*row_step + (j-lb2)*col_step].
    static MatView strided(T* p, i8 rows, i8 cols, i8 row_step, i8 col_step, i8 lb1 = 1, i8 lb2 = 1) {
        MatView v(p, rows, cols, col_step, lb1, lb2);
        v.inc_ = row_step;
        return v;
    }
    MatView(Mat<value_type>& a) : p_(a.data()), m_(a.rows()), n_(a.cols()), ld_(a.ld()), lb1_(a.lb1()), lb2_(a.lb2()) {}  // NOLINT(implicit)
    MatView(const Mat<value_type>& a)                                                                                     // NOLINT(implicit)
        requires std::is_const_v<T>
        : p_(a.data()), m_(a.rows()), n_(a.cols()), ld_(a.ld()), lb1_(a.lb1()), lb2_(a.lb2()) {}
    /// Mutable view -> read-only view.
    template <class U>
        requires(std::is_const_v<T> && std::is_same_v<U, value_type>)
    MatView(const MatView<U>& o)  // NOLINT(implicit)
        : p_(o.data()), m_(o.rows()), n_(o.cols()), ld_(o.ld()), inc_(o.inc()), lb1_(o.lb1()), lb2_(o.lb2()) {}

    T& operator()(i8 i, i8 j) const {
        KX_CHECK_INDEX(i >= lb1_ && i - lb1_ < m_ && j >= lb2_ && j - lb2_ < n_);
        return p_[offset(i, j)];
    }
    /// Distance of element (i,j) from data(), in elements.
    i8 offset(i8 i, i8 j) const { return (i - lb1_) * inc_ + (j - lb2_) * ld_; }

    i8 rows() const { return m_; }
    i8 cols() const { return n_; }
    /// Step between columns (the leading dimension of column-major storage).
    i8 ld() const { return ld_; }
    /// Step between rows (1 for column-major storage).
    i8 inc() const { return inc_; }
    i8 lb1() const { return lb1_; }
    i8 lb2() const { return lb2_; }
    i8 ub1() const { return lb1_ + m_ - 1; }
    i8 ub2() const { return lb2_ + n_ - 1; }
    bool empty() const { return m_ == 0 || n_ == 0; }
    /// Address of element (lb1, lb2).
    T* data() const { return p_; }
    /// Address of the first element of column j.
    T* col_ptr(i8 j) const { return p_ + (j - lb2_) * ld_; }

    /// Column j / row i as a vector view indexed from lb1 / lb2.
    VecView<T> col(i8 j) const { KX_CHECK_INDEX(j >= lb2_ && j - lb2_ < n_); return VecView<T>(col_ptr(j), m_, inc_, lb1_); }
    VecView<T> row(i8 i) const { KX_CHECK_INDEX(i >= lb1_ && i - lb1_ < m_); return VecView<T>(p_ + (i - lb1_) * inc_, n_, ld_, lb2_); }
    /// Block rows i1..i2, columns j1..j2, indexed from 1.
    MatView block(i8 i1, i8 i2, i8 j1, i8 j2) const {
        MatView v = strided(p_ + (i1 - lb1_) * inc_ + (j1 - lb2_) * ld_, i2 - i1 + 1, j2 - j1 + 1, inc_, ld_);
        return v;
    }
    /// The transpose (no copy).
    MatView t() const { return strided(p_, n_, m_, ld_, inc_, lb2_, lb1_); }

private:
    T* p_ = nullptr;
    i8 m_ = 0, n_ = 0;
    i8 ld_ = 1;
    i8 inc_ = 1;
    i8 lb1_ = 1, lb2_ = 1;
};

template <class T> using CVecView = VecView<const T>;
template <class T> using CMatView = MatView<const T>;

/// Deduction helpers: as_view(x) views a Vec/Mat (read-only when x is const),
/// as_cview(x) always read-only.
template <class T> VecView<T> as_view(Vec<T>& v) { return VecView<T>(v); }
template <class T> VecView<const T> as_view(const Vec<T>& v) { return VecView<const T>(v); }
template <class T> VecView<const T> as_cview(const Vec<T>& v) { return VecView<const T>(v); }
template <class T> MatView<T> as_view(Mat<T>& a) { return MatView<T>(a); }
template <class T> MatView<const T> as_view(const Mat<T>& a) { return MatView<const T>(a); }
template <class T> MatView<const T> as_cview(const Mat<T>& a) { return MatView<const T>(a); }

}  // namespace kx
