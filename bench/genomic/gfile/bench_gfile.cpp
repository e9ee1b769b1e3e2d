// Genotype file readers on a large synthetic set: a digit marker file (one line per animal),
// its gzip twin, and the matching SNP-major .bed, each read into packed 32-bit words.
//
// Workload: KX_GFILE_ANIMALS (default 10000) x KX_GFILE_MARKERS (default 50000) genotypes
// with about 5 % missing, written once into KX_GFILE_BENCH_DIR (default /tmp/kx_gfile_bench)
// outside the timed loops: geno.txt, geno.txt.gz (our gzip writer, level 1), geno.bed/.bim/.fam.
// Counters: bytes read per second of the file as stored.  Baselines (the zcat tool and the
// peer program on the same .bed) are timed by bench/genomic/gfile/run_gfile_bench.sh in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../../common/bench_env.hpp"
#include "../../common/bench_main.hpp"
#include "genomic/gfile/gfile.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::gfile;

namespace {

struct Set {
    std::string dir;
    i4 animals = 10000, markers = 50000, offset = 0;
    std::string txt, gz, bed;
};

using bench::env_or;
using bench::scratch_dir;

const Set& data_set() {
    static const Set s = [] {
        Set s;
        s.dir = scratch_dir("KX_GFILE_BENCH_DIR", "kx_gfile_bench");
        s.animals = env_or("KX_GFILE_ANIMALS", 10000);
        s.markers = env_or("KX_GFILE_MARKERS", 50000);
        s.txt = s.dir + "/geno.txt";
        s.gz = s.dir + "/geno.txt.gz";
        s.bed = s.dir + "/geno.bed";
        const std::string id = "ANIMAL0000000 ";  // 14 columns before the genotype string
        s.offset = static_cast<i4>(id.size());
        std::filesystem::create_directories(s.dir);
        const i8 want = static_cast<i8>(s.animals) * (s.offset + s.markers + 1);
        if (io::file_size(s.txt) == want && io::exists(s.gz) && io::exists(s.bed)) return s;
        std::mt19937_64 rng(20261216);
        const i4 nw = (s.markers - 1) / 16 + 1;
        Mat<u4> words(nw, s.animals, 0u);
        std::FILE* f = std::fopen(s.txt.c_str(), "wb");
        GzStream z = 0;
        i4 st = 0;
        gz_open(z, s.gz, st, gzip_buffer_size(), "w1");
        std::string line;
        for (i4 a = 1; a <= s.animals; ++a) {
            line = "ANIMAL" + std::to_string(1000000 + a) + " ";
            line.resize(static_cast<std::size_t>(s.offset), ' ');
            for (i4 j = 0; j < s.markers; ++j) {
                const unsigned r = static_cast<unsigned>(rng() % 100);
                const int v = r < 5 ? 5 : r < 35 ? 0 : r < 75 ? 1 : 2;
                line.push_back(static_cast<char>('0' + v));
                const u4 code = v == 0 ? 2 : v == 1 ? 3 : v == 2 ? 1 : 0;
                words(j / 16 + 1, a) |= code << (2 * (j % 16));
            }
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), f);
            zlib_gzwrite(z, line.data(), static_cast<i4>(line.size()));
        }
        std::fclose(f);
        gz_close(z, st);
        bed_write_packed32(s.markers, s.animals, words, true, s.bed, st);
        write_numbered_bim(s.markers, s.dir + "/geno.bim");
        write_numbered_fam(s.animals, s.dir + "/geno.fam");
        return s;
    }();
    return s;
}

template <class Read>
void run(benchmark::State& state, const std::string& file, Read&& read) {
    const Set& s = data_set();
    Mat<u4> m((s.markers - 1) / 16 + 1, s.animals);
    for (auto _ : state) {
        i4 st = -1;
        read(s, m, st);
        if (st != 0) state.SkipWithError("reader failed");
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(io::file_size(file)) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// A marker-file reader of the form (file, orientation, mode, offset, markers, animals, matrix,
// status), reading the set's file named by member file.
template <class Read>
void text_reader(benchmark::State& state, std::string Set::*file, Read&& read) {
    run(state, data_set().*file, [&](const Set& s, Mat<u4>& m, i4& st) {
        read(s.*file, "T", "N", s.offset, s.markers, s.animals, m, st);
    });
}

void BM_TextDirect32(benchmark::State& state) { text_reader(state, &Set::txt, stream_read_genotypes_direct32); }
void BM_TextStreamPack32(benchmark::State& state) {
    text_reader(state, &Set::txt, [](auto&&... a) { stream_read_genotypes_pack32(a...); });
}
void BM_TextLines32(benchmark::State& state) { text_reader(state, &Set::txt, read_genotypes_pack32); }
void BM_GzLayerPlain32(benchmark::State& state) {
    text_reader(state, &Set::txt, [](auto&&... a) { gz_read_genotypes_pack32(a...); });
}
void BM_GzLayerGzip32(benchmark::State& state) {
    text_reader(state, &Set::gz, [](auto&&... a) { gz_read_genotypes_pack32(a...); });
}
void BM_Bed32(benchmark::State& state) {
    run(state, data_set().bed, [](const Set& s, Mat<u4>& m, i4& st) {
        bed_read_matrix(s.bed, s.markers, s.animals, "T", "N", m, st);
    });
}

}  // namespace

BENCHMARK(BM_TextDirect32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TextStreamPack32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TextLines32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GzLayerPlain32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GzLayerGzip32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Bed32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
KX_BENCHMARK_MAIN();
