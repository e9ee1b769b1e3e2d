// DORVIK option 40: numeric factorization into the structure of option 20.
//
// The permuted matrix is brought into column form, its values placed on the factor
// structure, and a left-looking Cholesky factor computed column by column: every finished
// column waits in the list of the next row it must update, so column j is formed from the
// columns in its list and one dense accumulator.  The factor is then stored as inverse
// pivots 1/d_j and the negated unit lower factor.
#include <cmath>

#include "sparse/detail/driver.hpp"
#include "util/sort_mat.hpp"

namespace kx::dorvik::detail {
namespace {

// Permuted strict lower triangle by columns (a_col_ptr at X1, rows at X2, values at X3);
// the diagonal goes to inv_pivots.  Duplicates of a position add up.
void input_matrix(Ctx& c, i8 X1, i8 X2, i8 X3, i8 X4) {
    const i4 n = c.n;
    for (i4 j = 1; j <= n; ++j) {
        c.w.i(X4 + j - 1) = 0;
        c.ipiv(j) = 0.0;  // a missing diagonal counts as 0
    }
    auto pass = [&](bool store) {
        for (i4 i = 1; i <= n; ++i)
            for (i4 k = c.IA(i); k < c.IA(i + 1); ++k) {
                const i4 col = c.JA(k);
                if (col < 1 || col > n) continue;
                const i4 I = c.inv_perm(i), C = c.inv_perm(col);
                if (I == C) {
                    if (!store) c.ipiv(I) += c.AV(k);
                    continue;
                }
                const i4 lo = I < C ? I : C, hi = I < C ? C : I;
                if (store) {
                    const i8 pos = c.w.i(X1 + lo - 1) + c.w.i(X4 + lo - 1);
                    c.w.i(X2 + pos - 1) = hi;
                    c.w.d(X3 + 2 * (pos - 1)) = c.AV(k);
                }
                ++c.w.i(X4 + lo - 1);
            }
    };
    pass(false);
    c.w.i(X1) = 1;
    for (i4 j = 1; j <= n; ++j) {
        c.w.i(X1 + j) = c.w.i(X1 + j - 1) + c.w.i(X4 + j - 1);
        c.w.i(X4 + j - 1) = 0;
    }
    pass(true);
}

// Places the column values on the factor positions; fill positions receive 0.
void scatter_values(Ctx& c, i8 X1, i8 X2, i8 X3, i8 X4) {
    const i4 n = c.n;
    r8a* buf = c.w.dp(X4);
    for (i4 j = 0; j < n; ++j) buf[j] = 0.0;
    for (i4 j = 1; j <= n; ++j) {
        const i4 b = c.w.i(X1 + j - 1), e = c.w.i(X1 + j);
        for (i4 k = b; k < e; ++k) buf[c.w.i(X2 + k - 1) - 1] += c.w.d(X3 + 2 * (k - 1));
        const i4 p0 = c.col_ptr(j), p1 = c.col_ptr(j + 1);
        const i4a* rows = c.w.ip(c.L.subs + c.sub_ptr(j) - 1) - p0;
        for (i4 p = p0; p < p1; ++p) {
            const i4 r = rows[p];
            c.fv(p) = buf[r - 1];
            buf[r - 1] = 0.0;
        }
        for (i4 k = b; k < e; ++k) buf[c.w.i(X2 + k - 1) - 1] = 0.0;  // entries off the structure
    }
}

// Left-looking Cholesky with waiting lists; returns the number of accepted pivots.
i4 cholesky(Ctx& c, i8 wait, i8 nextp, i8 acc) {
    const i4 n = c.n;
    i4a* wait_next = c.w.ip(wait);
    i4a* next_pos = c.w.ip(nextp);
    r8a* accum = c.w.dp(acc);
    r8a* fv = c.w.dp(c.L.Q);  // fv[p-1] = factor_values(p)
    r8a* ipiv = c.w.dp(c.L.P);
    const i4a* cp = c.w.ip(c.L.col_ptr);
    const i4a* sp = c.w.ip(c.L.sub_ptr);
    const i4a* subs = c.w.ip(c.L.subs);
    auto row = [&](i4 j, i4 p) { return subs[sp[j - 1] + (p - cp[j - 1]) - 1]; };
    for (i4 j = 0; j < n; ++j) {
        wait_next[j] = 0;
        accum[j] = 0.0;
    }
    i4 count = 0;
    for (i4 j = 1; j <= n; ++j) {
        r8 sum = 0.0;
        i4 k = wait_next[j - 1];
        while (k != 0) {
            const i4 knext = wait_next[k - 1];
            const i4 f = next_pos[k - 1];
            const r8 v = fv[f - 1];
            const i4 last = cp[k] - 1;
            if (f < last) {
                next_pos[k - 1] = f + 1;
                const i4 r = row(k, f + 1);
                wait_next[k - 1] = wait_next[r - 1];
                wait_next[r - 1] = k;
                const i4 base = sp[k - 1] - cp[k - 1] - 1;
                for (i4 p = f + 1; p <= last; ++p) accum[subs[base + p] - 1] += fv[p - 1] * v;
            }
            sum += v * v;
            k = knext;
        }
        const r8 cdiag = ipiv[j - 1];
        r8 e = 0.0;
        const bool accept = cdiag >= diag_threshold && cdiag - sum >= cdiag * tolerance;
        if (accept) {
            const r8 s = std::sqrt(cdiag - sum);
            ipiv[j - 1] = s;
            e = 1.0 / s;
            ++count;
        } else {
            ipiv[j - 1] = 0.0;
        }
        const i4 p0 = cp[j - 1], p1 = cp[j];
        if (p1 > p0) {
            next_pos[j - 1] = p0;
            const i4 r = row(j, p0);
            wait_next[j - 1] = wait_next[r - 1];
            wait_next[r - 1] = j;
            const i4 base = sp[j - 1] - p0 - 1;
            for (i4 p = p0; p < p1; ++p) {
                const i4 q = subs[base + p];
                fv[p - 1] = accept ? (fv[p - 1] - accum[q - 1]) * e : 0.0;
                accum[q - 1] = 0.0;
            }
        }
    }
    return count;
}

// Cholesky columns to inverse pivots and the negated unit factor.  Every accepted pivot
// (positive diagonal) is converted, however small.
void to_ldl(Ctx& c) {
    for (i4 j = 1; j <= c.n; ++j) {
        const r8 s = c.ipiv(j);
        if (!(s > 0.0)) continue;
        for (i4 p = c.col_ptr(j); p < c.col_ptr(j + 1); ++p) c.fv(p) /= -s;
        c.ipiv(j) = 1.0 / (s * s);
    }
}

}  // namespace

void opt_numeric(Ctx& c) {
    const i8 n = c.n, M = c.M, E = c.L.E;
    const i8 X1 = E, X2 = X1 + n + 1, X3 = Layout::odd(X2 + M), X4 = Layout::odd(X3 + 2 * M);
    if (X4 + 2 * n > INT_MAX) {
        c.flag = 401;
        c.skip_total = true;
        return;
    }
    if (!c.check_memory(X4 + 2 * n)) return;
    const r4 t0 = cpu_seconds();
    input_matrix(c, X1, X2, X3, X4);
    scatter_values(c, X1, X2, X3, X4);
    const i8 acc = Layout::odd(E + 2 * n);
    if (!c.check_memory(acc + 2 * n)) return;
    c.rank = cholesky(c, E, E + n, acc);
    to_ldl(c);
    c.st.addd(W_TNUM, static_cast<r8>(cpu_seconds() - t0));
    c.st.addd(W_NFACT, 1.0);
}

}  // namespace kx::dorvik::detail
