// Inbreeding by Colleau's indirect method: one column of A per sire, half its entry at each
// mate being the inbreeding of their progeny.  The modified form works on the parents
// only (reduced index); the metafounder form runs full passes with Gamma.
#include <algorithm>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"

namespace kx::ped {

// Computes inbreeding from columns of the relationship matrix A, one per sire, in two variants:
// one on a reduced list of parents and one on all codes with metafounders. Both rely on parents
// having smaller codes than their progeny and take sires in ascending order, so the coefficients
// that a column needs are final when it is built. A column comes from a backward pass to the
// ancestors, a scaling by the Mendelian variances and a forward pass to the descendants.
void inbreeding_solver_colleau_modified(i4 n, const PedArray& ped, InbVec& F, i4& status) {
    n = std::max(n, 0);
    status = 0;
    // Reduced indices of the parents, in order of first occurrence (sire before dam).
    Vec<i4> idx = Vec<i4>::bounds(0, n, 0);
    std::vector<i4> rs(1, 0), rd(1, 0), last(1, 0), code(1, 0);
    auto give = [&](i4 p) {
        if (p <= 0 || idx(p) != 0) return;
        idx(p) = static_cast<i4>(code.size());
        code.push_back(p);
        // The parents of p were registered when p itself was visited as an animal, so their
        // indices exist and are smaller than that of p.
        rs.push_back(ped(1, p) > 0 ? idx(ped(1, p)) : 0);
        rd.push_back(ped(2, p) > 0 ? idx(ped(2, p)) : 0);
        last.push_back(idx(p));
    };
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = ped(1, i), d = ped(2, i);
        give(s);
        give(d);
        // The highest-numbered mate of a sire bounds how far its forward pass must run.
        if (s > 0) last[idx(s)] = std::max(last[idx(s)], d > 0 ? idx(d) : 0);
    }
    const i4 np = static_cast<i4>(code.size()) - 1;
    Vec<i4> keys(n), comp(n);
    for (i4 i = 1; i <= n; ++i) {
        keys(i) = std::max(ped(1, i), 0);
        comp(i) = i;
    }
    // Sorting by sire brings the progeny of one sire together, so each column is built once.
    sort_keys_with_companion(1, n, keys, comp);
    std::vector<r8> D(static_cast<size_t>(np) + 1, 0.0), x(static_cast<size_t>(np) + 1, 0.0);
    // Lets one formula cover unknown parents: with non-inbred parents D is 0.5 for two known, 0.75
    // for one and 1.0 for none.
    F(0) = -1.0;
    i4 v = 1;
    i4 w = 1;
    while (w <= n) {
        const i4 a = comp(w);
        const i4 S = keys(w);
        if (S == 0) {
            F(a) = 0.0;
            ++w;
            continue;
        }
        const i4 k = idx(S);
        x[k] = 1.0;
        if (S >= v) {
            // Extends D only over codes not covered by earlier sires; the parents of j lie below
            // S, so their F is already known.
            for (i4 j = v; j <= S; ++j)
                if (idx(j) != 0) D[idx(j)] = 0.5 - (F(std::max(ped(1, j), 0)) + F(std::max(ped(2, j), 0))) / 4.0;
            v = S + 1;
        }
        for (i4 r = k; r >= 1; --r) {
            if (x[r] == 0.0) continue;
            if (rs[r] > 0) x[rs[r]] += x[r] / 2.0;
            if (rd[r] > 0) x[rd[r]] += x[r] / 2.0;
            x[r] *= D[r];
        }
        const i4 lk = last[k];
        for (i4 r = 1; r <= lk; ++r) x[r] += (x[rs[r]] + x[rd[r]]) / 2.0;  // x[0] stays 0
        while (w <= n && keys(w) == S) {
            const i4 an = comp(w);
            const i4 d = ped(2, an);
            F(an) = d > 0 ? x[idx(d)] / 2.0 : 0.0;
            ++w;
        }
        std::fill(x.begin(), x.begin() + lk + 1, 0.0);  // lk >= k: covers the backward pass too
    }
    F(0) = 0.0;
}

