// Sparse A-inverse of a sub-pedigree by Henderson's rules, written straight into the three
// blocks of the genotyped / non-genotyped split.
#include <algorithm>
#include <cmath>

#include "dense/kernels.hpp"
#include "genomic/a22/a22.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::a22 {

namespace {

// Builds the inverse relationship matrix as three hash blocks and sums its log-determinant along
// the way. Each animal yields one scalar from its parents' inbreeding, and henderson spreads it
// over the pairs formed by the animal and its known parents, with ped2gen choosing the block.
// compute_sparse_ainverse clears and sizes the blocks first and can add a Gamma-inverse
// afterwards, while the _into form adds to blocks that are already set up. Both entry points
// overwrite the log-determinant and refuse mf together with remove_upg.
constexpr const char* kJoint = "ERROR: compute_sparse_ainverse() mf and remove_upg are jointly specified.";

// Groups are counted from the highest code in the pedigree, so a gap still counts: with 10 animals
// and a top code of 13 the result is 3. Starting top at n gives 0 when no code lies beyond the
// animals.
i4 group_count(const PedArray& rped, bool remove_upg) {
    if (remove_upg) return 0;
    const i4 n = static_cast<i4>(rped.cols());
    i4 top = n;
    for (i4 v : rped.vec()) top = std::max(top, v);
    return top - n;
}

/// Henderson's contributions of every animal, routed by position.
void henderson(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf, sparse_hashm& B11,
               sparse_hashm& B21, sparse_hashm& B22, r8& logdet, bool mf, bool remove_upg,
               sparsem::storage_settings& storage) {
    const i4 n = static_cast<i4>(rped.cols());
    logdet = 0.0;
    const r8 c[3] = {1.0, -0.5, -0.5};
    for (i4 i = 1; i <= n; ++i) {
        i4 idx[3] = {i, 0, 0};
        r8 wsum = 0.0;
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = rped(r, i);
            i4 index = 0;
            r8 w = 2.0, F = 0.0;
            // The defaults describe an unknown parent. A group code dropped by remove_upg keeps
            // them too, so it weighs in wsum but gets no matrix entry.
            if (p >= 1 && p <= n) {
                index = p;
                w = 1.0;
                F = rf(p);
            } else if (p > n && mf) {
                index = p;
                w = 1.0;
                F = rf(p);
            } else if (p > n && !remove_upg) {
                // An unknown parent group keeps weight 2 but still takes its coefficient from rf,
                // so rf must reach the group codes.
                index = p;
                F = rf(p);
            }
            // p <= 0 is an unknown parent, also with metafounders (no coefficient read at 0).
            idx[r] = index;
            wsum += w * (1.0 - F);
        }
        // Two non-inbred known parents give wsum 2 and b 2, one gives 3 and 4/3, none gives 4 and
        // 1. wsum must stay above 0 for b and its logarithm to be finite.
        const r8 b = 4.0 / wsum;
        logdet += std::log(b);
        i4 q[3];
        for (int k = 0; k < 3; ++k) q[k] = idx[k] > 0 ? ped2gen(idx[k]) : 0;
        for (int x = 0; x < 3; ++x) {
            if (idx[x] == 0) continue;
            for (int y = 0; y < 3; ++y) {
                if (idx[y] == 0) continue;
                const bool gx = q[x] >= 1 && q[x] <= g, gy = q[y] >= 1 && q[y] <= g;
                // With b = 2 the animal's diagonal gets 2, each animal-parent pair -1 and each
                // parent pair 0.5. Both orders of a pair are passed on.
                const r8 v = c[x] * b * c[y];
                if (gx && gy)
                    sparsem::add_hashm(v, q[x], q[y], B22, storage);
                else if (gx || gy)
                    sparsem::add_hashm(v, q[x], q[y], B21, storage);
                else
                    sparsem::add_hashm(v, q[x], q[y], B11, storage);
            }
        }
    }
}

}  // namespace

void compute_sparse_ainverse(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf,
                             sparse_hashm& Ai11h, sparse_hashm& Ai22h, sparse_hashm& Ai21h, r8& logdetAinv, bool mf,
                             const Mat<r8>* gammainv, bool remove_upg, i4 verbosity,
                             sparsem::storage_settings& storage) {
    const i4 n = static_cast<i4>(rped.cols());
    const i4 u = group_count(rped, remove_upg);
    for (sparse_hashm* h : {&Ai11h, &Ai21h, &Ai22h}) sparsem::default_hashm(*h);
    sparsem::init_hashm(Ai11h, n + u, std::nullopt, {}, storage);
    sparsem::init_hashm(Ai21h, n + u, std::nullopt, {}, storage);
    sparsem::init_hashm(Ai22h, g, std::nullopt, {}, storage);
    // Without this stop the blocks would have order n, as group_count returns 0, while henderson
    // tests mf first and would add at group positions past n.
    if (mf && remove_upg) kx::stop(kJoint);
    henderson(g, rped, ped2gen, rf, Ai11h, Ai21h, Ai22h, logdetAinv, mf, remove_upg, storage);
    fio::print("logdetAinv after Henderson's rules=", logdetAinv);
    if (verbosity >= 2) {
        fio::print("Ai11h");
        sparsem::print_hashm(Ai11h);
        fio::print("Ai21h");
        sparsem::print_hashm(Ai21h);
        fio::print("Ai22h");
        sparsem::print_hashm(Ai22h);
    }
    if (gammainv) {
        // The log-determinant counts whenever the Gamma-inverse is positive definite.
        Vec<r8> w;
        Mat<r8> V;
        dense::eigen_r8(*gammainv, w, V);
        // Reading w(1) alone relies on the eigenvalues coming in ascending order.
        const bool pd = !w.empty() && w(1) > 0.0;
        if (pd) {
            r8 L = 0.0;
            for (r8 e : w) L += std::log(e);
            logdetAinv += L;
            fio::print("logdetAinv after Gamma=", logdetAinv);
        } else {
            fio::print("det(gammainv)", dense::logdet_eigen_r8(*gammainv), "not included in det(Ainv)");
        }
        // These positions meet henderson's group entries only if ped2gen maps group n+r to n+r.
        // The block is added even when its log-determinant was left out.
        for (i4 k = 1; k <= u; ++k)
            for (i4 r = 1; r <= u; ++r) sparsem::add_hashm((*gammainv)(r, k), n + r, n + k, Ai11h, storage);
        if (verbosity >= 2) {
            io::write_text(io::STDOUT, "Add Gammainv to Ai11");
            fio::print("Ai11h + gammainv");
            sparsem::print_hashm(Ai11h);
        }
    }
}

void compute_sparse_ainverse_into(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf,
                                  sparse_hashm& Ai11h, sparse_hashm& Ai21h, sparse_hashm& Ai22h, r8& logdetAinv,
                                  bool mf, bool remove_upg, sparsem::storage_settings& storage) {
    if (mf && remove_upg) kx::stop(kJoint);
    henderson(g, rped, ped2gen, rf, Ai11h, Ai21h, Ai22h, logdetAinv, mf, remove_upg, storage);
    fio::print("logdetAinv after Henderson's rules=", logdetAinv);
}

}  // namespace kx::a22
