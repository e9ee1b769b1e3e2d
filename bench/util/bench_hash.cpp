// Insert and look up N distinct 32-bit keys (default 10 million; KX_BENCH_KEYS overrides)
// in db_hash (prime-sum search), db_hash_jenkins (MurmurHash3 probe), Hashtable (in-memory
// growth) and std::unordered_map, all starting small so that growth is included.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../common/bench_main.hpp"
#include "util/db_hash.hpp"
#include "util/hashtable.hpp"

namespace {

using kx::i4;
using kx::i8;

// Times inserts and lookups of one shared key sequence in three kinds of table. The key list is a
// function-local static, so every benchmark works through the same keys in the same order. Insert
// benchmarks fill a fresh table inside the loop; lookup benchmarks fill a static table before the
// loop and then probe it with each key. All of them compare a count with the number of keys and
// report an error on a mismatch.
std::size_t key_count() {
    const char* e = std::getenv("KX_BENCH_KEYS");
    return e ? static_cast<std::size_t>(std::atoll(e)) : 10000000u;
}

// Distinct non-zero keys in random order (validated outside the timed loops).
const std::vector<i4>& keys() {
    // The list is built on the first call and kept, so KX_BENCH_KEYS is read once; the fixed seed
    // repeats the same sequence in every run.
    static const std::vector<i4> k = [] {
        const std::size_t n = key_count();
        std::mt19937 rng(20261216);
        std::unordered_set<i4> seen;
        seen.reserve(n * 2);
        std::vector<i4> v;
        v.reserve(n);
        while (v.size() < n) {
            const i4 x = static_cast<i4>(rng());
            // A zero or repeated draw is dropped and the loop draws again, so n must stay below
            // 2^32, the number of distinct 32-bit values, or the loop cannot end.
            if (x != 0 && seen.insert(x).second) v.push_back(x);
        }
        return v;
    }();
    return k;
}

// The fields and the index are declared before the first insert. Each key then takes two calls,
// one for the key and one for its 1-based position in the list.
template <class Ops>
void build_db(kx::db_hash& t) {
    Ops::init_db(t);
    Ops::add_fields(t, "key", "integer");
    Ops::add_fields(t, "n", "integer");
    Ops::set_index(t, "key");
    Ops::align_db(t, 1000);
    i4 n = 0;
    for (i4 k : keys()) {
        Ops::insert_el_int(t, "key", k);
        Ops::insert_el_int(t, "n", ++n);
    }
}

template <class Ops>
void BM_DbHashInsert(benchmark::State& state) {
    for (auto _ : state) {
        // The table is local to the iteration, so its construction and destruction count in the
        // measured time.
        kx::db_hash t;
        build_db<Ops>(t);
        benchmark::DoNotOptimize(t.filled);
        if (static_cast<std::size_t>(t.filled) != keys().size()) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(static_cast<i8>(state.iterations() * keys().size()));
}

template <class Ops>
void BM_DbHashLookup(benchmark::State& state) {
    // Each Ops instantiation has its own static table, so the two hash variants never share data.
    static kx::db_hash t;
    // Filling before the loop keeps the build out of the lookup time, and the status test skips it
    // when the function is entered again.
    if (t.status == 0) build_db<Ops>(t);
    for (auto _ : state) {
        i8 found = 0;
        for (i4 k : keys()) found += Ops::find_key_int(t, k);
        if (static_cast<std::size_t>(found) != keys().size()) state.SkipWithError("key lost");
    }
    state.SetItemsProcessed(static_cast<i8>(state.iterations() * keys().size()));
}

void build_ht(kx::Hashtable& h) {
    kx::hashtable_init(h, 1, 1024, 1, "mem", false);
    for (i4 k : keys()) {
        i4 e;
        i8 s;
        // The outputs e and s are required by the call but not used here.
        kx::hashtable_insert(&k, h, e, s);
    }
}

void BM_HashtableInsert(benchmark::State& state) {
    for (auto _ : state) {
        kx::Hashtable h;
        build_ht(h);
        if (static_cast<std::size_t>(h.nfilled) != keys().size()) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(static_cast<i8>(state.iterations() * keys().size()));
}

void BM_HashtableLookup(benchmark::State& state) {
    static kx::Hashtable h;
    if (h.nfilled == 0) build_ht(h);
    for (auto _ : state) {
        i8 found = 0;
        for (i4 k : keys()) {
            i4 e;
            i8 s;
            kx::hashtable_find(&k, h, e, s);
            // A positive e counts as a hit, adding 1 to the total.
            found += e > 0;
        }
        if (static_cast<std::size_t>(found) != keys().size()) state.SkipWithError("key lost");
    }
    state.SetItemsProcessed(static_cast<i8>(state.iterations() * keys().size()));
}

void build_um(std::unordered_map<i4, i4>& m) {
    i4 n = 0;
    for (i4 k : keys()) m.emplace(k, ++n);
}

void BM_UnorderedMapInsert(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<i4, i4> m;
        build_um(m);
        if (m.size() != keys().size()) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(static_cast<i8>(state.iterations() * keys().size()));
}

void BM_UnorderedMapLookup(benchmark::State& state) {
    static std::unordered_map<i4, i4> m;
    if (m.empty()) build_um(m);
    for (auto _ : state) {
        i8 found = 0;
        for (i4 k : keys()) found += m.count(k);
        if (static_cast<std::size_t>(found) != keys().size()) state.SkipWithError("key lost");
    }
    state.SetItemsProcessed(static_cast<i8>(state.iterations() * keys().size()));
}

}  // namespace

// One fixed iteration per benchmark means the reported time covers a single pass over all keys, 10
// million by default.
BENCHMARK(BM_DbHashInsert<kx::dbh>)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbHashLookup<kx::dbh>)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbHashInsert<kx::dbh_jenkins>)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbHashLookup<kx::dbh_jenkins>)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashtableInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashtableLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

KX_BENCHMARK_MAIN();
