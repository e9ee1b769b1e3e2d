// Products with H for a single-step solver: 100 products H v by the conditional form (one
// Colleau pass over the pedigree for A v, grm::NRM_times_w8, plus conditional_h_times_vector
// for Delta v: two more pedigree passes and three dense products of order ngen) against 100
// products with the explicit dense H of all animals (one DGEMV each), in interleaved pairs on
// the same cores.
//
// Sizes (environment): KX_SS_ANIM animals (default 10,000), KX_SS_GEN genotyped animals,
// the youngest (default 4,000), KX_SS_PAIRS pairs (default 3), KX_SS_PRODUCTS products
// per timing (default 100), KX_SS_EXPLICIT (default 1; 0 leaves the explicit H out where it
// does not fit, and only cond_s and load are reported).  The explicit H needs
// 8 KX_SS_ANIM^2 bytes and the conditional form 16 KX_SS_GEN^2 (A22^-1 and G - A22);
// 50,000 genotyped animals need 40 GB for the conditional form alone.  A and A22 are built
// column by column by the same Colleau product.  Pedigree: the first 10 % founders, then
// each parent drawn from the earlier animals or unknown with probability 0.1.
// G = 0.95 A22 + 0.05 I.  Setup (pedigree, A, A22^-1, H) is outside the timed parts.
// Counters (wall seconds): cond_s and explicit_s (medians over the pairs), ratio (median of
// the pair ratios cond / explicit), max_diff (largest |difference| of the two H v), load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "../common/bench_main.hpp"
#include "bench_common.hpp"
#include "hinverse/single_step.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "genomic/setup/single_step_forms.hpp"
#include "pedigree/relprod.hpp"
#include "storage/sparsem.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::hinverse;
using namespace kx::bench_hinv;

namespace {

void BM_conditional_vs_explicit_h(benchmark::State& state) {
    const i4 n = env("KX_SS_ANIM", 10000), ngen = std::min(env("KX_SS_GEN", 4000), n);
    const i4 pairs = env("KX_SS_PAIRS", 3), products = env("KX_SS_PRODUCTS", 100);
    const bool with_explicit = env("KX_SS_EXPLICIT", 1) != 0;
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<r8> u(0.0, 1.0);
    params::parameter_data pd;
    grm::genomic_context gx(pd);
    single_step_context cx = single_step_on(gx);
    // The genomic module's pedigree (code, sire, dam, genotype position) and its inbreeding.
    ped::PedArray rows(2, n);
    const i4 founders = std::max(1, n / 10);
    for (i4 i = founders + 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r) rows(r, i) = u(rng) < 0.1 ? 0 : 1 + static_cast<i4>(u(rng) * (i - 1));
    Vec<r8> F = Vec<r8>::bounds(0, n, 0.0);
    i4 status = 0;
    ped::inbreeding_solver_meuwissen_luo_modified(n, rows, F, status);
    gx.ped.ped = Mat<i4>(n, 4, 0);
    for (i4 i = 1; i <= n; ++i) {
        gx.ped.ped(i, 1) = i;
        gx.ped.ped(i, 2) = rows(1, i);
        gx.ped.ped(i, 3) = rows(2, i);
    }
    gx.ped.inb = F;
    cx.genId = Vec<i4>(ngen);
    cx.ungenotyped_index = Vec<i4>(n - ngen);
    for (i4 k = 1; k <= n - ngen; ++k) cx.ungenotyped_index(k) = k;
    for (i4 k = 1; k <= ngen; ++k) cx.genId(k) = n - ngen + k;
    const Vec<i4> offsets(1, 0);
    // Column j of A (for the listed animals) by one product with a unit vector.
    auto a_columns = [&](i4 ncol, auto code_of, auto use) {
        std::vector<r8> e(static_cast<std::size_t>(n), 0.0), col(e.size());
        for (i4 j = 1; j <= ncol; ++j) {
            e[static_cast<std::size_t>(code_of(j) - 1)] = 1.0;
            grm::NRM_times_w8(col, e, 1, offsets, 1, 1, std::nullopt, nullptr, gx);
            e[static_cast<std::size_t>(code_of(j) - 1)] = 0.0;
            use(j, col);
        }
    };
    // The explicit H of all animals (A, then A + Delta), only when asked for.
    sparsem::densem H;
    if (with_explicit) {
        sparsem::init_densem(H, n);
        a_columns(n, [](i4 j) { return j; }, [&](i4 j, const std::vector<r8>& c) { std::copy(c.begin(), c.end(), H.x.col(j)); });
    }
    sparsem::densem& A22i = gx.mat.A22i;
    sparsem::densem& GmA22 = gx.mat.GmA22;
    sparsem::init_densem(A22i, ngen);
    sparsem::init_densem(GmA22, ngen);
    a_columns(ngen, [&](i4 j) { return cx.genId(j); }, [&](i4 l, const std::vector<r8>& c) {
        for (i4 k = 1; k <= ngen; ++k) {
            const r8 a = c[static_cast<std::size_t>(cx.genId(k) - 1)];
            A22i.x(k, l) = a;
            GmA22.x(k, l) = 0.05 * ((k == l ? 1.0 : 0.0) - a);
        }
    });
    la::dpotrf('L', ngen, A22i.x.data(), ngen);
    la::dpotri('L', ngen, A22i.x.data(), ngen);
    for (i4 l = 1; l <= ngen; ++l)
        for (i4 k = 1; k < l; ++k) A22i.x(k, l) = A22i.x(l, k);
    if (with_explicit) add_conditional_delta(H, H, GmA22, A22i, cx.genId, cx.ungenotyped_index);  // H := A + Delta

    std::vector<r8> v(n), yc(n), ye(n);
    for (r8& x : v) x = u(rng) - 0.5;
    auto conditional = [&] {
        for (i4 p = 0; p < products; ++p) {
            grm::NRM_times_w8(yc, v, 1, offsets, 1, 1, std::nullopt, nullptr, gx);
            conditional_h_times_vector(yc, v, 1, offsets, 1, 1, std::nullopt, cx);
        }
    };
    auto explicit_h = [&] {
        for (i4 p = 0; p < products; ++p) la::dgemv('N', n, n, 1.0, H.x.data(), n, v.data(), 1, 0.0, ye.data(), 1);
    };
    for (auto _ : state) {
        std::vector<r8> tc, te, ratio;
        for (i4 p = 0; p < pairs; ++p) {
            r8 t0 = now();
            conditional();
            tc.push_back(now() - t0);
            if (!with_explicit) continue;
            t0 = now();
            explicit_h();
            te.push_back(now() - t0);
            ratio.push_back(tc.back() / te.back());
        }
        state.counters["cond_s"] = median(tc);
        if (with_explicit) {
            r8 diff = 0;
            for (i4 i = 0; i < n; ++i) diff = std::max(diff, std::fabs(yc[i] - ye[i]));
            state.counters["explicit_s"] = median(te);
            state.counters["ratio"] = median(ratio);
            state.counters["max_diff"] = diff;
        }
        state.counters["load"] = load_average();
    }
}
BENCHMARK(BM_conditional_vs_explicit_h)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

KX_BENCHMARK_MAIN();
