// The fill of the factor of Ai11 (the block of the non-genotyped animals of the A-inverse)
// under several orderings, for the case of bench_a22i.
//
// Ai11 is built as create_a22i_components builds it by method 3 (reduced pedigree with its
// inbreeding, Henderson's rules split by genotyped-first position, the block converted to
// compressed rows).  For each ordering the entries of L (diagonal included) are counted
// through the elimination tree and the row subtrees (a count of its own, independent of
// both packages' symbolic steps), with the work of a column Cholesky, sum over the columns
// of (entries of the column)^2 multiply-adds.
//
// Orderings (KX_A22I_ORDERINGS, letters in the order run; default "nyamqd"):
//   n  the block's own order (oldest first)      y  youngest first
//   a  the supernodal solver's AMD (its code 1)   q  its QAMD (code 2)
//   d  its METIS nested dissection (code 0)
//   m  multiple minimum degree, as the older package orders (its option 10, delta 0)
// Sizes: KX_A22I_ANIMALS (1,000,000), KX_A22I_GENOTYPED (animals / 20).  It takes no
// argument: one prints the usage on standard error, with exit status 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../common/bench_env.hpp"
#include "../../common/driver_main.hpp"
#include "a22i_case.hpp"
#include "genomic/setup/a22i_forms.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "sparse/solver/ordering.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"

using namespace kx;

