// Sparse solver orderings and symbolic analysis next to the peers in the same run.
//
// Workloads (generated once, outside the timed loops; tests/sparse/solver/fixtures/kolt_matrices.hpp):
//   grid2   2D 5-point Laplacian 500 x 500 (250,000 equations)
//   grid3   3D 7-point Laplacian 40^3 (64,000 equations)
//   mme     mixed-model equations, 10-generation pedigree with unknown parents,
//           herd-year-season, sex and an overall mean (about 500,000 equations)
//   mme_rr  the random-regression form with 3 x 3 coefficient blocks (about 450,000)
//   mme50k, mme_rr20k  the same families at 50,000 animals / 20,000 animals (ids 4, 5)
//   mme25k, mme100k    the mixed model at 25,000 / 100,000 animals (ids 6, 7): with
//                      mme50k they show how plain AMD grows on the dense mean/sex rows
// Benchmarks:
// Order and PeerAmd start each timed call from the same memory state (timed_call).
//   Order/<matrix>/<method>   our ordering driver (graph, kernel, postorder, check);
//                             plain AMD, AMF and MMD (1, 3, 4) are not registered on the
//                             full-size mixed models (ids 2, 3): without a dense-row test
//                             they run for many minutes there (QAMD 2 and AMDPRE 5 do not;
//                             KOLT_BENCH_ALL=1 in the environment registers them anyway)
//   PeerAmd/<matrix>/<dense>  SuiteSparse amd_order, default controls (dense = 1: rows
//                             denser than its default threshold are set aside) or with its
//                             dense-row test off (dense = 0, the same method as our AMD)
//   Pair/<matrix>/<method>/<dense>  our ordering driver and the peer's amd_order timed in
//                             turn in one process, each call from the same memory state:
//                             counters ours and peer (median ms), ratio (median of the
//                             pairs' ratios), faults of each (median)
//   PeerMetis/<matrix>        METIS_NodeND of the graph library on the 0-based graph
//   Symbolic/<matrix>         our symbolic analysis under our AMD's permutation (QAMD's
//                             for mme and mme_rr)
//   PeerAnalyze/<matrix>      CHOLMOD supernodal analysis under the same permutation
//   PeerAnalyzeAmd/<matrix>   CHOLMOD supernodal analysis with its own AMD ordering
//                             (dense rows handled as it does by default): ordering and
//                             symbolic steps together, the peer of a whole analysis
//   SymbolicPair/<matrix>/<kept>  Symbolic and PeerAnalyze timed in turn in one run, from
//                             the same memory state, with new or kept solver objects
//                             (see there); the figures of the symbolic comparison
// Counters: L0 = nonzeros of L (diagonal included) of the ordering; faults = fresh pages
// (minor page faults) the timed analyses touched, summed over the iterations.
// Run single-threaded:  OMP_NUM_THREADS=1 <build>/bench/bench_kolt --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <amd.h>
#include <cholmod.h>
#include <metis.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../common/bench_main.hpp"
#include "common/cholmod_peer.hpp"  // from tests/
#include "sparse/solver/fixtures/kolt_matrices.hpp"  // from tests/
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

