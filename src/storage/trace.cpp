// Traces tr(A B) of two symmetric matrices from their stored elements, and block traces
// tr(A Bb) where Bb is the strided block of B at rows i1.., columns j1.. (never built).
//
// Whole-matrix traces sum the elementwise products into lower, diag and upper parts and
// combine them: lower exactly 0 means at least one matrix is upper-stored (diag +
// 2 upper); otherwise both triangles were present (diag + lower + upper) when lower and
// upper agree to 1e-6 relative; else a warning and the plain total.
#include <cmath>
#include <vector>

#include <omp.h>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"
#include "util/threads.hpp"

namespace kx::sparsem {

namespace {

r8 combine(std::string_view warning, r8 lower, r8 diag, r8 upper, r8 total) {
    if (lower == 0.0) return diag + 2.0 * upper;
    const r8 r = relative_difference(lower, upper);
    if (r < 1.0e-6) return diag + (upper + lower);
    fio::print(warning, lower, diag, upper);
    return total;
}

inline void add_part(i4 i, i4 j, r8 p, r8& lower, r8& diag, r8& upper) {
    if (j < i)
        lower += p;
    else if (j == i)
        diag += p;
    else
        upper += p;
}

}  // namespace

r8 TRACE_DENSEM(const densem& A, const densem& B) {
    if (A.n != B.n) kx::stop(" TRACE_DENSEM: Matrices of different size");
    r8 s = 0.0;
    for (i4 j = 1; j <= A.n; ++j) {
        const r8* a = A.x.col(j);
        const r8* b = B.x.col(j);
        r8 cs = 0.0;
        for (i4 i = 0; i < A.n; ++i) cs += a[i] * b[i];
        s += cs;
    }
    return s;
}

template <class P>
r8 TRACE_IJA(const ija_matrix<P>& A, const ija_matrix<P>& B) {
    if (A.n != B.n) kx::stop(" TRACE_IJA: Matrices of different size");
    const i4 n = A.n;
    std::vector<r8> w(static_cast<std::size_t>(std::max(n, 0)) + 1, 0.0);
    auto check_col = [n](i4 c) {
        if (c < 1 || c > n) [[unlikely]]
            detail::stop_list("TRACE_IJA: column index outside the matrix:", c, "order=", n);
    };
    r8 lower = 0.0, diag = 0.0, upper = 0.0, total = 0.0;
    for (i4 i = 1; i <= n; ++i) {
        for (P p = A.ia(i); p < A.ia(i + 1); ++p) {
            check_col(A.ja(p));
            w[A.ja(p)] = A.a(p);
        }
        for (P q = B.ia(i); q < B.ia(i + 1); ++q) {
            const i4 j = B.ja(q);
            check_col(j);
            const r8 prod = w[j] * B.a(q);
            total += prod;
            add_part(i, j, prod, lower, diag, upper);
        }
        for (P p = A.ia(i); p < A.ia(i + 1); ++p) w[A.ja(p)] = 0.0;
    }
    return combine("TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= ", lower, diag, upper, total);
}

template r8 TRACE_IJA<i4>(const ija_matrix<i4>&, const ija_matrix<i4>&);
template r8 TRACE_IJA<i8>(const ija_matrix<i8>&, const ija_matrix<i8>&);

namespace {
constexpr std::string_view kNotReadySorted = " Structure sparse_hashm not ready; probably sorted";
}

r8 TRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B, const storage_settings& st) {
    if (A.kind == 'f' || B.kind == 'f') kx::stop(" TRACE_HASHM: not yet implemented for full-stored matrix");
    if (A.n != B.n) kx::stop(" TRACE_HASHM: Matrices of different size");
    const bool scan_a = A.filled < B.filled;
    const sparse_hashm& S = scan_a ? A : B;
    const sparse_hashm& L = scan_a ? B : A;
    r8 lower = 0.0, diag = 0.0, upper = 0.0, total = 0.0;
    for (i8 s = 1; s <= S.nel; ++s) {
        if (S.x(1, s) == 0.0) continue;
        const i4 r = static_cast<i4>(S.x(1, s));
        const i4 c = static_cast<i4>(S.x(2, s));
        if (L.status != 1) kx::stop(kNotReadySorted);
        detail::check_element("TRACE_HASHM", r, c, L.n);
        const r8 prod = S.x(3, s) * detail::hash_value(L, r, c, st);
        total += prod;
        add_part(r, c, prod, lower, diag, upper);
    }
    return combine("TRACE_HASHM inconsistent trace value: tr[lower,diag,upper]= ", lower, diag, upper, total);
}

