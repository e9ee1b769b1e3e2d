// The genomic block products for the solvers, 100 of each kind, next to one DGEMV on a dense
// matrix of the same order.
//
// Workload: one effect and one trait (B = 1), x and y of one value per genotyped animal,
// genotyped animals at shuffled levels.  Kinds:
//   Dense/k       Ax_g_usr_add_densem_mt_batch on a dense G of order KX_PROD_DENSE_N (default
//                 20,000: 3.2 GB) by kernel k = 1..5 (2 is the default);
//   LevelBlocks   Ax_g_usr_add_densem_mt_genidx, block code "G0", kernel 2, same G;
//   Components/g  Ax_g_usr_add_densem_mt_noA22i_sparse1: the A22-inverse through its sparse
//                 components, g genotyped animals (the youngest) of a simulated pedigree of
//                 KX_PROD_ANIMALS animals (default 200,000; bench/pedigree/ped_gen.hpp), the
//                 components filled once by the supernodal back end outside the timing;
//   Apy/g         Ax_g_usr_add_mt_apy_blocks on APY blocks of g genotyped animals with
//                 KX_PROD_CORE core animals (default 10,000), values made up (Gpy whole:
//                 g = 50,000 is 3.2 GB; the default blocked Gpy pass).
// Each of KX_PROD_REPS rounds (default 100) times one product, then one DGEMV y = G x
// (OpenBLAS, its threads) on the dense G of order KX_PROD_DENSE_N, then for Dense/2, Dense/4
// and Apy the threaded BLAS calls the kernel made before it ran in fixed blocks (DSYMV on G;
// the APY's DSYMM and two DGEMMs on the same blocks).  Counters: the medians in ms, the median
// of the pair ratios product / DGEMV (and product / before), and the load average (1 minute)
// before and after.  A dense matrix of order 50,000 (20 GB) does not fit the machine, so the
// DGEMV is always of order KX_PROD_DENSE_N; for g above it the ratio `vs_dgemv_scaled` divides
// by (g / KX_PROD_DENSE_N)^2 times that DGEMV (its memory traffic at order g).
// Memory: the dense G, plus 3.2 GB of APY blocks or the components at 50,000.  Not run in CI.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../../common/bench_env.hpp"
#include "../../common/bench_main.hpp"
#include "../../pedigree/ped_gen.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/setup/products_forms.hpp"
#include "params/params.hpp"
#include "pedigree/pedigree.hpp"
#include "sparse/sparseop.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

using bench::env_or;
using bench::load1;
using bench::median;

const i4 kDenseN = env_or<i4>("KX_PROD_DENSE_N", 20000);
const i4 kReps = env_or<i4>("KX_PROD_REPS", 100);

template <class F>
double ms_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Vec<r8> values(i8 n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec<r8> v(n);
    for (r8& e : v) e = u(g);
    return v;
}

// The dense G of the DGEMV (and of the dense kinds): symmetric, diagonally dominant.
const densem& dense_g() {
    static densem G = [] {
        densem M;
        M.n = kDenseN;
        M.x = Mat<r8>(kDenseN, kDenseN);
        std::mt19937_64 g(7);
        std::uniform_real_distribution<double> u(-0.01, 0.01);
        for (i4 j = 1; j <= kDenseN; ++j)
            for (i4 i = 1; i <= j; ++i) M.x(i, j) = M.x(j, i) = i == j ? 1.0 + u(g) : u(g);
        return M;
    }();
    return G;
}

// One effect, one trait, B = 1, the genotyped animals at shuffled levels 1..ngen.
struct Model {
    params::parameter_data pd;
    genomic_context cx{pd};
    Vec<i4> addr{0};
    Vec<r8> x, y;
    explicit Model(i4 ngen, i4 levels) {
        pd.neff = 1;
        pd.ntrait = 1;
        pd.g_blocks.assign(1, Mat<r8>());
        pd.g(1, 1, 1) = 1.0;
        cx.ped.ngen = ngen;
        cx.ped.maxcode = levels;
        std::vector<i4> codes(static_cast<std::size_t>(levels));
        std::iota(codes.begin(), codes.end(), 1);
        std::shuffle(codes.begin(), codes.end(), std::mt19937(3));
        cx.ped.genid = Vec<i4>(ngen);
        for (i4 k = 1; k <= ngen; ++k) cx.ped.genid(k) = codes[static_cast<std::size_t>(k - 1)];
        x = values(levels, 11);
        y = Vec<r8>(levels, 0.0);
    }
};

// Rounds of: the product, one DGEMV on the dense G, and `before` when given.
template <class P, class B>
void pairs(benchmark::State& st, i4 order, P&& product, B&& before, bool with_before) {
    const densem& G = dense_g();
    const Vec<r8> gx = values(kDenseN, 5);
    Vec<r8> gy(kDenseN);
    const double load_before = load1();
    std::vector<double> tp, tg, tb, rg, rb;
    for (auto _ : st)
        for (i4 r = 0; r < kReps; ++r) {
            tp.push_back(ms_of(product));
            tg.push_back(ms_of([&] {
                la::dgemv('N', kDenseN, kDenseN, 1.0, G.x.data(), kDenseN, gx.data(), 1, 0.0, gy.data(), 1);
            }));
            rg.push_back(tp.back() / tg.back());
            if (!with_before) continue;
            tb.push_back(ms_of(before));
            rb.push_back(tp.back() / tb.back());
        }
    const double scale = static_cast<double>(order) / kDenseN;
    st.counters["order"] = order;
    st.counters["product_ms"] = median(tp);
    st.counters["dgemv_ms"] = median(tg);
    st.counters["dgemv_order"] = kDenseN;
    st.counters[order == kDenseN ? "vs_dgemv" : "vs_dgemv_scaled"] = median(rg) / (scale * scale);
    if (with_before) {
        st.counters["before_ms"] = median(tb);
        st.counters["vs_before"] = median(rb);
    }
    st.counters["load_before"] = load_before;
    st.counters["load_after"] = load1();
}