namespace {

using Pattern = kx::test::kolt::Pattern;

const Pattern& matrix(int id) {
    static std::map<int, Pattern> cache;
    auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    Pattern p;
    switch (id) {
    case 0: p = kx::test::kolt::grid(500, 2); break;
    case 1: p = kx::test::kolt::grid(40, 3); break;
    case 2: p = kx::test::kolt::mme(500000, 11); break;
    case 3: p = kx::test::kolt::mme(150000, 12, 3); break;
    case 4: p = kx::test::kolt::mme(50000, 13); break;
    case 5: p = kx::test::kolt::mme(20000, 14, 3); break;
    case 6: p = kx::test::kolt::mme(25000, 15); break;
    default: p = kx::test::kolt::mme(100000, 16); break;
    }
    return cache.emplace(id, std::move(p)).first->second;
}
const char* kNames[] = {"grid2", "grid3", "mme", "mme_rr", "mme50k", "mme_rr20k", "mme25k", "mme100k"};
constexpr int kMatrices = 8;

// Our AMD permutation of a matrix (cached), new-to-old 1-based.  The 500,000-equation
// mixed models take the quasi-dense variant (the same fill as plain AMD on these
// families, without its long run on the dense mean and sex rows).
const std::vector<int>& our_amd_perm(int id) {
    static std::map<int, std::vector<int>> cache;
    auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    const Pattern& a = matrix(id);
    kx::kolt::kolt_state st;
    std::vector<int> perm(static_cast<std::size_t>(a.n));
    kx::kolt::kolt_order_i4(a.n, a.ia.data(), a.ja.data(), id == 2 || id == 3 ? 2 : 1, perm.data(), nullptr, 0, st);
    return cache.emplace(id, std::move(perm)).first->second;
}

long long symbolic_L0(const Pattern& a, const std::vector<int>& perm) {
    kx::kolt::kolt_state st;
    st.merge_supernodes_from = std::numeric_limits<int>::max();  // the entries of L only, no merged zeros
    std::vector<int> p = perm;
    kx::kolt::kolt_order_i4(a.n, a.ia.data(), a.ja.data(), 9, p.data(), nullptr, 0, st);
    kx::kolt::kolt_symfac_i4(a.n, a.ia.data(), a.ja.data(), 0, st);
    return st.iparm(kx::kolt::slot::L0);
}

// Memory state before each timed ordering call, the same for ours and the peer's (the
// allocator's reuse of freed blocks otherwise depends on what ran before, e.g. the
// untimed symbolic step between repetitions): by default the heap's free memory is
// handed back to the system, so every call starts on fresh pages as the one ordering
// of a program run does; KOLT_BENCH_WARM=1 runs the call once untimed instead, so the
// timed call finds the pages its previous twin freed.
template <class F>
void timed_call(benchmark::State& s, F&& call) {
    s.PauseTiming();
    if (std::getenv("KOLT_BENCH_WARM") != nullptr) call(); else malloc_trim(0);
    s.ResumeTiming();
    call();
}

void Order(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const int method = static_cast<int>(s.range(1));
    const Pattern& a = matrix(id);
    std::vector<int> perm(static_cast<std::size_t>(a.n));
    int e = 0;
    for (auto _ : s) {
        timed_call(s, [&] {
            kx::kolt::kolt_state st;
            e = kx::kolt::kolt_order_i4(a.n, a.ia.data(), a.ja.data(), method, perm.data(), nullptr, 0, st);
        });
        if (e != 0) s.SkipWithError("ordering failed");
    }
    s.counters["L0"] = static_cast<double>(symbolic_L0(a, perm));
    s.SetLabel(std::string(kNames[id]) + "/method " + std::to_string(method));
}

struct Csc {
    std::vector<int> p, i;
};
Csc lower_csc(const Pattern& a) {
    Csc c;
    for (auto v : a.ia) c.p.push_back(v - 1);
    for (auto v : a.ja) c.i.push_back(v - 1);
    return c;
}

void PeerAmd(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const Pattern& a = matrix(id);
    Csc c = lower_csc(a);
    const bool dense = s.range(1) != 0;
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_defaults(control);
    if (!dense) control[AMD_DENSE] = -1;
    std::vector<int> P(static_cast<std::size_t>(a.n));
    for (auto _ : s) timed_call(s, [&] { amd_order(a.n, c.p.data(), c.i.data(), P.data(), control, info); });
    std::vector<int> perm(P.size());
    for (std::size_t k = 0; k < P.size(); ++k) perm[k] = P[k] + 1;
    s.counters["L0"] = static_cast<double>(symbolic_L0(a, perm));
    s.counters["dense"] = info[AMD_NDENSE];
    s.SetLabel(std::string(kNames[id]) + (dense ? "/default" : "/dense test off"));
}

// Process CPU time in ms (page faults included: they are the call's own work).
double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}
long minor_faults();

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Our ordering and the peer's timed in turn (ours first in odd pairs, the peer's first in
// even ones), KOLT_BENCH_PAIRS pairs (default 7).  Before every timed call the memory
// state is set as in timed_call, so both sides start from the same state: cold (free heap
// memory handed back) or, with KOLT_BENCH_WARM=1, right after an untimed twin.  Ratios
// are taken within a pair, so a slow phase of the machine or of this process's pages
// weighs on both sides alike.
void Pair(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const int method = static_cast<int>(s.range(1));
    const bool dense = s.range(2) != 0;
    const Pattern& a = matrix(id);
    Csc c = lower_csc(a);
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_defaults(control);
    if (!dense) control[AMD_DENSE] = -1;
    std::vector<int> perm(static_cast<std::size_t>(a.n)), P(perm.size());
    int e = 0;
    auto ours = [&] {
        kx::kolt::kolt_state st;
        e = kx::kolt::kolt_order_i4(a.n, a.ia.data(), a.ja.data(), method, perm.data(), nullptr, 0, st);
    };
    auto peer = [&] { amd_order(a.n, c.p.data(), c.i.data(), P.data(), control, info); };
    const char* env = std::getenv("KOLT_BENCH_PAIRS");
    const int pairs = std::max(1, env ? std::atoi(env) : 7);
    const bool warm = std::getenv("KOLT_BENCH_WARM") != nullptr;
    std::vector<double> t_ours, t_peer, ratio, f_ours, f_peer;
    auto run = [&](auto&& call, std::vector<double>& t, std::vector<double>& f) {
        if (warm) call(); else malloc_trim(0);
        const long f0 = minor_faults();
        const double t0 = cpu_ms();
        call();
        t.push_back(cpu_ms() - t0);
        f.push_back(static_cast<double>(minor_faults() - f0));
    };
    for (auto _ : s) {
        for (int k = 0; k < pairs; ++k) {
            if (k % 2 == 0) {
                run(ours, t_ours, f_ours);
                run(peer, t_peer, f_peer);
            } else {
                run(peer, t_peer, f_peer);
                run(ours, t_ours, f_ours);
            }
            ratio.push_back(t_ours.back() / t_peer.back());
        }
        s.SetIterationTime(1e-3 * median(t_ours));
    }
    if (e != 0) s.SkipWithError("ordering failed");
    s.counters["ours"] = median(t_ours);
    s.counters["peer"] = median(t_peer);
    s.counters["ratio"] = median(ratio);
    s.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    s.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    s.counters["faults_ours"] = median(f_ours);
    s.counters["faults_peer"] = median(f_peer);
    std::vector<int> peer_perm(P.size());
    for (std::size_t k = 0; k < P.size(); ++k) peer_perm[k] = P[k] + 1;
    s.counters["L0_ours"] = static_cast<double>(symbolic_L0(a, perm));
    s.counters["L0_peer"] = static_cast<double>(symbolic_L0(a, peer_perm));
    s.SetLabel(std::string(kNames[id]) + "/method " + std::to_string(method) + (dense ? "/peer default" : "/peer dense test off"));
}