namespace {

/// Readers of B at (r, c).
struct DenseRead {
    const densem& B;
    r8 operator()(i4 r, i4 c) const { return B.x(r, c); }
    i4 order() const { return B.n; }
};
template <class P>
struct IjaRead {
    const ija_matrix<P>& B;
    r8 operator()(i4 r, i4 c) const {
        for (P k = B.ia(r); k < B.ia(r + 1); ++k)
            if (B.ja(k) == c) return B.a(k);
        return 0.0;
    }
    i4 order() const { return B.n; }
};
struct HashRead {
    const sparse_hashm& B;
    const storage_settings& st;
    r8 operator()(i4 r, i4 c) const { return detail::hash_value(B, r, c, st); }
    i4 order() const { return B.n; }
};

/// The term of A's element (i, c): Bb(i, c) + Bb(c, i) off the diagonal, the second
/// read always in B's upper triangle.
template <class Read>
inline r8 block_term(const Read& read, i4 i, i4 c, i4 i1, i4 j1, i4 step) {
    const i4 R = i1 + (i - 1) * step, C = j1 + (c - 1) * step;
    const r8 first = read(R, C);
    if (c == i) return first;
    const i4 Pp = j1 + (i - 1) * step, Q = i1 + (c - 1) * step;
    return first + read(std::min(Pp, Q), std::max(Pp, Q));
}

/// Validation shared by the block traces: equal range lengths (with the routine's own
/// message), ranges inside B, step >= 1, and A of the block's order.
void check_block(std::string_view name, i4 i1, i4 i2, i4 j1, i4 j2, i4 step, i4 nB, i4 nA) {
    if (i2 - i1 != j2 - j1) detail::stop_list(name, ": ranges not equal");
    detail::check_block_range(name, i1, i2, j1, j2, step, nB);
    if (nA != detail::block_order(i1, i2, step)) detail::stop_list(name, ": Matrices of different size");
}

template <class P, class Read>
r8 traceblock(std::string_view name, const ija_matrix<P>& A, const Read& read, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
              const storage_settings& st) {
    check_block(name, i1, i2, j1, j2, step, read.order(), A.n);
    const i4 nb = A.n;
    // A's columns address B through the block formula: they must lie in 1..nb.
    for (P p = 1; p <= A.nel; ++p)
        if (A.ja(p) < 1 || A.ja(p) > nb) detail::stop_list(name, ": column index outside the block:", A.ja(p));
    if (nb <= 0) return 0.0;
    const std::vector<i4> bounds = detail::row_partition(A.ia, nb, static_cast<i8>(A.nel));
    const int nblocks = static_cast<int>(bounds.size()) - 1;
    std::vector<r8> part(static_cast<std::size_t>(nblocks), 0.0);
    const int team = threads_for(static_cast<i8>(A.nel), {st.trace_omp_threshold});
#pragma omp parallel for schedule(static) num_threads(team)
    for (int b = 0; b < nblocks; ++b) {
        r8 s = 0.0;
        for (i4 i = bounds[b]; i < bounds[b + 1]; ++i)
            for (P p = A.ia(i); p < A.ia(i + 1); ++p) s += A.a(p) * block_term(read, i, A.ja(p), i1, j1, step);
        part[b] = s;
    }
    r8 s = 0.0;
    for (r8 v : part) s += v;
    return s;
}

template <class P>
r8 traceblock_hash(std::string_view name, const ija_matrix<P>& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2,
                   i4 step, const storage_settings& st) {
    if (B.kind == 'f') kx::stop(" BLOCKTRACE_IJA_HASHM: not yet implemented for full-stored matrix");
    // Every stored element of A reads B, so a table that is not ready stops the run
    // exactly when A holds an element; tested once before the (possibly threaded) loop.
    if (A.nel > 0 && B.status != 1) {
        check_block(name, i1, i2, j1, j2, step, B.n, A.n);
        kx::stop(kNotReadySorted);
    }
    return traceblock(name, A, HashRead{B, st}, i1, i2, j1, j2, step, st);
}

}  // namespace

