// DORVIK options 60 and 61: elements of the inverse on the pattern of the matrix.
//
// Z = inverse in new numbering, computed from the last column to the first over the
// factor structure (stored value at (t,j) = -L(t,j)):
//   Z(r,j) = sum_t Z(r,t) * stored(t,j),   Z(j,j) = 1/d_j + sum_r stored(r,j) * Z(r,j),
// r and t running over the structure of column j.  Rejected pivots give zero rows and
// columns.
#include <algorithm>
#include <vector>

#include "sparse/detail/driver.hpp"
#include "util/sort_mat.hpp"

namespace kx::dorvik::detail {
namespace {

struct Pattern {
    const i4a* cp;
    const i4a* sp;
    const i4a* subs;
    i4 begin(i4 j) const { return cp[j - 1]; }
    i4 end(i4 j) const { return cp[j]; }
    const i4a* rows(i4 j) const { return subs + (sp[j - 1] - cp[j - 1] - 1); }
};

// Overwrites fv (factor positions) and ipiv with Z; z and s are n-double scratch.
template <class V>
void inverse_on_factor(i4 n, const Pattern& f, V* fv, V* ipiv, r8a* z, r8a* s) {
    for (i4 j = 0; j < n; ++j) z[j] = s[j] = 0.0;
    for (i4 j = n; j >= 1; --j) {
        const i4a* rj = f.rows(j);
        const i4 p0 = f.begin(j), p1 = f.end(j);
        for (i4 p = p0; p < p1; ++p) {
            const i4 r = rj[p];
            z[r - 1] = fv[p - 1];
            s[r - 1] = fv[p - 1] * ipiv[r - 1];
        }
        for (i4 p = p0; p < p1; ++p) {
            const i4 r = rj[p];
            const i4a* rr = f.rows(r);
            for (i4 q = f.begin(r); q < f.end(r); ++q) {
                const i4 t = rr[q];
                s[r - 1] += fv[q - 1] * z[t - 1];
                s[t - 1] += fv[q - 1] * z[r - 1];
            }
        }
        r8 d = ipiv[j - 1];
        for (i4 p = p0; p < p1; ++p) d += fv[p - 1] * s[rj[p] - 1];
        ipiv[j - 1] = d;
        for (i4 p = p0; p < p1; ++p) {
            const i4 r = rj[p];
            fv[p - 1] = s[r - 1];
            z[r - 1] = s[r - 1] = 0.0;
        }
    }
}

Pattern pattern_of(const Ctx& c) {
    return Pattern{c.w.ip(c.L.col_ptr), c.w.ip(c.L.sub_ptr), c.w.ip(c.L.subs)};
}

}  // namespace

void opt_inverse_inplace(Ctx& c) {
    const i8 n = c.n, E = c.L.E, M = c.M;
    const i8 V1 = E, V2 = E + 2 * n, V3 = E + 4 * n;
    if (!c.check_memory(V3 + n + M)) return;
    const r4 t0 = cpu_seconds();
    const Pattern f = pattern_of(c);
    inverse_on_factor(c.n, f, c.w.dp(c.L.Q), c.w.dp(c.L.P), c.w.dp(V1), c.w.dp(V2));
    // Z(i,c) of an entry (i,c) stands in the column of whichever of i and c comes first in
    // the elimination order.  The entries are grouped by that row through a counting sort
    // of their positions (cnt: n+1 ints, order: M ints); the caller's ia and ja stay as
    // they are.
    i4a* cnt = c.w.ip(V2);
    i4a* order = c.w.ip(V3);
    auto first = [&](i4 i, i4 col) { return c.inv_perm(col) < c.inv_perm(i) ? col : i; };
    for (i4 r = 0; r <= c.n; ++r) cnt[r] = 0;
    for (i4 i = 1; i <= c.n; ++i)
        for (i4 k = c.IA(i); k < c.IA(i + 1); ++k) ++cnt[first(i, c.JA(k))];
    for (i4 r = 1; r <= c.n; ++r) cnt[r] += cnt[r - 1];  // cnt(r-1) = entries before row r's group
    for (i4 i = 1; i <= c.n; ++i)
        for (i4 k = c.IA(i); k < c.IA(i + 1); ++k) order[cnt[first(i, c.JA(k)) - 1]++] = k;
    r8a* y = c.w.dp(V1);
    i4 g = 0;
    for (i4 d = 1; d <= c.n; ++d) {
        const i4 J = c.inv_perm(d);
        const i4a* rj = f.rows(J);
        for (i4 p = f.begin(J); p < f.end(J); ++p) y[c.perm(rj[p]) - 1] = c.fv(p);
        y[d - 1] = c.ipiv(J);
        for (; g < cnt[d - 1]; ++g) {
            const i4 k = order[g];
            i4 i = 1;  // the row of entry k
            {
                i4 lo = 1, hi = c.n;
                while (lo < hi) {
                    const i4 mid = lo + (hi - lo + 1) / 2;
                    if (c.IA(mid) <= k) lo = mid; else hi = mid - 1;
                }
                i = lo;
            }
            const i4 col = c.JA(k);
            c.a[static_cast<std::size_t>(k - 1)] = y[(col == d ? i : col) - 1];
        }
    }
    c.st.addd(W_TINV, static_cast<r8>(cpu_seconds() - t0));
    c.st.addd(W_NINV, 1.0);
}

void opt_inverse_full(Ctx& c) {
    const i8 n = c.n, E = c.L.E, F = c.st.geti(W_F);
    const i8 G1 = E, G2 = Layout::odd(G1 + F + n), G3 = Layout::odd(G2 + 2 * (F + n)), G6 = G3 + 2 * n + n + 1 + F + n;
    const i8 G8 = Layout::odd(G6 + 2 * n);
    if (!c.check_memory(G8 + 2 * n)) return;
    const r4 t0 = cpu_seconds();
    const i4 nn = c.n;
    const Pattern f = pattern_of(c);
    // Z on copies, so that the factor stays usable
    std::vector<r8> zf(static_cast<std::size_t>(F)), zd(static_cast<std::size_t>(n));
    for (i8 p = 1; p <= F; ++p) zf[static_cast<std::size_t>(p - 1)] = c.fv(p);
    for (i4 j = 1; j <= nn; ++j) zd[static_cast<std::size_t>(j - 1)] = c.ipiv(j);
    inverse_on_factor(nn, f, zf.data(), zd.data(), c.w.dp(G1), c.w.dp(G1 + 2 * n));
    // neighbours of each input row in the pattern, both triangles
    std::vector<i4> nptr(static_cast<std::size_t>(n) + 2, 0), nb;
    for (i4 i = 1; i <= nn; ++i)
        for (i4 k = c.IA(i); k < c.IA(i + 1); ++k) {
            const i4 col = c.JA(k);
            if (col != i && col >= 1 && col <= nn) {
                ++nptr[static_cast<std::size_t>(i) + 1];
                ++nptr[static_cast<std::size_t>(col) + 1];
            }
        }
    for (i4 i = 1; i <= nn + 1; ++i) nptr[static_cast<std::size_t>(i)] += nptr[static_cast<std::size_t>(i) - 1];
    nb.resize(static_cast<std::size_t>(nptr[static_cast<std::size_t>(n) + 1]));
    {
        std::vector<i4> fillp(nptr.begin(), nptr.end());
        for (i4 i = 1; i <= nn; ++i)
            for (i4 k = c.IA(i); k < c.IA(i + 1); ++k) {
                const i4 col = c.JA(k);
                if (col != i && col >= 1 && col <= nn) {
                    nb[static_cast<std::size_t>(fillp[static_cast<std::size_t>(i)]++)] = col;
                    nb[static_cast<std::size_t>(fillp[static_cast<std::size_t>(col)]++)] = i;
                }
            }
    }
    std::vector<i4> mark(static_cast<std::size_t>(n) + 1, 0);
    // kept entries: (J, position) pairs in output order; count rows
    std::vector<i8> rowcnt(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::pair<i4, i4>> kept;  // (J, factor position)
    for (i4 J = 1; J <= nn; ++J) {
        const i4 i = c.perm(J);
        ++rowcnt[static_cast<std::size_t>(i)];
        for (i4 q = nptr[static_cast<std::size_t>(i)]; q < nptr[static_cast<std::size_t>(i) + 1]; ++q)
            mark[static_cast<std::size_t>(nb[static_cast<std::size_t>(q)])] = i;
        const i4a* rj = f.rows(J);
        for (i4 p = f.end(J) - 1; p >= f.begin(J); --p) {
            const i4 col = c.perm(rj[p]);
            if (mark[static_cast<std::size_t>(col)] != i) continue;
            kept.push_back({J, p});
            ++rowcnt[static_cast<std::size_t>(i)];
            ++rowcnt[static_cast<std::size_t>(col)];
        }
    }
    i8 total = 0;
    for (i4 i = 1; i <= nn; ++i) total += rowcnt[static_cast<std::size_t>(i)];
    if (total > static_cast<i8>(c.ja.size()) || total > static_cast<i8>(c.a.size())) {
        c.flag = -3;  // the result arrays cannot hold the full pattern
        return;
    }
    std::vector<i8> at(static_cast<std::size_t>(n) + 1);
    c.ia[0] = 1;
    for (i4 i = 1; i <= nn; ++i) {
        c.ia[i] = static_cast<i4>(c.ia[i - 1] + rowcnt[static_cast<std::size_t>(i)]);
        at[static_cast<std::size_t>(i)] = c.ia[i - 1];
    }
    auto put = [&](i4 row, i4 col, r8 v) {
        const i8 k = at[static_cast<std::size_t>(row)]++;
        c.ja[static_cast<std::size_t>(k - 1)] = col;
        c.a[static_cast<std::size_t>(k - 1)] = v;
    };
    std::size_t next = 0;
    for (i4 J = 1; J <= nn; ++J) {
        const i4 i = c.perm(J);
        put(i, i, zd[static_cast<std::size_t>(J - 1)]);
        const i4a* rj = f.rows(J);
        for (; next < kept.size() && kept[next].first == J; ++next) {
            const i4 p = kept[next].second, col = c.perm(rj[p]);
            const r8 v = zf[static_cast<std::size_t>(p - 1)];
            put(i, col, v);
            put(col, i, v);
        }
    }
    c.st.addd(W_TINV, static_cast<r8>(cpu_seconds() - t0));
    c.st.addd(W_NINV, 1.0);
}

}  // namespace kx::dorvik::detail
