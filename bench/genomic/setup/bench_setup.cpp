// The whole genomic set-up (setup_genomic) on one large case.
//
// Workload: the pedigree of bench/pedigree/ped_gen.hpp (KX_SETUP_ANIMALS, 500,000 by
// default) renumbered parents first; its youngest KX_SETUP_GENOTYPED (20,000) animals
// genotyped with KX_SETUP_MARKERS (50,000) markers (genes dropped through the pedigree from
// founders drawn at per-marker frequencies, so that G follows A22; no missing call), written as the marker text file and its XrefID file in a
// scratch directory (outside the timing).  Options: G by its first method, A22 by Colleau's
// method, tuning and blending at their defaults, the A22-inverse, the G-inverse and GimA22i
// made, nothing saved.
//
// Counters: seconds (wall of the whole set-up); one counter per group of stages (pedigree,
// A22, genotypes, G, inverses, finish: cx.setup.stage_seconds); peak_rss_gb (maximum resident
// set of the process, getrusage, the writing of the case included); setup_peak_gb (the
// growth of the resident set during the set-up to its highest point: what the set-up itself
// held at its peak; start_rss_gb the resident set when it starts); report_gb (the memory
// report's total at the end, after the set-up has released G and the genotypes);
// named_peak_gb (the largest total of the memory report over the set-up: the named arrays at
// their most); peak_over_named (setup_peak_gb / named_peak_gb); load1.
// No peer: no other program makes this set of matrices.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../common/bench_main.hpp"
#include "../../pedigree/ped_gen.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/setup.hpp"
#include "params/params.hpp"
#include "util/clock.hpp"
#include "util/io.hpp"

using namespace kx;

namespace {

i4 env_or(const char* name, i4 dflt) {
    const char* e = std::getenv(name);
    return e ? std::atoi(e) : dflt;
}
const i4 kAnimals = env_or("KX_SETUP_ANIMALS", 500000), kGenotyped = env_or("KX_SETUP_GENOTYPED", 20000),
         kMarkers = env_or("KX_SETUP_MARKERS", 50000);

double load1() {
    std::ifstream f("/proc/loadavg");
    double l = 0;
    f >> l;
    return l;
}

/// The high-water mark of the resident set set back to the present resident set, so that
/// the peak of the set-up leaves out the writing of the case.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
/// A line of /proc/self/status in GB: the high-water mark of the resident set since the last
/// reset (VmHWM) or the resident set now (VmRSS).
double status_gb(const std::string& name) {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == name) {
            double kb = 0;
            f >> kb;
            return kb / (1024.0 * 1024.0);
        }
        f.ignore(1 << 20, '\n');
    }
    return 0.0;
}

