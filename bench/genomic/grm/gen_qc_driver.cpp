// Case generator and driver of the genotype quality-control benchmark
// (bench/genomic/grm/run_qc_bench.sh runs it next to the peer).
//   gen_qc_driver make DIR ANIMALS MARKERS   writes DIR/geno.bed, .bim, .fam: a pedigree of
//                                            ANIMALS (a fifth founders, the rest progeny of
//                                            earlier animals, 1 % with a wrong recorded sire),
//                                            unlinked markers passed on by Mendel's rules,
//                                            1 % missing calls
//   gen_qc_driver run DIR                    reads DIR/geno.bed into the genotype matrix and
//                                            runs the quality-control driver with the default
//                                            checks plus Hardy-Weinberg (frequencies, call
//                                            rates, MAF, parent-progeny conflicts, centring);
//                                            prints the wall seconds of reading and of the driver
//   gen_qc_driver run DIR matrix             the same, then builds the centred genotype matrix
//                                            that G reads (the driver leaves it to its first user)
//                                            and prints its seconds too
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "genomic/grm/genoqc.hpp"
#include "params/params.hpp"
#include "util/io.hpp"

using namespace kx;

namespace {

struct rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

int make(const std::string& dir, std::size_t n, std::size_t m) {
    rng r{0x9e3779b97f4a7c15ULL};
    const std::size_t founders = std::max<std::size_t>(n / 5, 2);
    std::vector<std::size_t> sire(n + 1, 0), dam(n + 1, 0), true_sire(n + 1, 0), sex(n + 1, 1);
    for (std::size_t a = 1; a <= n; ++a) sex[a] = a % 2 ? 1 : 2;
    for (std::size_t a = founders + 1; a <= n; ++a) {
        do sire[a] = 1 + r.below(a - 1); while (sex[sire[a]] != 1);
        do dam[a] = 1 + r.below(a - 1); while (sex[dam[a]] != 2);
        true_sire[a] = sire[a];
        if (r.uniform() < 0.01) do true_sire[a] = 1 + r.below(a - 1); while (sex[true_sire[a]] != 1);
    }
    {
        std::ofstream fam(dir + "/geno.fam");
        for (std::size_t a = 1; a <= n; ++a)
            fam << "F " << a << ' ' << sire[a] << ' ' << dam[a] << ' ' << sex[a] << " -9\n";
        std::ofstream bim(dir + "/geno.bim");
        for (std::size_t j = 1; j <= m; ++j) bim << (1 + (j - 1) * 22 / m) << " m" << j << " 0 " << j * 1000 << " A C\n";
    }
    std::ofstream bed(dir + "/geno.bed", std::ios::binary);
    bed.put(0x6c).put(0x1b).put(0x01);
    std::vector<std::uint8_t> h0(n + 1), h1(n + 1);
    std::vector<char> row((n + 3) / 4);
    for (std::size_t j = 1; j <= m; ++j) {
        const double p = 0.05 + 0.9 * r.uniform();
        std::fill(row.begin(), row.end(), 0);
        for (std::size_t a = 1; a <= n; ++a) {
            if (a <= founders) {
                h0[a] = r.uniform() < p;
                h1[a] = r.uniform() < p;
            } else {
                const std::size_t s = true_sire[a], d = dam[a];
                h0[a] = (r.next() & 1) ? h0[s] : h1[s];
                h1[a] = (r.next() & 1) ? h0[d] : h1[d];
            }
            const int g = h0[a] + h1[a];
            const unsigned bits = r.uniform() < 0.01 ? 1u : g == 0 ? 0u : g == 1 ? 2u : 3u;
            row[(a - 1) / 4] = static_cast<char>(row[(a - 1) / 4] | (bits << (2 * ((a - 1) % 4))));
        }
        bed.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return bed.good() ? 0 : 1;
}

int run(const std::string& dir, bool matrix) {
    std::vector<i4> sire, dam;
    {
        std::ifstream fam(dir + "/geno.fam");
        std::string f, id, sx, ph;
        i4 s = 0, d = 0;
        while (fam >> f >> id >> s >> d >> sx >> ph) sire.push_back(s), dam.push_back(d);
    }
    params::parameter_data model;
    grm::genomic_context cx{model};
    const i4 n = static_cast<i4>(sire.size());
    cx.ped.ped = Mat<i4>(n, 4, 0);
    cx.ped.genid = Vec<i4>(n, 0);
    for (i4 i = 1; i <= n; ++i) {
        cx.ped.ped(i, 1) = i;
        cx.ped.ped(i, 2) = sire[static_cast<std::size_t>(i - 1)];
        cx.ped.ped(i, 3) = dam[static_cast<std::size_t>(i - 1)];
        cx.ped.ped(i, 4) = i;
        cx.ped.genid(i) = i;
    }
    cx.ped.ngen = n;
    cx.genotypes.animal_status = Vec<i4>(n, 0);
    cx.opt.input.plink_binary = true;
    cx.opt.input.plink_bfile = dir + "/geno";
    cx.opt.input.snp_file = dir + "/geno.bed";
    cx.opt.qc.use_hwe = true;
    std::array<std::string, 6> formats;
    i4 nsnp = 0, col = 0, w = 0, whichG = 1, whichfreq = 2;
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    std::FILE* keep = std::freopen("/dev/null", "w", stdout);
    (void)keep;
    grm::read_genotypes(-1, nsnp, col, w, formats, cx);
    const auto t1 = clock::now();
    grm::PRECREATEG(whichG, whichfreq, cx);
    const auto t2 = clock::now();
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    if (!matrix) {
        std::fprintf(stderr, "read %.3f qc %.3f total %.3f\n", secs(t0, t1), secs(t1, t2), secs(t0, t2));
        return 0;
    }
    const Mat<r8>& z = grm::genotype_matrix(cx);
    const auto t3 = clock::now();
    std::fprintf(stderr, "read %.3f qc %.3f matrix %.3f total %.3f (%lld x %lld)\n", secs(t0, t1), secs(t1, t2),
                 secs(t2, t3), secs(t0, t3), static_cast<long long>(z.rows()), static_cast<long long>(z.cols()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) return make(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
    if (mode == "run" && argc == 3) return run(argv[2], false);
    if (mode == "run" && argc == 4 && std::string(argv[3]) == "matrix") return run(argv[2], true);
    std::fprintf(stderr, "usage: gen_qc_driver make DIR ANIMALS MARKERS | run DIR [matrix]\n");
    return 2;
}
