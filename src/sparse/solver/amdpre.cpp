// Dense-row pre-pass: rows of degree above trunc(factor * sqrt(n)) are peeled off,
// highest current degree first, the rest is ordered by approximate minimum degree, and
// the dense rows take the last positions (the first found last).
#include <algorithm>
#include <cmath>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/detail/ordering_kernels.hpp"
#include "sparse/solver/ordering.hpp"

namespace kx::kolt {

// Works on two forms of the graph: the input pattern ia/ja, which is only read, and the adjacency
// pe/iw, which reduce_dense reads for degrees and then, if a row was dense, overwrites with the
// graph of the kept rows. amdpre_order runs reduce_dense, the kernel on what remains, and last
// expand_reduced_order, which needs the redmap and denselist of the first step.
// build_reduced_graph enters each kept entry in the lists of both its rows, so ia/ja must hold an
// edge once, not in both directions. Row numbers and list pointers count from 1.
template <class IA, class PE>
void build_reduced_graph(i4 n, const IA* ia, const i4* ja, const i4* redmap, PE* pe, i4* iw) {
    i4 m = 0;
    for (i4 i = 1; i <= n; ++i) m = std::max(m, redmap[i - 1]);
    // Used twice: as list lengths in the first pass and then, zeroed, as the fill offset within
    // each list. Slot 0 stays unused.
    std::vector<PE> count(static_cast<std::size_t>(m) + 1, 0);
    auto pass = [&](auto&& put) {
        for (i4 i = 1; i <= n; ++i) {
            const i4 a = redmap[i - 1];
            if (a == 0) continue;
            for (IA p = ia[i - 1]; p < ia[i]; ++p) {
                const i4 b = redmap[ja[p - 1] - 1];
                // Drops entries that lead to a dense row (number 0) and diagonal entries. Both
                // passes must filter alike, or the second would overrun the lists measured by the
                // first.
                if (b > 0 && b != a) put(a, b);
            }
        }
    };
    pass([&](i4 a, i4 b) { ++count[a]; ++count[b]; });
    pe[0] = 1;
    for (i4 a = 1; a <= m; ++a) {
        pe[a] = pe[a - 1] + count[a];
        count[a] = 0;
    }
    pass([&](i4 a, i4 b) {
        const i4 lo = std::min(a, b), hi = std::max(a, b);
        iw[pe[lo - 1] + count[lo]++ - 1] = hi;
        iw[pe[hi - 1] + count[hi]++ - 1] = lo;
    });
}

namespace {

// Steps 1-4 and 6 of the pre-pass: the dense rows (denselist, in the order found),
// redmap (the kept rows numbered 1..nsparse, 0 for a dense row) and, when a row was
// dense, the reduced graph in pe and iw.  Returns ndense.
template <class IA, class PE>
i4 reduce_dense(i4 n, const IA* ia, const i4* ja, PE* pe, i4* iw, i4* redmap, std::vector<i4>& denselist, r8 factor,
                i4 verbosity) {
    // Threshold clamped to 0..n so that every candidate has a bucket.
    const double tt = std::floor(factor * std::sqrt(static_cast<double>(n)));
    // Example: n = 100 and factor 1.5 give t = 15, so a candidate needs a degree of 16 or more. A
    // NaN or negative product gives 0; a product of n or more gives n, which no clamped degree
    // exceeds, so no row is dense.
    const i4 t = tt <= 0.0 || std::isnan(tt) ? 0 : (tt >= n ? n : static_cast<i4>(tt));
    std::vector<i4> head(static_cast<std::size_t>(n) + 1, 0), link(static_cast<std::size_t>(n) + 1, 0),
        degree(static_cast<std::size_t>(n) + 1, 0);
    std::vector<char> dense(static_cast<std::size_t>(n) + 1, 0);
    denselist.clear();
    auto push = [&](i4 r, i4 d) {
        link[r] = head[d];
        head[d] = r;
    };
    bool any = false;
    for (i4 i = 1; i <= n; ++i) {
        // A repeated entry can lift a degree past n: such a row joins bucket n.
        degree[i] = static_cast<i4>(std::min<i8>(pe[i] - pe[i - 1], n));
        if (degree[i] > t) {
            push(i, degree[i]);
            any = true;
        }
    }
    if (any) {
        // Degrees only fall, so one downward sweep meets the highest current degree first. Buckets
        // are corrected late, when a row is popped: with t = 3, a row in bucket 6 whose degree is
        // now 4 moves to bucket 4, and one now at 3 is dropped and stays sparse.
        for (i4 k = n; k >= t + 1; --k) {
            while (head[k] != 0) {
                const i4 r = head[k];
                head[k] = link[r];
                const i4 d = degree[r];
                if (d < t + 1) continue;
                if (d < k) {
                    push(r, d);
                    continue;
                }
                dense[r] = 1;
                denselist.push_back(r);
                // Lowers the neighbours' degrees without moving them between buckets. This needs
                // the full graph in pe and iw, so it must finish before build_reduced_graph
                // overwrites them.
                for (PE p = pe[r - 1]; p < pe[r]; ++p) --degree[iw[p - 1]];
            }
        }
    }
    i4 nsparse = 0;
    for (i4 i = 1; i <= n; ++i) redmap[i - 1] = dense[i] ? 0 : ++nsparse;
    const i4 ndense = static_cast<i4>(denselist.size());
    if (ndense > 0) {
        build_reduced_graph<IA, PE>(n, ia, ja, redmap, pe, iw);
        if (detail::talk(verbosity)) detail::say("found a reduced graph");
    }
    return ndense;
}

template <class PE>
void reduce_dense_rows(i4 n, const i4* ia, const i4* ja, PE* pe, i4* iw, i4* redmap, i4* denselist, r8 factor,
                       i4* ndense, i4* nsparse, i4 verbosity) {
    std::vector<i4> found;
    const i4 nd = reduce_dense<i4, PE>(n, ia, ja, pe, iw, redmap, found, factor, verbosity);
    std::copy(found.begin(), found.end(), denselist);
    if (ndense) *ndense = nd;
    if (nsparse) *nsparse = n - nd;
}

}  // namespace

void reduce_dense_rows_i4(i4 n, const i4* ia, const i4* ja, i4* pe, i4* iw, i4* redmap, i4* denselist, r8 factor,
                          i4* ndense, i4* nsparse, i4 verbosity) {
    reduce_dense_rows<i4>(n, ia, ja, pe, iw, redmap, denselist, factor, ndense, nsparse, verbosity);
}
void reduce_dense_rows_i4to8(i4 n, const i4* ia, const i4* ja, i8* pe, i4* iw, i4* redmap, i4* denselist, r8 factor,
                             i4* ndense, i4* nsparse, i4 verbosity) {
    reduce_dense_rows<i8>(n, ia, ja, pe, iw, redmap, denselist, factor, ndense, nsparse, verbosity);
}

void expand_reduced_order(i4 n, const i4* redmap, const i4* denselist, i4* perm, i4* iperm, i4 ndense, i4 nsparse) {
    // iperm(1..nsparse) is still the order of the reduced graph (old to new)
    std::vector<i4> kernel_iperm(iperm, iperm + std::max(nsparse, 0));
    for (i4 k = 0; k < n; ++k) perm[k] = 0;
    // Example: n = 4, row 2 dense, redmap = 1, 0, 2, 3 and a reduced iperm of 3, 1, 2 give perm =
    // 3, 4, 1, 2 and iperm = 3, 4, 1, 2.
    for (i4 i = 1; i <= n; ++i)
        if (redmap[i - 1] > 0) perm[kernel_iperm[redmap[i - 1] - 1] - 1] = i;
    // the dense rows last, the one found first at the very end
    for (i4 j = 1; j <= ndense; ++j) perm[nsparse + j - 1] = denselist[ndense - j];
    for (i4 k = 1; k <= n; ++k) iperm[perm[k - 1] - 1] = k;
}

template <class IA>
void amdpre_order(i4 n, const IA* ia, const i4* ja, i4* pe, i4* iw, i4* perm, i4* iperm, r8 factor, i4* ndense_out,
                  i4 verbosity, i4 intkind) {
    std::vector<i4> redmap(static_cast<std::size_t>(n), 0), denselist;
    for (i4 k = 0; k < n; ++k) perm[k] = iperm[k] = 0;
    const i4 ndense = reduce_dense<IA, i4>(n, ia, ja, pe, iw, redmap.data(), denselist, factor, verbosity);
    const i4 nsparse = n - ndense;
    const bool v3 = detail::talk(verbosity);
    const i4 m = nsparse;
    if (m > 0) {
        // One past the last list entry. pe[m] is right in both cases, because m equals n when no
        // row was dense and pe is still the full graph.
        const i8 pfree = pe[m];
        const i8 iwlen = detail::amd_iwlen(m, pfree);
        if (v3) {
            detail::say(intkind == 8 ? "Statistics for reduced graph: int(8)" : "Statistics for reduced graph: int(4)");
            detail::say("ndense  = " + detail::iw(ndense, 10));
            detail::say("nsparse = " + detail::iw(nsparse, 10));
            detail::say("n       = " + detail::iw(m, 10));
            detail::say("nnz     = " + detail::iw(pfree - 1, 10));
            detail::say("pfree   = " + detail::iw(pfree, 10));
            detail::say("iwlen   = " + detail::iw(iwlen, 10));
        }
        auto run = [&](auto tag) {
            using I = decltype(tag);
            detail::AmdWork<I> w;
            detail::amd_setup<I, i4>(m, pe, iw, w);
            detail::amd_kernel<I>(w);
            for (i4 k = 1; k <= m; ++k) {
                perm[k - 1] = static_cast<i4>(w.perm(k));
                iperm[k - 1] = static_cast<i4>(w.iperm(k));
            }
            if constexpr (sizeof(I) == 4)
                for (i4 k = 1; k <= m; ++k) pe[k - 1] = w.pe(k);
        };
        if (intkind == 8) run(i8{}); else run(i4{});
    }
    // Without dense rows redmap is the identity, so the kernel's order already uses the original
    // numbering.
    if (ndense > 0) expand_reduced_order(n, redmap.data(), denselist.data(), perm, iperm, ndense, nsparse);
    if (ndense_out) *ndense_out = ndense;
}

i4 amdpre_original(i4 n, const i4* pe, const i4* iw, i4* perm, i4* iperm) {
    (void)n, (void)pe, (void)iw, (void)perm, (void)iperm;
    detail::say("original amdpre:");
    detail::say("Not supported in this version.");
    return ERR_ORDERING;
}

// These templates are defined in a source file, so other sources can link only to the width
// combinations instantiated here.
template void build_reduced_graph<i4, i4>(i4, const i4*, const i4*, const i4*, i4*, i4*);
template void build_reduced_graph<i8, i4>(i4, const i8*, const i4*, const i4*, i4*, i4*);
template void build_reduced_graph<i4, i8>(i4, const i4*, const i4*, const i4*, i8*, i4*);
template void amdpre_order<i4>(i4, const i4*, const i4*, i4*, i4*, i4*, i4*, r8, i4*, i4, i4);
template void amdpre_order<i8>(i4, const i8*, const i4*, i4*, i4*, i4*, i4*, r8, i4*, i4, i4);

}  // namespace kx::kolt