void PeerMetis(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const Pattern& a = matrix(id);
    // 0-based graph with both triangles, no diagonal
    const long long glen = kx::kolt::graph_length_i4(a.n, a.ia.data(), a.ja.data());
    std::vector<int> pe(static_cast<std::size_t>(a.n) + 1), iw(static_cast<std::size_t>(glen) + 1);
    kx::kolt::build_graph_i4(a.n, a.ia.data(), a.ja.data(), pe.data(), iw.data(), glen);
    std::vector<idx_t> x(pe.begin(), pe.end()), adj(iw.begin(), iw.end());
    for (auto& v : x) --v;
    for (auto& v : adj) --v;
    idx_t opts[METIS_NOPTIONS];
    METIS_SetDefaultOptions(opts);
    idx_t n = a.n;
    std::vector<idx_t> P(static_cast<std::size_t>(a.n)), IP(static_cast<std::size_t>(a.n));
    for (auto _ : s) ::METIS_NodeND(&n, x.data(), adj.data(), nullptr, opts, P.data(), IP.data());
    std::vector<int> perm(P.size());
    for (std::size_t k = 0; k < P.size(); ++k) perm[k] = static_cast<int>(P[k]) + 1;
    s.counters["L0"] = static_cast<double>(symbolic_L0(a, perm));
    s.SetLabel(kNames[id]);
}

