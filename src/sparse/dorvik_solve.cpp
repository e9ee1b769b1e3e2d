// DORVIK options 50 (solve), 90-93 (C^-T x), 95-98 (C^-1 x), 100 (C x) and 115-118
// (C^-1 on a block), with C = L D^(1/2).  Each works on the permuted vector in a buffer
// behind the end of the factor.
#include <cmath>
#include <vector>

#include "sparse/detail/driver.hpp"
#include "util/fio.hpp"
#include "util/sort_mat.hpp"

namespace kx::dorvik::detail {
namespace {

// buffer(inv_perm(i)) = x(i), or a plain copy, in rows of k values.
void pre_move(Ctx& c, r8a* buf, const r8* x, i8 k, bool perm) {
    // Row i of x goes to buffer row inv_perm(i), whose k values sit side by side from (to - 1) *
    // k; with k = 3, row 4 starts at index 9. Rows are written out of order, so x and the buffer
    // must not overlap.
    for (i4 i = 1; i <= c.n; ++i) {
        const i8 to = perm ? c.inv_perm(i) : i;
        for (i8 r = 0; r < k; ++r) buf[(to - 1) * k + r] = x[(i - 1) * k + r];
    }
}
// x(perm(j)) = buffer(j), or a plain copy, in rows of k values.
void post_move(Ctx& c, const r8a* buf, r8* x, i8 k, bool perm) {
    for (i4 j = 1; j <= c.n; ++j) {
        const i8 to = perm ? c.perm(j) : j;
        for (i8 r = 0; r < k; ++r) x[(to - 1) * k + r] = buf[(j - 1) * k + r];
    }
}

// View of the factor through raw pointers into the work vector. Column numbers, positions and rows
// count from 1, hence the - 1 at the accesses. The values are off-diagonal entries of L with the
// sign reversed, so eliminations add them; ipiv holds reciprocal pivots, 0 for a rejected one.
struct Factor {
    const r8a* fv;
    const r8a* ipiv;
    const i4a* cp;
    const i4a* sp;
    const i4a* subs;
    explicit Factor(const Ctx& c)
        : fv(c.w.dp(c.L.Q)), ipiv(c.w.dp(c.L.P)), cp(c.w.ip(c.L.col_ptr)), sp(c.w.ip(c.L.sub_ptr)),
          subs(c.w.ip(c.L.subs)) {}
    // Positions of column j run from begin(j) up to, not including, end(j); an empty column has
    // both equal.
    i4 begin(i4 j) const { return cp[j - 1]; }
    i4 end(i4 j) const { return cp[j]; }
    // subscript array shifted so that rows(j)[p] is the row of factor position p
    const i4a* rows(i4 j) const { return subs + (sp[j - 1] - cp[j - 1] - 1); }
    r8 value(i4 p) const { return fv[p - 1]; }
    /// Sum over the stored positions of column j of value * w(row).
    r8 dot(i4 j, const r8a* w) const {
        r8 s = 0.0;
        // If column j starts at factor position 4 and subscript position 2, rows(j) is subs - 3,
        // so r[4] is subs[1], the second subscript.
        const i4a* r = rows(j);
        for (i4 p = begin(j); p < end(j); ++p) s += value(p) * w[r[p] - 1];
        return s;
    }
};

// The two low bits of the offset switch the permutations off: 0 permutes both ways, 1 on input
// alone, 2 on output alone, 3 not at all. Option 91 thus leaves its result in factor order.
bool pre_of(i4 offset) { return (offset & 2) == 0; }
bool post_of(i4 offset) { return (offset & 1) == 0; }

}  // namespace

void opt_solve(Ctx& c) {
    const i8 E = c.L.E;
    // Each double takes two words of the work vector, so n values need 2n words behind E.
    if (!c.check_memory(E + 2 * static_cast<i8>(c.n))) return;
    const r4 t0 = cpu_seconds();
    r8a* w = c.w.dp(E);
    pre_move(c, w, c.x, 1, true);
    const Factor f(c);
    const i4 n = c.n;
    // Forward step with L. A column's rows lie below j, so w[j - 1] is final when it is read; the
    // order must ascend.
    for (i4 j = 1; j <= n; ++j) {
        const r8 wj = w[j - 1];
        const i4a* rows = f.rows(j);
        for (i4 p = f.begin(j); p < f.end(j); ++p) w[rows[p] - 1] += f.value(p) * wj;
    }
    for (i4 j = 1; j <= n; ++j) w[j - 1] *= f.ipiv[j - 1];
    // Backward step with L'. dot(j, w) reads rows above j in number, which are final because j
    // descends.
    for (i4 j = n; j >= 1; --j) w[j - 1] += f.dot(j, w);
    post_move(c, w, c.x, 1, true);
    c.st.addd(W_TSOLVE, static_cast<r8>(cpu_seconds() - t0));
    c.st.addd(W_NSOLVE, 1.0);
}

void opt_inv_fact_t(Ctx& c) {
    const i8 E = c.L.E;
    if (!c.check_memory(E + 2 * static_cast<i8>(c.n))) return;
    const i4 o = c.option - 90;
    r8a* w = c.w.dp(E);
    pre_move(c, w, c.x, 1, pre_of(o));
    const Factor f(c);
    // Solves D^(1/2) L' x = b in one sweep: the root of the reciprocal pivot scales the right-hand
    // side, and the sum adds unknowns already found.
    for (i4 j = c.n; j >= 1; --j) w[j - 1] = std::sqrt(f.ipiv[j - 1]) * w[j - 1] + f.dot(j, w);
    post_move(c, w, c.x, 1, post_of(o));
}

void opt_inv_fact(Ctx& c) {
    const i8 E = c.L.E;
    if (!c.check_memory(E + 2 * static_cast<i8>(c.n))) return;
    const i4 o = c.option - 95;
    r8a* w = c.w.dp(E);
    pre_move(c, w, c.x, 1, pre_of(o));
    const Factor f(c);
    for (i4 j = 1; j <= c.n; ++j) {
        const r8 v = w[j - 1];
        // A zero entry changes no other row, so a sparse right-hand side skips those columns.
        if (v == 0.0) continue;
        const r8 ip = f.ipiv[j - 1];
        if (!(ip > 0.0)) {  // rejected pivot: the equation is absent
            w[j - 1] = 0.0;
            continue;
        }
        w[j - 1] = std::sqrt(ip) * v;
        // The rows below take v as it was before scaling, since L is eliminated first and D^(1/2)
        // after it. With ip = 0.25 and v = 8, w[j - 1] becomes 4 but the updates use 8.
        const i4a* rows = f.rows(j);
        for (i4 p = f.begin(j); p < f.end(j); ++p) w[rows[p] - 1] += f.value(p) * v;
    }
    post_move(c, w, c.x, 1, post_of(o));
}

void opt_fact(Ctx& c) {
    const i8 E = c.L.E, n = c.n;
    if (!c.check_memory(E + 4 * n)) return;
    r8a* w1 = c.w.dp(E);
    // The product needs a second buffer: column j adds to rows below it, whose inputs in w1 are
    // still to be read.
    r8a* w2 = c.w.dp(E + 2 * n);
    pre_move(c, w1, c.x, 1, true);
    for (i8 j = 0; j < n; ++j) w2[j] = 0.0;
    const Factor f(c);
    for (i4 j = 1; j <= c.n; ++j) {
        const r8 ip = f.ipiv[j - 1];
        if (!(ip > 0.0)) continue;
        // Dividing by the root of the reciprocal pivot multiplies by D^(1/2): ip = 0.25 and an
        // input of 6 give s = 12. The minus below undoes the stored sign, and the last line adds
        // the unit diagonal of L.
        const r8 s = w1[j - 1] / std::sqrt(ip);
        const i4a* rows = f.rows(j);
        for (i4 p = f.begin(j); p < f.end(j); ++p) w2[rows[p] - 1] += -f.value(p) * s;
        w2[j - 1] += s;
    }
    post_move(c, w2, c.x, 1, true);
}

void opt_inv_fact_block(Ctx& c) {
    const i8 k = c.ibuf[0], first = c.ibuf[1], n = c.n, E = c.L.E;
    fio::print(static_cast<i4>(k), static_cast<i4>(first));
    if (!c.check_memory(E + 2 * k * n)) return;
    const i4 o = c.option - 115;
    fio::print(pre_of(o) ? "xperm" : "xnoperm");
    r8a* w = c.w.dp(E);
    pre_move(c, w, c.x, k, pre_of(o));
    std::vector<r8> row(static_cast<std::size_t>(k));
    const Factor f(c);
    // Elimination starts at row first, so rows before it are moved but neither scaled nor
    // eliminated; the result is C^-1 x if they are zero in the buffer. A value below 1 counts as
    // 1.
    for (i8 j = std::max<i8>(first, 1); j <= n; ++j) {
        r8a* wj = w + (j - 1) * k;
        const r8 ip = f.ipiv[j - 1];
        if (!(ip > 0.0)) {
            for (i8 r = 0; r < k; ++r) wj[r] = 0.0;
            continue;
        }
        // Keeps the unscaled row, because wj is scaled in place before the rows below are updated.
        for (i8 r = 0; r < k; ++r) row[static_cast<std::size_t>(r)] = wj[r];
        const r8 s = std::sqrt(ip);
        for (i8 r = 0; r < k; ++r) wj[r] *= s;
        const i4a* rows = f.rows(static_cast<i4>(j));
        for (i4 p = f.begin(static_cast<i4>(j)); p < f.end(static_cast<i4>(j)); ++p) {
            r8a* wr = w + (rows[p] - 1) * k;
            const r8 v = f.value(p);
            for (i8 r = 0; r < k; ++r) wr[r] += v * row[static_cast<std::size_t>(r)];
        }
    }
    if (!post_of(o)) fio::print("xnoperm");
    post_move(c, w, c.x, k, post_of(o));
}

}  // namespace kx::dorvik::detail
