// Bilinear and quadratic forms x'Ay.  The sparse types hold the upper triangle of a
// symmetric matrix: (r, c, v) stands for a_rr = v when r = c and a_rc = a_cr = v when
// r < c; entries with r > c are ignored.
#include <cmath>
#include <vector>

#include <omp.h>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"
#include "util/threads.hpp"

namespace kx::sparsem {

namespace {

// Lengths must match exactly; a longer vector is refused as well, unlike in the iterative solvers.
inline void check_lengths(std::string_view msg, std::span<const r8> x, std::span<const r8> y, i4 n) {
    if (static_cast<i8>(x.size()) != n || static_cast<i8>(y.size()) != n) kx::stop(msg);
}

// Sums the form over rows r1..r2-1. One stored off-diagonal entry serves both symmetric positions:
// for (1, 2, 3) with x = (1, 2) and y = (4, 5) it adds (1*5 + 4*2)*3 = 39.
template <class P>
r8 rows_form(std::span<const r8> x, const ija_matrix<P>& A, std::span<const r8> y, i4 r1, i4 r2) {
    r8 s = 0.0;
    for (i4 r = r1; r < r2; ++r) {
        const r8 xr = x[r - 1], yr = y[r - 1];
        for (P k = A.ia(r); k < A.ia(r + 1); ++k) {
            const i4 c = A.ja(k);
            const r8 v = A.a(k);
            if (c == r)
                s += xr * v * y[c - 1];
            else if (c > r)
                s += (xr * y[c - 1] + yr * x[c - 1]) * v;
        }
    }
    return s;
}

/// The form over a fixed row partition; threaded when `threaded` and the matrix holds
/// at least threshold elements.
template <class P>
r8 ija_form(std::span<const r8> x, const ija_matrix<P>& A, std::span<const r8> y, bool threaded, i4 threshold) {
    if (A.n <= 0) {
        if (threaded)
            fio::write(io::STDOUT, "(A,2I3,I10,A,L2)", "quadr_ija: OpenMP threads=", 1, omp_get_max_threads(),
                       static_cast<i8>(A.nel), " OMP=", false);
        return 0.0;
    }
    // The sum is split by row blocks and not by threads. Block sums are later added in block
    // order, so for given blocks the rounding does not depend on which thread took which block.
    const std::vector<i4> bounds = detail::row_partition(A.ia, A.n, static_cast<i8>(A.nel));
    const int nb = static_cast<int>(bounds.size()) - 1;
    std::vector<r8> part(static_cast<std::size_t>(nb), 0.0);
    int nthreads = 1;
    bool active = false;
    const int team = threaded ? threads_for(static_cast<i8>(A.nel), {threshold}) : 1;
#pragma omp parallel num_threads(team)
    {
#pragma omp master
        {
            // Written by the master thread alone and read after the region, whose closing barrier
            // makes the values visible.
            nthreads = omp_get_num_threads();
            active = omp_in_parallel() != 0;
        }
#pragma omp for schedule(static)
        // An iteration writes just its own element of part, so no lock or reduction is needed. A
        // reduction would add the parts in an unspecified order.
        for (int b = 0; b < nb; ++b) part[b] = rows_form(x, A, y, bounds[b], bounds[b + 1]);
    }
    if (threaded)
        fio::write(io::STDOUT, "(A,2I3,I10,A,L2)", "quadr_ija: OpenMP threads=", nthreads, omp_get_max_threads(),
                   static_cast<i8>(A.nel), " OMP=", active);
    r8 s = 0.0;
    for (r8 p : part) s += p;
    return s;
}

}  // namespace

// Uses all n*n elements and so does not require symmetry. Column i is read as one contiguous run,
// giving x_j * a(j, i) * y_i.
r8 QUADR_DENSEM(std::span<const r8> x, const densem& A, std::span<const r8> y) {
    check_lengths(" QUADR_DENSEM: incompatible dimensions", x, y, A.n);
    r8 s = 0.0;
    for (i4 i = 1; i <= A.n; ++i) {
        const r8* col = A.x.col(i);
        for (i4 j = 1; j <= A.n; ++j) s += x[j - 1] * col[j - 1] * y[i - 1];
    }
    return s;
}

// Visits all slots and skips free ones, so it works both before and after a solve has sorted the
// table. The order of summation differs between the two states, and the last digits may differ
// with it.
r8 QUADR_HASHM(std::span<const r8> x, const sparse_hashm& A, std::span<const r8> y) {
    // Treating the upper entries as mirrored would give a wrong value for a full matrix that is
    // not symmetric.
    if (A.kind == 'f') kx::stop(" QUADR_HASHM: not yet implemented for full-stored matrix");
    check_lengths(" QUADR_HASHM: incompatible dimensions", x, y, A.n);
    r8 s = 0.0;
    for (i8 k = 1; k <= A.nel; ++k) {
        if (A.x(1, k) == 0.0) continue;
        const i4 r = static_cast<i4>(A.x(1, k));
        const i4 c = static_cast<i4>(A.x(2, k));
        const r8 v = A.x(3, k);
        if (r == c)
            s += v * x[r - 1] * y[c - 1];
        else if (r < c)
            s += (x[r - 1] * y[c - 1] + y[r - 1] * x[c - 1]) * v;
    }
    return s;
}

namespace {
template <class P>
void check_square(const ija_matrix<P>& A, std::span<const r8> x, std::span<const r8> y) {
    // A rectangular block (m other than n) has columns the vectors do not cover.
    if (A.m != 0 && A.m != A.n) kx::stop(" QUADR_IJA: incompatible dimensions");
    check_lengths(" QUADR_IJA: incompatible dimensions", x, y, A.n);
}
}  // namespace

// Threading depends on the element count and the threshold in st; a line with the thread data is
// printed on each call.
r8 QUADR_IJA(std::span<const r8> x, const sparse_ija& A, std::span<const r8> y, const storage_settings& st) {
    check_square(A, x, y);
    return ija_form(x, A, y, true, st.quadr_omp_threshold);
}

// Computes the same form on a team of one thread and prints nothing.
r8 QUADR_IJA8(std::span<const r8> x, const sparse_ija8& A, std::span<const r8> y) {
    check_square(A, x, y);
    return ija_form(x, A, y, false, 0);
}

// Forms z = Ay first and then x'z. An entry (r, c) with c > r also updates z at c, outside its own
// row, so rows cannot simply be shared among threads here. Rounding may differ from QUADR_IJA.
r8 QUADR_IJA_PRODUCT(std::span<const r8> x, const sparse_ija& A, std::span<const r8> y) {
    check_square(A, x, y);
    std::vector<r8> z(static_cast<std::size_t>(std::max(A.n, 0)), 0.0);
    for (i4 r = 1; r <= A.n; ++r) {
        for (i4 k = A.ia(r); k < A.ia(r + 1); ++k) {
            const i4 c = A.ja(k);
            const r8 v = A.a(k);
            if (c == r) {
                z[r - 1] += v * y[c - 1];
            } else if (c > r) {
                z[r - 1] += y[c - 1] * v;
                z[c - 1] += y[r - 1] * v;
            }
        }
    }
    r8 s = 0.0;
    for (i4 i = 0; i < A.n; ++i) s += x[i] * z[i];
    return s;
}

// Scales by the larger magnitude, so the order of the arguments does not matter: 2 and 2.5 give
// 0.5/2.5 = 0.2. Two zeros give 0 in place of a division by zero.
r8 relative_difference(r8 a, r8 b) {
    const r8 m = std::max(std::abs(a), std::abs(b));
    return m == 0.0 ? 0.0 : std::abs(a - b) / m;
}

}  // namespace kx::sparsem