// Minor page faults of the process so far (fresh pages the timed step touches).
long minor_faults() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt;
}

// The memory state before each timed analysis, as timed_call sets it for the orderings:
// cold by default (free heap memory handed back, the analysis works on fresh pages), warm
// with KOLT_BENCH_WARM=1 (twin runs untimed first and frees its pages).  The time only
// covers the analysis; the state or factor is freed outside it.
bool bench_warm() { return std::getenv("KOLT_BENCH_WARM") != nullptr; }

void Symbolic(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const Pattern& a = matrix(id);
    const std::vector<int>& perm = our_amd_perm(id);
    auto ordered = [&] {
        auto st = std::make_unique<kx::kolt::kolt_state>();
        std::vector<int> p = perm;
        kx::kolt::kolt_order_i4(a.n, a.ia.data(), a.ja.data(), 9, p.data(), nullptr, 0, *st);
        return st;
    };
    long long L0 = 0;
    long faults = 0;
    for (auto _ : s) {
        s.PauseTiming();
        if (bench_warm()) kx::kolt::kolt_symfac_i4(a.n, a.ia.data(), a.ja.data(), 0, *ordered());
        auto st = ordered();
        if (!bench_warm()) malloc_trim(0);
        const long f0 = minor_faults();
        s.ResumeTiming();
        if (kx::kolt::kolt_symfac_i4(a.n, a.ia.data(), a.ja.data(), 0, *st) != 0) s.SkipWithError("symbolic failed");
        s.PauseTiming();
        faults += minor_faults() - f0;
        L0 = st->iparm(kx::kolt::slot::L0);
        st.reset();
        s.ResumeTiming();
    }
    s.counters["L0"] = static_cast<double>(L0);
    s.counters["faults"] = static_cast<double>(faults);
    s.SetLabel(kNames[id]);
}

// The peer's view of a lower triangle (pattern only, no copy).
cholmod_sparse peer_pattern(int n, Csc& c) {
    cholmod_sparse A{};
    A.nrow = A.ncol = static_cast<size_t>(n);
    A.nzmax = c.i.size();
    A.p = c.p.data();
    A.i = c.i.data();
    A.stype = -1;
    A.itype = CHOLMOD_INT;
    A.xtype = CHOLMOD_PATTERN;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = 1;
    A.packed = 1;
    return A;
}

// CHOLMOD analysis of a matrix (lower triangle, given permutation or null for its AMD).
double peer_analyze(benchmark::State& s, const Pattern& a, const int* perm0) {
    Csc c = lower_csc(a);
    cholmod_common cm;
    kx::test::peer_start(cm, perm0 ? kx::test::PeerOrdering::given : kx::test::PeerOrdering::amd);
    cholmod_sparse A = peer_pattern(a.n, c);
    double L0 = 0;
    long faults = 0;
    for (auto _ : s) {
        s.PauseTiming();
        if (bench_warm()) {
            cholmod_factor* twin = cholmod_analyze_p(&A, const_cast<int*>(perm0), nullptr, 0, &cm);
            cholmod_free_factor(&twin, &cm);
        } else {
            malloc_trim(0);
        }
        const long f0 = minor_faults();
        s.ResumeTiming();
        cholmod_factor* L = cholmod_analyze_p(&A, const_cast<int*>(perm0), nullptr, 0, &cm);
        s.PauseTiming();
        faults += minor_faults() - f0;
        L0 = cm.lnz;
        cholmod_free_factor(&L, &cm);
        s.ResumeTiming();
    }
    cholmod_finish(&cm);
    s.counters["faults"] = static_cast<double>(faults);
    return L0;
}

