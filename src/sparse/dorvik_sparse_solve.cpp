// DORVIK options 51 and 52: solves for a few unknowns from a sparse right-hand side along
// the paths of the elimination tree.
#include <algorithm>

#include "sparse/detail/driver.hpp"
#include "util/sort_mat.hpp"

namespace kx::dorvik::detail {
namespace {

struct Spots {
    i8 S1, S2, S3, S4;
};
Spots spots(const Ctx& c) {
    const i8 E = c.L.E, n = c.n;
    return {E, E + n, E + 2 * n, E + 4 * n};
}

// First-stage check: the lists up to S4+2d+1, with 200 words of margin.  The size
// reported is the one checked, so that a caller who grows to it is not refused again.
bool check_lists(Ctx& c, const Spots& s, i8 d) { return c.check_memory(s.S4 + 2 * d + 201); }

}  // namespace

// Collects the nodes reached from the start nodes towards the root, cut into one segment
// per start node; marks are clear again on return.  Returns the path length.
i4 collect_paths(i4 count, const i4a* start, const i4a* parent, i4a* marks, i4a* path, i4a* ptr) {
    i4 next = 1;
    for (i4 j = 1; j <= count; ++j) {
        ptr[j - 1] = next;
        i4 v = start[j - 1];
        while (v != 0 && marks[v - 1] == 0) {
            marks[v - 1] = 1;
            path[next - 1] = v;
            ++next;
            v = parent[v - 1];
        }
    }
    ptr[count] = next;
    for (i4 k = 1; k < next; ++k) marks[path[k - 1] - 1] = 0;
    return next - 1;
}

void opt_sparse_setup(Ctx& c) {
    const Spots s = spots(c);
    if (!check_lists(c, s, c.n_rhs_nz)) return;
    i4a* parent = c.w.ip(s.S1);
    i4a* marks = c.w.ip(s.S2);
    r8a* w = c.w.dp(s.S3);
    for (i4 j = 1; j <= c.n; ++j) {
        marks[j - 1] = 0;
        w[j - 1] = 0.0;
        parent[j - 1] = c.col_ptr(j + 1) > c.col_ptr(j) ? c.row_of(j, c.col_ptr(j)) : 0;
    }
}

void opt_sparse_solve(Ctx& c) {
    const Spots s = spots(c);
    const i8 d = c.n_rhs_nz, e = c.n_sol_req, n = c.n;
    if (!check_lists(c, s, d)) return;
    const r4 t0 = cpu_seconds();
    const i4a* parent = c.w.ip(s.S1);
    i4a* marks = c.w.ip(s.S2);
    r8a* w = c.w.dp(s.S3);
    i4a* rhs_ptr = c.w.ip(s.S4);
    i4a* rhs_new = c.w.ip(s.S4 + d + 1);
    const i8 T = s.S4 + 2 * d + 1;
    for (i8 k = 0; k < d; ++k) rhs_new[k] = c.inv_perm(c.ibuf[k]);
    // the path is written only where the work vector has room for a whole one
    auto room = [&](i8 end) {
        if (end <= c.work_size) return true;
        c.work_needed = static_cast<i4>(std::min<i8>(end, INT_MAX));
        c.flag = 5201;
        c.skip_total = true;
        return false;
    };
    if (!room(T + n - 1)) return;
    i4a* fpath = c.w.ip(T);
    const i4 flen = collect_paths(static_cast<i4>(d), rhs_new, parent, marks, fpath, rhs_ptr);
    c.st.addd(W_SUMFPATH, flen);

    // forward over the segments from the last, backward over the segments from the first
    auto kernel = [&](const i4a* fp, const i4a* fptr, i4 fcount, const i4a* bp, const i4a* bptr, i4 bcount) {
        for (i4 sgm = fcount; sgm >= 1; --sgm) {
            for (i4 q = fptr[sgm - 1]; q < fptr[sgm]; ++q) {
                const i4 j = fp[q - 1];
                const r8 wj = w[j - 1];
                for (i4 p = c.col_ptr(j); p < c.col_ptr(j + 1); ++p) w[c.row_of(j, p) - 1] += c.fv(p) * wj;
            }
            for (i4 q = fptr[sgm - 1]; q < fptr[sgm]; ++q) w[fp[q - 1] - 1] *= c.ipiv(fp[q - 1]);
        }
        for (i4 sgm = 1; sgm <= bcount; ++sgm)
            for (i4 q = bptr[sgm] - 1; q >= bptr[sgm - 1]; --q) {
                const i4 j = bp[q - 1];
                r8 sum = w[j - 1];
                for (i4 p = c.col_ptr(j); p < c.col_ptr(j + 1); ++p) sum += c.fv(p) * w[c.row_of(j, p) - 1];
                w[j - 1] = sum;
            }
    };
    const i4a* wlist = reinterpret_cast<const i4a*>(c.wbuf);
    if (c.same_list != 1) {
        const i8 U = T + flen;
        i4a* sol_ptr = c.w.ip(U);
        i4a* sol_new = c.w.ip(U + e + 1);
        if (!room(U + 2 * e + n)) return;
        for (i8 k = 0; k < e; ++k) sol_new[k] = c.inv_perm(wlist[k]);
        i4a* bpath = c.w.ip(U + 2 * e + 1);
        const i4 blen = collect_paths(static_cast<i4>(e), sol_new, parent, marks, bpath, sol_ptr);
        if (!c.check_memory(U + 2 * e + blen)) return;
        for (i4 q = 0; q < blen; ++q) w[bpath[q] - 1] = 0.0;
        for (i4 q = 0; q < flen; ++q) w[fpath[q] - 1] = 0.0;
        for (i8 k = 0; k < d; ++k) w[rhs_new[k] - 1] = c.rhs_values[k];
        kernel(fpath, rhs_ptr, static_cast<i4>(d), bpath, sol_ptr, static_cast<i4>(e));
        for (i8 k = 0; k < e; ++k) c.x[k] = w[sol_new[k] - 1];
        c.st.addd(W_SUMBPATH, blen);
        c.st.maxd(W_MAXPATH, blen);
    } else {
        if (!c.check_memory(T + flen - 1)) return;
        for (i4 q = 0; q < flen; ++q) w[fpath[q] - 1] = 0.0;
        for (i8 k = 0; k < d; ++k) w[rhs_new[k] - 1] = c.rhs_values[k];
        kernel(fpath, rhs_ptr, static_cast<i4>(d), fpath, rhs_ptr, static_cast<i4>(d));
        for (i8 k = 0; k < d; ++k) c.x[k] = w[rhs_new[k] - 1];
        c.st.addd(W_SUMBPATH, flen);
        c.st.maxd(W_MAXPATH, flen);
    }
    c.st.addd(W_NSPSOLVE, 1.0);
    c.st.addd(W_TSPSOLVE, static_cast<r8>(cpu_seconds() - t0));
    c.st.maxd(W_MAXRHS, static_cast<r8>(d));
    c.st.addd(W_SUMRHS, static_cast<r8>(d));
    c.st.maxd(W_MAXPATH, static_cast<r8>(e));
    c.st.addd(W_SUMSOL, static_cast<r8>(e));
}

}  // namespace kx::dorvik::detail
