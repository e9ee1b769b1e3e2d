// Element access of the dense, packed and compressed-row types, and the expansions of
// every storage type to a dense matrix.
#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"

namespace kx::sparsem {

namespace {
// Single elements are read or changed after an index check, and whole matrices are expanded to
// dense form or packed from it. Packed storage keeps the upper triangle row by row in one vector;
// packed_pos alone fixes that order, so the element routines and both dense/packed conversions
// depend on it. Each conversion sizes its target first and then fills it from the stored elements.
constexpr std::string_view kUpperOnly = "Warning !!! this is an upper-triangular matrix";

inline i8 packed_pos(i4 i, i4 j, i4 n) {
    // (i-1)n - i(i-1)/2 + j for i <= j, in 64 bits.
    const i8 ii = i;
    // With n = 4, (2, 3) gives 4 - 1 + 3 = 6: row 1 takes positions 1..4 and (2, 2) position 5. At
    // n = 50000 the product alone reaches about 2.5e9, beyond 32 bits.
    return (ii - 1) * n - ii * (ii - 1) / 2 + j;
}

// An element below the diagonal stops the run; it is not mirrored as in index_dense_symm.
inline void check_upper(std::string_view routine, i4 i, i4 j, i4 n) {
    detail::check_element(routine, i, j, n);
    if (j < i) [[unlikely]]
        kx::stop(kUpperOnly);
}
}  // namespace

void add_densem(r8 value, i4 i, i4 j, densem& A) {
    detail::check_element("add_densem", i, j, A.n);
    A.x(i, j) += value;
}
void set_densem(r8 value, i4 i, i4 j, densem& A) {
    detail::check_element("set_densem", i, j, A.n);
    A.x(i, j) = value;
}
r8 get_densem(i4 i, i4 j, const densem& A) {
    detail::check_element("get_densem", i, j, A.n);
    return A.x(i, j);
}

void add_dense_symm(r8 value, i4 i, i4 j, dense_symm& A) {
    check_upper("add_dense_symm", i, j, A.n);
    A.x(packed_pos(i, j, A.n)) += value;
}
void set_dense_symm(r8 value, i4 i, i4 j, dense_symm& A) {
    check_upper("set_dense_symm", i, j, A.n);
    A.x(packed_pos(i, j, A.n)) = value;
}
r8 get_dense_symm(i4 i, i4 j, const dense_symm& A) {
    check_upper("get_dense_symm", i, j, A.n);
    return A.x(packed_pos(i, j, A.n));
}

// Either triangle is accepted by swapping the local copies of i and j. There is no range check, so
// the caller must keep both in 1..n.
i8 index_dense_symm(i4 i, i4 j, i4 n) {
    if (j < i) std::swap(i, j);
    return packed_pos(i, j, n);
}

// Scans the row from its start because columns need not ascend. An absent element, or a column
// outside the matrix, gives 0.0.
template <class P>
r8 get_ija(i4 i, i4 j, const ija_matrix<P>& A) {
    if (i < 1 || i > A.n) [[unlikely]]
        detail::stop_list("get_ija: row outside the matrix: row=", i, " rows=", A.n);
    for (P k = A.ia(i); k < A.ia(i + 1); ++k)
        if (A.ja(k) == j) return A.a(k);
    return 0.0;
}

void dense_symm_to_densem(densem& D, const dense_symm& S) {
    init_densem(D, S.n);
    for (i4 j = 1; j <= S.n; ++j)
        for (i4 i = 1; i <= S.n; ++i) D.x(i, j) = S.x(index_dense_symm(i, j, S.n));
}

void hashm_to_densem(densem& D, const sparse_hashm& H) {
    init_densem(D, H.n);
    for (i8 s = 1; s <= H.nel; ++s) {
        if (!(H.x(1, s) != 0.0)) continue;  // a NaN row word counts as occupied
        const i4 r = static_cast<i4>(H.x(1, s));
        const i4 c = static_cast<i4>(H.x(2, s));
        detail::check_element("hashm_to_densem", r, c, H.n);
        const r8 v = H.x(3, s);
        D.x(r, c) += v;
        // Upper storage holds each off-diagonal pair once, so its mirror is added here; other
        // kinds are copied as stored.
        if (r != c && H.kind == 'u') D.x(c, r) += v;
    }
}

template <class P>
void ija_to_densem(densem& D, const ija_matrix<P>& A) {
    init_densem(D, A.n);
    for (i4 i = 1; i <= A.n; ++i) {
        for (P k = A.ia(i); k < A.ia(i + 1); ++k) {
            const i4 j = A.ja(k);
            // Skipping the lower part makes upper and full forms expand alike; otherwise a pair
            // stored twice would be added twice.
            if (j < i) continue;
            detail::check_element("ija_to_densem", i, j, A.n);
            D.x(i, j) += A.a(k);
            if (j != i) D.x(j, i) += A.a(k);
        }
    }
}

// Reads only the upper triangle of D, so a differing lower triangle is ignored.
void densem_to_dense_symm(dense_symm& S, const densem& D) {
    init_dense_symm(S, D.n);
    for (i4 i = 1; i <= D.n; ++i)
        for (i4 j = i; j <= D.n; ++j) S.x(packed_pos(i, j, D.n)) = D.x(i, j);
}

template r8 get_ija<i4>(i4, i4, const ija_matrix<i4>&);
template r8 get_ija<i8>(i4, i4, const ija_matrix<i8>&);
template void ija_to_densem<i4>(densem&, const ija_matrix<i4>&);
template void ija_to_densem<i8>(densem&, const ija_matrix<i8>&);

}  // namespace kx::sparsem