void PeerAnalyze(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    std::vector<int> perm0;
    for (int v : our_amd_perm(id)) perm0.push_back(v - 1);
    s.counters["L0"] = peer_analyze(s, matrix(id), perm0.data());
    s.SetLabel(kNames[id]);
}

void PeerAnalyzeAmd(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    s.counters["L0"] = peer_analyze(s, matrix(id), nullptr);
    s.SetLabel(kNames[id]);
}

// SymbolicPair/<matrix>/<kept>: our analysis and the peer's timed in turn in one
// process, pair after pair, the first of each pair alternating; before every timed call
// the heap's free memory is handed back (malloc_trim), so both start from the same memory
// state.  kept = 0: each call gets a new solver object (our kolt_state, ordered by the given
// permutation; the peer's common object), made and destroyed outside the timed region:
// the one analysis of a program run.  kept = 1: each side keeps its object across the
// calls (our kolt_state with the work memory its analysis keeps, reset and ordered again
// between calls; the peer's common object with its workspace): repeated analyses.  One
// untimed pair first.  Counters (medians over the pairs, KOLT_BENCH_PAIRS, default 7):
// ours/peer CPU ms, ratio = median of the per-pair CPU ratios ours/peer, wall_ratio the
// same for elapsed time, and the fresh pages (minor faults) of each side's call.
struct PairCall {
    double cpu = 0, wall = 0;
    long faults = 0;
};
double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
template <class F>
PairCall timed_pair_call(F&& call) {
    malloc_trim(0);
    PairCall r;
    const long f0 = minor_faults();
    const double c0 = seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
    call();
    r.wall = seconds(CLOCK_MONOTONIC) - w0;
    r.cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    r.faults = minor_faults() - f0;
    return r;
}
template <class T>
double median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? static_cast<double>(v[m]) : 0.5 * (static_cast<double>(v[m - 1]) + static_cast<double>(v[m]));
}