void BM_Dense(benchmark::State& st) {
    const i4 k = static_cast<i4>(st.range(0));
    const densem& G = dense_g();
    Model m(kDenseN, kDenseN + 100);
    m.cx.opt.g.whichMatVecMult = k;
    Vec<r8> z(kDenseN);
    const bool symm = k == 2 || k == 4;
    pairs(
        st, kDenseN,
        [&] { Ax_g_usr_add_densem_mt_batch(G, m.y, m.x, 1, m.addr, 1, 1, 1.0, std::nullopt, 0, m.cx); },
        [&] { la::dsymv('U', kDenseN, 1.0, G.x.data(), kDenseN, m.x.data(), 1, 0.0, z.data(), 1); }, symm);
}

void BM_LevelBlocks(benchmark::State& st) {
    const densem& G = dense_g();
    Model m(kDenseN, kDenseN + 100);  // block G: levels maxcode + ngen + k
    m.x = values(m.cx.ped.maxcode + 2 * static_cast<i8>(kDenseN), 11);
    m.y = Vec<r8>(m.x.size(), 0.0);
    m.cx.opt.g.whichMatVecMult = 2;
    pairs(
        st, kDenseN,
        [&] { Ax_g_usr_add_densem_mt_genidx(G, m.y, m.x, 1, m.addr, 1, 1, 1.0, "G0", std::nullopt, 0, m.cx); },
        [] {}, false);
}

// Components of g genotyped animals, filled once per g.
const a22::a22ic& components(i4 g) {
    static i4 made = 0;
    static a22::a22ic r;
    if (made == g) return r;
    const i4 n = env_or<i4>("KX_PROD_ANIMALS", 200000);
    const ped::PedArray& p = bench::pedigree(n, 0).ped;
    ped::InbVec F = ped::inb_vector(n);
    i4 status = -1;
    ped::InbOptions o;
    o.method = 6;
    ped::compute_inbreeding_coefficients(p, F, status, o);
    F(0) = 0;
    Vec<i4> genid;
    genid.vec() = bench::codes_by_generation(n, p, true, g);
    r = a22::a22ic();
    sparseop::sparseop_default_shared().use_kolt = sparseop::kolt_available();
    a22::get_a22_inverse_components(genid, p, F, r);
    sparseop::sparseop_default_shared().use_kolt = false;
    made = g;
    return r;
}

void BM_Components(benchmark::State& st) {
    const i4 g = static_cast<i4>(st.range(0));
    const a22::a22ic& r = components(g);
    Model m(g, g + 100);
    pairs(
        st, g,
        [&] {
            Ax_g_usr_add_densem_mt_noA22i_sparse1(r.Ai11f, r.Ai21, r.Ai22, r.iperm, m.y, m.x, 1, m.addr, 1, 1, 1.0, 0,
                                                  m.cx);
        },
        [] {}, false);
}

void BM_Apy(benchmark::State& st) {
    const i4 g = static_cast<i4>(st.range(0));
    const i4 p = std::min(env_or<i4>("KX_PROD_CORE", 10000), g), q = g - p;
    apy::apy a;
    a.nGen = g;
    a.nCore = p;
    a.nNoncore = q;
    a.iperm = Vec<i4>(g);
    std::vector<i4> perm(static_cast<std::size_t>(g));
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), std::mt19937(9));
    for (i4 k = 1; k <= g; ++k) a.iperm(k) = perm[static_cast<std::size_t>(k - 1)];
    a.Gpp = Mat<r8>(p, p);
    a.Gpp.vec() = values(static_cast<i8>(p) * p, 13).vec();
    a.Gpy = Mat<r8>(p, q);
    a.Gpy.vec() = values(static_cast<i8>(p) * q, 17).vec();
    a.gyy = values(q, 19);
    Model m(g, g + 100);
    // before: the threaded BLAS calls on the whole blocks, as the product made them
    Mat<r8> R(g, 1), X(g, 1);
    for (i4 k = 1; k <= g; ++k) R(k, 1) = m.x(k);
    pairs(
        st, g, [&] { Ax_g_usr_add_mt_apy_blocks(a, m.y, m.x, 1, m.addr, 1, 1, 1.0, 0, m.cx); },
        [&] {
            la::dsymm('L', 'L', p, 1, 1.0, a.Gpp.data(), p, R.data(), g, 0.0, X.data(), g);
            la::dgemm('N', 'N', p, 1, q, 1.0, a.Gpy.data(), p, R.data() + p, g, 1.0, X.data(), g);
            la::dgemm('T', 'N', q, 1, p, 1.0, a.Gpy.data(), p, R.data(), g, 0.0, X.data() + p, g);
        },
        true);
}

}  // namespace

BENCHMARK(BM_Dense)->DenseRange(1, 5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LevelBlocks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Components)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Apy)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
KX_BENCHMARK_MAIN();