namespace {

/// Both triangles without the diagonal, 0-based: xadj(h + 1), adj.
struct Graph {
    i4 n = 0;
    std::vector<i4> xadj, adj;
};

Graph graph_of(const sparsem::sparse_ija& A) {
    Graph g;
    g.n = A.n;
    std::vector<i4> cnt(static_cast<std::size_t>(A.n), 0);
    auto each = [&](auto&& f) {
        for (i4 i = 1; i <= A.n; ++i)
            for (i4 k = A.ia(i); k < A.ia(i + 1); ++k)
                if (A.ja(k) != i) f(i - 1, A.ja(k) - 1);
    };
    each([&](i4 i, i4 j) { ++cnt[i], ++cnt[j]; });
    g.xadj.assign(static_cast<std::size_t>(A.n) + 1, 0);
    for (i4 i = 0; i < A.n; ++i) g.xadj[i + 1] = g.xadj[i] + cnt[i];
    g.adj.resize(static_cast<std::size_t>(g.xadj[A.n]));
    std::vector<i4> at(g.xadj.begin(), g.xadj.end() - 1);
    each([&](i4 i, i4 j) { g.adj[at[i]++] = j, g.adj[at[j]++] = i; });
    return g;
}

/// Entries of L (diagonal included) and the multiply-adds of a column Cholesky under perm
/// (new to old, 1-based).
void fill_of(const Graph& g, const std::vector<i4>& perm, long long& lnz, double& work) {
    const i4 n = g.n;
    std::vector<i4> ip(static_cast<std::size_t>(n)), parent(ip.size(), -1), anc(ip.size(), -1), mark(ip.size(), -1);
    for (i4 k = 0; k < n; ++k) ip[perm[k] - 1] = k;
    for (i4 k = 0; k < n; ++k) {  // elimination tree with path compression
        const i4 v = perm[k] - 1;
        for (i4 p = g.xadj[v]; p < g.xadj[v + 1]; ++p)
            for (i4 i = ip[g.adj[p]]; i != -1 && i < k;) {
                const i4 next = anc[i];
                anc[i] = k;
                if (next == -1) parent[i] = k;
                i = next;
            }
    }
    std::vector<long long> col(ip.size(), 1);
    for (i4 k = 0; k < n; ++k) {  // row k of L: the union of the paths up to k
        mark[k] = k;
        const i4 v = perm[k] - 1;
        for (i4 p = g.xadj[v]; p < g.xadj[v + 1]; ++p)
            for (i4 i = ip[g.adj[p]]; i < k && mark[i] != k; i = parent[i]) {
                mark[i] = k;
                ++col[i];
            }
    }
    lnz = 0;
    work = 0;
    for (long long c : col) {
        lnz += c;
        work += static_cast<double>(c) * static_cast<double>(c);
    }
}

int fill_table() {
    const i4 N = bench::env_or("KX_A22I_ANIMALS", 1000000), G = bench::env_or("KX_A22I_GENOTYPED", N / 20);
    const char* env = std::getenv("KX_A22I_ORDERINGS");
    const std::string orderings = env && *env ? env : "nyamqd";
    grm::genomic_context cx;
    bench::a22i_case(N, G, cx);
    grm::redped rp;
    grm::detail::reduced_pedigree_with_inbreeding(rp, 3, false, cx);
    const i4 n = rp.n, ngen = static_cast<i4>(rp.genid.size()), h = n - ngen;
    sparsem::sparse_hashm H11, H21, H22;
    for (sparsem::sparse_hashm* x : {&H11, &H21, &H22}) sparsem::default_hashm(*x);
    sparsem::init_hashm(H11, n);
    sparsem::init_hashm(H21, n);
    sparsem::init_hashm(H22, ngen);
    Vec<i4> pos(n, 0);
    grm::genotyped_first_order(rp.genid, n, ngen, pos);
    grm::add_ainverse_contributions(rp.ped, n, ngen, pos, rp.f, H11, H21, H22);
    sparsem::sparse_ija A;
    sparsem::CONVERT_HASH_IJA_BLOCK(A, H11, ngen + 1, n, ngen + 1, n, "On conversion of Ai11");
    i4 younger_parents = 0;  // the labels of n and y assume parents first
    for (i4 i = 1; i <= n; ++i) younger_parents += rp.ped(i, 2) > i || rp.ped(i, 3) > i;
    if (younger_parents > 0) std::printf("reduced pedigree not parents first: %d animals\n", younger_parents);
    const Graph g = graph_of(A);
    i4 maxdeg = 0;
    for (i4 i = 0; i < h; ++i) maxdeg = std::max(maxdeg, g.xadj[i + 1] - g.xadj[i]);
    std::printf("animals %d, reduced pedigree %d, genotyped %d, Ai11 order %d, stored entries %d\n", N, n, ngen, h,
                A.ia(h + 1) - 1);
    std::printf("neighbours per row: average %.2f, largest %d\n", static_cast<double>(g.xadj[h]) / h, maxdeg);
    std::printf("%-30s %10s %14s %10s %12s\n", "ordering", "order_s", "nnz(L)", "per_col", "mult-adds");
    std::vector<i4> perm(static_cast<std::size_t>(h));
    for (char m : orderings) {
        const double t0 = clk::wall_seconds();
        std::string name;
        if (m == 'n' || m == 'y') {
            name = m == 'n' ? "own order (oldest first)" : "youngest first";
            for (i4 k = 0; k < h; ++k) perm[k] = m == 'n' ? k + 1 : h - k;
        } else if (m == 'm') {
            name = "MMD (older package)";
            std::vector<i4> pe(g.xadj.size()), iw(g.adj.size() + 1), ip(perm.size());
            for (std::size_t i = 0; i < pe.size(); ++i) pe[i] = g.xadj[i] + 1;
            for (std::size_t k = 0; k < g.adj.size(); ++k) iw[k] = g.adj[k] + 1;
            kolt::mmd_order_i4(h, pe.data(), iw.data(), perm.data(), ip.data(), 0);
        } else if (m == 'a' || m == 'q' || m == 'd') {
            name = m == 'a' ? "AMD (supernodal solver)" : m == 'q' ? "QAMD (supernodal solver)" : "METIS (supernodal solver)";
            kolt::kolt_state st;
            std::vector<i4> ip(perm.size());
            const i4 e = kolt::kolt_order<i4>(h, A.ia.data(), A.ja.data(), m == 'a' ? 1 : m == 'q' ? 2 : 0,
                                              perm.data(), ip.data(), 0, st);
            if (e != 0) {
                std::printf("%-30s error %d\n", name.c_str(), e);
                continue;
            }
        } else {
            continue;
        }
        const double sec = clk::wall_seconds() - t0;
        long long lnz = 0;
        double work = 0;
        fill_of(g, perm, lnz, work);
        std::printf("%-30s %10.2f %14lld %10.1f %12.3g\n", name.c_str(), sec, lnz, static_cast<double>(lnz) / h, work);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::driver_main(argc, argv, "gen_a22i_fill",
                              {"(no argument; sizes from KX_A22I_ANIMALS and KX_A22I_GENOTYPED, orderings from "
                               "KX_A22I_ORDERINGS)"},
                              [&]() -> int {
                                  if (argc > 1) throw bench::bad_command_line("");
                                  return fill_table();
                              });
}