void SymbolicPair(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const bool kept = s.range(1) != 0;
    const Pattern& a = matrix(id);
    const std::vector<int>& perm = our_amd_perm(id);
    std::vector<int> perm0;
    for (int v : perm) perm0.push_back(v - 1);
    Csc c = lower_csc(a);
    cholmod_sparse A = peer_pattern(a.n, c);
    auto start_common = [](cholmod_common& cm) { kx::test::peer_start(cm, kx::test::PeerOrdering::given); };
    kx::kolt::kolt_state our_kept;
    cholmod_common peer_kept;
    start_common(peer_kept);
    // The timed analysis is the default one, small supernodes merged as the peer amalgamates
    // its own; L's entries (merged zeros left out) are counted by an untimed analysis.
    const long long L0_ours = symbolic_L0(a, perm);
    long long L0_peer = 0;
    bool failed = false;
    auto ours = [&] {
        std::unique_ptr<kx::kolt::kolt_state> fresh;
        kx::kolt::kolt_state* st = &our_kept;
        if (kept) {
            kx::kolt::kolt_reset_defaults(our_kept);
        } else {
            fresh = std::make_unique<kx::kolt::kolt_state>();
            st = fresh.get();
        }
        std::vector<int> p = perm;
        kx::kolt::kolt_order_i4(a.n, a.ia.data(), a.ja.data(), 9, p.data(), nullptr, 0, *st);
        int e = 0;
        const PairCall r = timed_pair_call([&] { e = kx::kolt::kolt_symfac_i4(a.n, a.ia.data(), a.ja.data(), 0, *st); });
        failed = failed || e != 0;
        return r;
    };
    auto peer = [&] {
        cholmod_common fresh;
        cholmod_common* cm = &peer_kept;
        if (!kept) {
            start_common(fresh);
            cm = &fresh;
        }
        cholmod_factor* L = nullptr;
        const PairCall r = timed_pair_call([&] { L = cholmod_analyze_p(&A, perm0.data(), nullptr, 0, cm); });
        failed = failed || L == nullptr;
        L0_peer = static_cast<long long>(cm->lnz);
        cholmod_free_factor(&L, cm);
        if (!kept) cholmod_finish(&fresh);
        return r;
    };
    const char* env = std::getenv("KOLT_BENCH_PAIRS");
    const int pairs = env ? std::max(1, std::atoi(env)) : 7;
    std::vector<double> cpu_o, cpu_p, ratio, wall_ratio;
    std::vector<long> f_o, f_p;
    for (auto _ : s) {
        ours();
        peer();
        for (int k = 0; k < pairs; ++k) {
            PairCall o, q;
            if (k % 2 == 0) {
                o = ours();
                q = peer();
            } else {
                q = peer();
                o = ours();
            }
            cpu_o.push_back(o.cpu);
            cpu_p.push_back(q.cpu);
            ratio.push_back(o.cpu / q.cpu);
            wall_ratio.push_back(o.wall / q.wall);
            f_o.push_back(o.faults);
            f_p.push_back(q.faults);
        }
    }
    cholmod_finish(&peer_kept);
    if (failed || L0_ours != L0_peer) s.SkipWithError("analysis failed or the nonzeros of L differ");
    s.counters["ours_ms"] = 1e3 * median(cpu_o);
    s.counters["peer_ms"] = 1e3 * median(cpu_p);
    s.counters["ratio"] = median(ratio);
    s.counters["wall_ratio"] = median(wall_ratio);
    s.counters["ours_faults"] = median(f_o);
    s.counters["peer_faults"] = median(f_p);
    s.counters["L0"] = static_cast<double>(L0_ours);
    s.SetLabel(std::string(kNames[id]) + (kept ? "/kept objects" : "/new objects"));
}

void Matrices(benchmark::internal::Benchmark* b) {
    for (int id = 0; id < 6; ++id) b->Args({id});
}
void OrderArgs(benchmark::internal::Benchmark* b) {
    const bool all = std::getenv("KOLT_BENCH_ALL") != nullptr;  // also the very long runs
    for (int id = 0; id < kMatrices; ++id)
        for (int m : {0, 1, 2, 3, 4, 5})
            if (all || !((id == 2 || id == 3) && (m == 1 || m == 3 || m == 4))) b->Args({id, m});
}
void SymbolicPairArgs(benchmark::internal::Benchmark* b) {
    for (int id = 0; id < 6; ++id)
        for (int kept : {0, 1}) b->Args({id, kept});
}
void PeerAmdArgs(benchmark::internal::Benchmark* b) {
    for (int id = 0; id < kMatrices; ++id)
        for (int dense : {1, 0}) b->Args({id, dense});
}

BENCHMARK(Order)->Apply(OrderArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerAmd)->Apply(PeerAmdArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
// Plain AMD against the peer with its dense-row test off (the same method) and with its
// default; QAMD and AMDPRE (the methods that set dense rows aside) against its default.
void PairArgs(benchmark::internal::Benchmark* b) {
    const bool all = std::getenv("KOLT_BENCH_ALL") != nullptr;
    for (int id = 0; id < kMatrices; ++id) {
        const bool big = id == 2 || id == 3;
        if (all || !big) b->Args({id, 1, 0});
        if (all || !big) b->Args({id, 1, 1});
        b->Args({id, 2, 1});
        b->Args({id, 5, 1});
    }
}

BENCHMARK(Pair)->Apply(PairArgs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PeerMetis)->Apply(Matrices)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Symbolic)->Apply(Matrices)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerAnalyze)->Apply(Matrices)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerAnalyzeAmd)->Apply(Matrices)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SymbolicPair)->Apply(SymbolicPairArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

KX_BENCHMARK_MAIN();