/// The input files in the current directory: ped.txt, snp.txt, snp.txt_XrefID, p.par.
void write_case() {
    const ped::PedArray& p = bench::pedigree(kAnimals, 0).ped;
    Vec<i4> start, prog, gen;
    i4 loop = 0;
    ped::progeny_lists(kAnimals, p, start, prog);
    ped::pedigree_generations(kAnimals, p, start, prog, gen, loop);
    std::vector<i4> order;
    i4 G = 0;
    for (i4 v : gen) G = std::max(G, v);
    for (i4 g = 0; g <= G; ++g)
        for (i4 i = 1; i <= kAnimals; ++i)
            if (gen(i) == g) order.push_back(i);
    Vec<i4> pos(kAnimals, 0);
    for (i4 k = 1; k <= kAnimals; ++k) pos(order[static_cast<std::size_t>(k - 1)]) = k;
    std::vector<std::array<i4, 2>> parents(static_cast<std::size_t>(kAnimals) + 1);
    {
        std::ofstream f("ped.txt");
        for (i4 i = 1; i <= kAnimals; ++i)
            for (i4 r = 1; r <= 2; ++r) parents[pos(i)][r - 1] = p(r, i) > 0 ? pos(p(r, i)) : 0;
        for (i4 q = 1; q <= kAnimals; ++q) f << q << ' ' << parents[q][0] << ' ' << parents[q][1] << '\n';
    }
    // Genes dropped through the pedigree, 4,096 markers at a time: a founder's allele is
    // drawn at the marker's base frequency, a known parent passes either of its two alleles.
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    std::vector<std::uint64_t> threshold(static_cast<std::size_t>(kMarkers));
    for (std::uint64_t& t : threshold) t = static_cast<std::uint64_t>(u(rng) * 18446744073709551615.0);
    constexpr i8 W = 64;  // words of one haplotype in a block
    std::vector<std::uint64_t> hap(static_cast<std::size_t>(kAnimals + 1) * 2 * W);
    std::vector<char> codes(static_cast<std::size_t>(kGenotyped) * static_cast<std::size_t>(kMarkers));
    for (i8 c0 = 0; c0 < kMarkers; c0 += 64 * W) {
        const i8 nm = std::min<i8>(64 * W, kMarkers - c0), nw = (nm + 63) / 64;
        for (i4 q = 1; q <= kAnimals; ++q)
            for (i4 side = 0; side < 2; ++side) {
                std::uint64_t* h = &hap[(static_cast<std::size_t>(q) * 2 + side) * W];
                const i4 par = parents[static_cast<std::size_t>(q)][side];
                if (par > 0) {
                    const std::uint64_t* a = &hap[static_cast<std::size_t>(par) * 2 * W];
                    for (i8 w = 0; w < nw; ++w) {
                        const std::uint64_t m = rng();
                        h[w] = (a[w] & m) | (a[w + W] & ~m);
                    }
                } else {
                    for (i8 w = 0; w < nw; ++w) h[w] = 0;
                    for (i8 k = 0; k < nm; ++k)
                        if (rng() < threshold[static_cast<std::size_t>(c0 + k)]) h[k / 64] |= std::uint64_t{1} << (k % 64);
                }
            }
        for (i4 j = 0; j < kGenotyped; ++j) {
            const std::uint64_t* h = &hap[static_cast<std::size_t>(kAnimals - kGenotyped + 1 + j) * 2 * W];
            char* out = &codes[static_cast<std::size_t>(j) * static_cast<std::size_t>(kMarkers) + static_cast<std::size_t>(c0)];
            for (i8 k = 0; k < nm; ++k)
                out[k] = static_cast<char>('0' + ((h[k / 64] >> (k % 64)) & 1) + ((h[W + k / 64] >> (k % 64)) & 1));
        }
    }
    hap = {};
    std::ofstream x("snp.txt_XrefID"), s("snp.txt");
    std::string line;
    for (i4 j = 1; j <= kGenotyped; ++j) {
        const i4 code = kAnimals - kGenotyped + j;  // the youngest animals
        x << code << " ID" << code << '\n';
        line = "ID" + std::to_string(code);
        line.resize(12, ' ');
        line.append(&codes[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(kMarkers)],
                    static_cast<std::size_t>(kMarkers));
        s << line << '\n';
    }
    std::ofstream par("p.par");
    par << "DATAFILE\nd.txt\nOPTION SNP_file snp.txt\nOPTION maxsnp " << kMarkers + 100 << "\n";  // the ID and the whole line fit
}

void BM_Setup(benchmark::State& st) {
    const std::filesystem::path old = std::filesystem::current_path();
    std::string dir = (std::filesystem::temp_directory_path() / "kxbench-setup-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        st.SkipWithError("no scratch directory");
        return;
    }
    std::filesystem::current_path(dir);
    write_case();
    for (auto _ : st) {
        params::parameter_data model;
        grm::genomic_context cx(model);
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        io::open(params::parfile_unit, "p.par", o);
        grm::read_genomic_options(std::nullopt, cx);
        io::close(params::parfile_unit);
        io::Unit ped = io::Unit::open_free("ped.txt", o);
        reset_peak();
        const double start = status_gb("VmRSS:");
        const double t0 = clk::wall_seconds();
        grm::setup_genomic(1, ped, cx);
        st.counters["seconds"] = clk::wall_seconds() - t0;
        for (const auto& [stage, sec] : cx.setup.stage_seconds) st.counters[stage] = sec;
        constexpr double gb = 1.0 / (1024.0 * 1024.0 * 1024.0);
        const double report = grm::genomic_memory_bytes(cx)[21] * gb, named = cx.setup.named_peak_bytes * gb,
                     peak = status_gb("VmHWM:") - start;
        st.counters["report_gb"] = report;
        st.counters["named_peak_gb"] = named;
        st.counters["start_rss_gb"] = start;
        st.counters["setup_peak_gb"] = peak;
        st.counters["peak_over_named"] = named > 0 ? peak / named : 0.0;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    st.counters["peak_rss_gb"] = static_cast<double>(ru.ru_maxrss) / (1024.0 * 1024.0);
    st.counters["load1"] = load1();
    std::filesystem::current_path(old);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_Setup)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

KX_BENCHMARK_MAIN();
