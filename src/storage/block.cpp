// Square, evenly strided blocks: block element (k, l) is source element
// (i1 + (k-1) step, j1 + (l-1) step), k, l = 1..nb with nb = (i2 - i1)/step + 1.
// And the symmetric completion of a dense inverse to its sparse-inverse form.
#include <vector>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"

namespace kx::sparsem {

namespace {
// Sub-blocks are cut out of dense, hash and compressed-row matrices with one shared index mapping,
// and a dense matrix can be given the zero pattern of its opposite triangle. Each block routine
// validates its ranges here before it computes the block order, because that order divides by
// step. The sparse versions visit stored elements only and translate the selected ones to local
// indices; the source is never changed.
void check_square(std::string_view routine, i4 i1, i4 i2, i4 j1, i4 j2, i4 step, i4 n) {
    if (i2 - i1 != j2 - j1) detail::stop_list(routine, ": matrix not square");
    detail::check_block_range(routine, i1, i2, j1, j2, step, n);
}
}  // namespace

// The last index need not be hit: i1 = 2, i2 = 7, step = 2 gives nb = 5/2 + 1 = 3 and the source
// rows 2, 4, 6.
densem BLOCK_DENSEM(const densem& A, i4 i1, i4 i2, i4 j1, i4 j2, i4 step) {
    check_square("BLOCK_DENSEM", i1, i2, j1, j2, step, A.n);
    const i4 nb = detail::block_order(i1, i2, step);
    densem B;
    init_densem(B, nb);
    for (i4 l = 1; l <= nb; ++l)
        for (i4 k = 1; k <= nb; ++k) B.x(k, l) = A.x(i1 + (k - 1) * step, j1 + (l - 1) * step);
    return B;
}

sparse_hashm BLOCK_HASHM(const sparse_hashm& A, i4 i1, i4 i2, i4 j1, i4 j2, i4 step, storage_settings& st) {
    check_square("BLOCK_HASHM", i1, i2, j1, j2, step, A.n);
    const i4 nb = detail::block_order(i1, i2, step);
    sparse_hashm B;
    init_hashm(B, nb, std::nullopt, std::string_view(&A.kind, 1), st);
    for (i8 s = 1; s <= A.nel; ++s) {
        if (A.x(1, s) == 0.0) continue;
        const i4 r = static_cast<i4>(A.x(1, s));
        const i4 c = static_cast<i4>(A.x(2, s));
        // With i1 = 3 and step = 2, row 7 passes and becomes local row 4/2 + 1 = 3, while row 6
        // falls between two selected rows.
        if (r < i1 || r > i2 || (r - i1) % step != 0) continue;
        if (c < j1 || c > j2 || (c - j1) % step != 0) continue;
        add_hashm(A.x(3, s), (r - i1) / step + 1, (c - j1) / step + 1, B, st);
    }
    return B;
}

// Counts the selected elements per row, builds the row pointers, then copies. Source order within
// a row is kept, so ascending columns stay ascending. No diagonal is inserted, and a row may be
// empty.
template <class P>
ija_matrix<P> BLOCK_IJA(const ija_matrix<P>& A, i4 i1, i4 i2, i4 j1, i4 j2, i4 step) {
    check_square("BLOCK_IJA", i1, i2, j1, j2, step, A.n);
    const i4 nb = detail::block_order(i1, i2, step);
    auto selected = [&](i4 c) { return c >= j1 && c <= j2 && (c - j1) % step == 0; };
    std::vector<i8> count(static_cast<std::size_t>(nb) + 1, 0);
    for (i4 k = 1; k <= nb; ++k) {
        const i4 r = i1 + (k - 1) * step;
        for (P p = A.ia(r); p < A.ia(r + 1); ++p)
            if (selected(A.ja(p))) ++count[k];
    }
    i8 nel = 0;
    for (i4 k = 1; k <= nb; ++k) nel += count[k];
    ija_matrix<P> B;
    B.n = nb;
    // Fits P: each source row is used at most once, so the block cannot hold more elements than A.
    B.nel = static_cast<P>(nel);
    B.ia.resize(static_cast<i8>(nb) + 1);
    B.ja.resize(nel);
    B.a.resize(nel);
    B.ia(1) = 1;
    for (i4 k = 1; k <= nb; ++k) B.ia(k + 1) = B.ia(k) + static_cast<P>(count[k]);
    for (i4 k = 1; k <= nb; ++k) {
        const i4 r = i1 + (k - 1) * step;
        P q = B.ia(k);
        for (P p = A.ia(r); p < A.ia(r + 1); ++p) {
            if (!selected(A.ja(p))) continue;
            B.ja(q) = (A.ja(p) - j1) / step + 1;
            B.a(q) = A.a(p);
            ++q;
        }
    }
    return B;
}

template ija_matrix<i4> BLOCK_IJA<i4>(const ija_matrix<i4>&, i4, i4, i4, i4, i4);
template ija_matrix<i8> BLOCK_IJA<i8>(const ija_matrix<i8>&, i4, i4, i4, i4, i4);

// The triangle named by uplo supplies the values, the opposite one the pattern. Only the first
// character counts, and it must be upper case; an empty uplo stops.
void makeitspinv(std::string_view uplo, densem& A) {
    const char u = uplo.empty() ? ' ' : uplo[0];
    if (u != 'U' && u != 'L') kx::stop(" Wrong uplo parameter makeitspinv");
    const i4 n = A.n;
    if (u == 'U') {
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = i; j <= n; ++j) {
                // Each pair is visited once, so the pattern element is tested before it is
                // overwritten. With A(1,2) = 0.7, A(2,1) = 3 makes both 0.7 and A(2,1) = 0 makes
                // both 0. A diagonal element keeps its value.
                if (A.x(j, i) == 0.0)
                    A.x(i, j) = 0.0;
                else
                    A.x(j, i) = A.x(i, j);
            }
    } else {
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = 1; j <= i; ++j) {
                // Same rule with the roles exchanged: the upper element decides, the lower one
                // gives the value.
                if (A.x(j, i) == 0.0)
                    A.x(i, j) = 0.0;
                else
                    A.x(j, i) = A.x(i, j);
            }
    }
}

}  // namespace kx::sparsem