r8 TRACEBLOCK_IJA(const sparse_ija& A, const sparse_ija& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                  const storage_settings& st) {
    return traceblock("BLOCKTRACE_IJA", A, IjaRead<i4>{B}, i1, i2, j1, j2, step, st);
}
r8 TRACEBLOCK_IJA8(const sparse_ija8& A, const sparse_ija8& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                   const storage_settings& st) {
    return traceblock("BLOCKTRACE_IJA", A, IjaRead<i8>{B}, i1, i2, j1, j2, step, st);
}
r8 TRACEBLOCK_IJA_HASHM(const sparse_ija& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                        const storage_settings& st) {
    return traceblock_hash("BLOCKTRACE_IJA_HASHM", A, B, i1, i2, j1, j2, step, st);
}
r8 TRACEBLOCK_IJA8_HASHM(const sparse_ija8& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                         const storage_settings& st) {
    return traceblock_hash("BLOCKTRACE_IJA_HASHM", A, B, i1, i2, j1, j2, step, st);
}
// The dense members print the messages that begin "BLOCKTRACE_IJA_HASHM:", as the
// callers have always seen them.
r8 TRACEBLOCK_IJA_DENSE(const sparse_ija& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                        const storage_settings& st) {
    return traceblock("BLOCKTRACE_IJA_HASHM", A, DenseRead{B}, i1, i2, j1, j2, step, st);
}
r8 TRACEBLOCK_IJA8_DENSE(const sparse_ija8& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                         const storage_settings& st) {
    return traceblock("BLOCKTRACE_IJA_HASHM", A, DenseRead{B}, i1, i2, j1, j2, step, st);
}

r8 BLOCKTRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                    const storage_settings& st) {
    if (A.kind == 'f' || B.kind == 'f') kx::stop(" BLOCKTRACE_HASHM: not yet implemented for full-stored matrix");
    check_block("BLOCKTRACE_HASHM", i1, i2, j1, j2, step, B.n, A.n);
    const HashRead read{B, st};
    r8 s = 0.0;
    for (i8 k = 1; k <= A.nel; ++k) {
        if (A.x(1, k) == 0.0) continue;
        if (B.status != 1) kx::stop(kNotReadySorted);
        const i4 i = static_cast<i4>(A.x(1, k));
        const i4 c = static_cast<i4>(A.x(2, k));
        detail::check_element("BLOCKTRACE_HASHM", i, c, A.n);
        s += A.x(3, k) * block_term(read, i, c, i1, j1, step);
    }
    return s;
}

r8 BLOCKTRACE_DENSEM(const densem& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step) {
    check_block("BLOCKTRACE_DENSEM", i1, i2, j1, j2, step, B.n, A.n);
    const i4 nb = A.n;
    r8 s = 0.0;
    for (i4 l = 1; l <= nb; ++l) {
        r8 cs = 0.0;
        const i4 c = j1 + (l - 1) * step;
        for (i4 k = 1; k <= nb; ++k) cs += A.x(k, l) * B.x(i1 + (k - 1) * step, c);
        s += cs;
    }
    return s;
}

}  // namespace kx::sparsem