void inbreeding_solver_colleau_mf(i4 n, const PedArray& ped, const Vec<i4>& gen, InbVec& F, const Mat<r8>& gamma,
                                  i4& status, i4 verbosity, i4 lapthr, i4 threads) {
    const i4 N = ncols(ped);
    const i4 m = static_cast<i4>(gamma.rows());
    for (i4 i = 0; i <= N; ++i) F(i) = 0.0;
    F(0) = -1.0;
    // A metafounder's coefficient follows from its own relationship in gamma: a diagonal of 0.8
    // gives -0.2.
    for (i4 k = 1; k <= m; ++k) F(k) = gamma(k, k) - 1.0;
    std::vector<char> mark(static_cast<size_t>(N) + 1, 0);
    for (i4 i = 1; i <= N; ++i)
        if (ped(1, i) > 0) mark[ped(1, i)] = 1;
    std::vector<i4> sires;
    for (i4 c = 1; c <= N; ++c)
        if (mark[c]) sires.push_back(c);
    fio::print("number of sires: ", static_cast<i4>(sires.size()));
    // Progeny of each sire, so step h touches only them.
    std::vector<i4> first(static_cast<size_t>(N) + 2, 0), prog;
    for (i4 i = 1; i <= N; ++i)
        if (ped(1, i) > 0) ++first[ped(1, i) + 1];
    // Running sums turn the counts into offsets: the progeny of s are prog[first[s]] up to, but
    // not including, prog[first[s + 1]].
    for (i4 c = 1; c <= N + 1; ++c) first[c] += first[c - 1];
    prog.resize(first[N + 1]);
    {
        std::vector<i4> fill(first.begin(), first.end());
        for (i4 i = 1; i <= N; ++i)
            if (ped(1, i) > 0) prog[fill[ped(1, i)]++] = i;
    }
    std::vector<r8> q(static_cast<size_t>(N) + 1), z(static_cast<size_t>(N) + 1), d(static_cast<size_t>(N) + 1),
        y(static_cast<size_t>(m) + 1);
    i4 k = 0;
    for (i4 s : sires) {
        ++k;
        if (k % 1000 == 0) fio::print("in sire: ", k);
        std::fill(q.begin(), q.end(), 0.0);
        std::fill(z.begin(), z.end(), 0.0);
        q[s] = 1.0;
        for (i4 i = N; i >= 1; --i) {
            if (q[i] == 0.0) continue;
            if (ped(1, i) != 0) q[ped(1, i)] += q[i] / 2.0;
            if (ped(2, i) != 0) q[ped(2, i)] += q[i] / 2.0;
        }
        // Coefficients of codes above s may not be final yet, but q is 0 there, so their d has no
        // effect on this column.
        for (i4 i = m + 1; i <= N; ++i) d[i] = 0.5 - (F(ped(1, i)) + F(ped(2, i))) / 4.0;
        // The metafounder part is multiplied by gamma through y, because each sum needs the old
        // values of q.
        for (i4 r = 1; r <= m; ++r) {
            r8 t = 0;
            for (i4 l = 1; l <= m; ++l) t += gamma(r, l) * q[l];
            y[r] = t;
        }
        for (i4 r = 1; r <= m; ++r) q[r] = y[r];
        for (i4 i = m + 1; i <= N; ++i) q[i] *= d[i];
        for (i4 i = 1; i <= N; ++i) z[i] = (z[ped(1, i)] + z[ped(2, i)]) / 2.0 + q[i];  // z[0] = 0
        for (i4 p = first[s]; p < first[s + 1]; ++p) {
            const i4 i = prog[p];
            if (i > m && ped(2, i) != 0) F(i) = z[ped(2, i)] / 2.0;
        }
    }
    (void)n;
    (void)gen;
    (void)status;
    (void)verbosity;
    (void)lapthr;
    (void)threads;
}

}  // namespace kx::ped
