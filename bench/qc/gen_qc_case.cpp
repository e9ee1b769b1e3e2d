// Writes a checking case for ZETQON and the same data for the peer program:
//   geno.txt, ped.txt, map.txt   ZETQON's marker file (ID, then one digit per marker; 5
//                                missing), pedigree and map;
//   case.bed, case.bim, case.fam the same genotypes, pedigree and map in the peer's binary form.
// Animals: founders (a tenth of them, sires and dams), then progeny of random earlier
// animals, in order; genotypes passed on parent to progeny, with planted faults: missing
// calls, markers with a low call rate, monomorphic and rare markers, markers out of
// Hardy-Weinberg equilibrium, random calls (Mendelian errors), and a few animals with a low
// call rate or a wrong parent.
//   gen_qc_case <dir> [animals=10000] [markers=50000] [seed=1]
// <dir> is an existing folder.  Any other command line prints this form, a folder or file it
// cannot use the reason, on standard error, with exit status 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../common/driver_args.hpp"

namespace {

int write_case(int argc, char** argv) {
    using kx::bench::number_arg;
    if (argc < 2 || argc > 5) throw kx::bench::bad_command_line("");
    const std::string dir = kx::bench::folder_arg(argv[1]);
    const auto count = [](const char* text, const char* what) {
        const std::uint64_t v = number_arg(text, what);
        if (v > 1000000000) throw kx::bench::bad_command_line(std::string(what) + " is over 1000000000: " + text);
        return static_cast<int>(v);
    };
    const int n = argc > 2 ? count(argv[2], "animals") : 10000;
    const int m = argc > 3 ? count(argv[3], "markers") : 50000;
    std::mt19937_64 rng(argc > 4 ? number_arg(argv[4], "seed", 0) : 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint64_t>(k)); };

    // Pedigree: founders first (half sires), then progeny of a random earlier sire and dam.
    const int founders = std::max(2, n / 10);
    std::vector<int> sire(n, -1), dam(n, -1), male(n, 0);
    std::vector<int> sires, dams;
    for (int i = 0; i < n; ++i) {
        male[i] = i < founders ? (i % 2 == 0) : pick(2);
        if (i >= founders) {
            sire[i] = sires[pick(static_cast<int>(sires.size()))];
            dam[i] = dams[pick(static_cast<int>(dams.size()))];
        }
        (male[i] ? sires : dams).push_back(i);
    }
    // A few wrong parents: the progeny's genotypes then conflict with the recorded sire.
    std::vector<int> true_sire = sire;
    for (int k = 0; k < n / 500; ++k) {
        const int i = founders + pick(n - founders);
        true_sire[i] = sires[pick(static_cast<int>(sires.size()))];
    }

    // Markers: frequency, and the kind of fault planted.
    enum Kind { Normal, LowCall, Mono, Rare, Hwe };
    std::vector<double> p(m);
    std::vector<int> kind(m, Normal);
    for (int j = 0; j < m; ++j) {
        p[j] = 0.05 + 0.9 * u(rng);
        const double r = u(rng);
        kind[j] = r < 0.01 ? LowCall : r < 0.02 ? Mono : r < 0.03 ? Rare : r < 0.04 ? Hwe : Normal;
        if (kind[j] == Mono) p[j] = 0.0;
        if (kind[j] == Rare) p[j] = 0.01;
    }
    std::vector<int> low_call_animal(n, 0);
    for (int k = 0; k < n / 200; ++k) low_call_animal[pick(n)] = 1;

    // Genotypes animal by animal (parents come first), kept as codes 0/1/2, 3 = missing.
    std::vector<std::uint8_t> g(static_cast<std::size_t>(n) * m);
    const auto gen = [&](int i, int j) -> std::uint8_t& { return g[static_cast<std::size_t>(i) * m + j]; };
    const auto pass = [&](std::uint8_t parent, double pj) -> int {
        if (parent == 3) return u(rng) < pj ? 1 : 0;  // an unknown allele from the population
        return parent == 1 ? pick(2) : parent / 2;
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            int v;
            if (sire[i] < 0 || kind[j] == Hwe)
                v = kind[j] == Hwe ? (u(rng) < 0.5 ? 0 : 2) : (u(rng) < p[j]) + (u(rng) < p[j]);
            else
                v = pass(gen(true_sire[i], j), p[j]) + pass(gen(dam[i], j), p[j]);
            if (u(rng) < 0.0005) v = pick(3);  // a wrong call
            std::uint8_t c = static_cast<std::uint8_t>(v);
            const double miss = kind[j] == LowCall ? 0.2 : low_call_animal[i] ? 0.2 : 0.005;
            if (u(rng) < miss) c = 3;
            gen(i, j) = c;
        }

    const auto id = [](int i) {
        char b[16];
        std::snprintf(b, sizeof b, "A%07d", i + 1);
        return std::string(b);
    };
    const auto parent_id = [&](int k) { return k < 0 ? std::string("0") : id(k); };
    const auto out = [&](const std::string& name, const char* mode) {
        FILE* f = std::fopen((dir + "/" + name).c_str(), mode);
        if (!f) throw kx::bench::driver_failure(dir + "/" + name + ": cannot be written (" + std::strerror(errno) + ")");
        return f;
    };
    FILE* geno = out("geno.txt", "w");
    std::string line;
    for (int i = 0; i < n; ++i) {
        line = id(i) + ' ';
        for (int j = 0; j < m; ++j) line.push_back("0125"[gen(i, j)]);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), geno);
    }
    FILE* ped = out("ped.txt", "w");
    FILE* fam = out("case.fam", "w");
    for (int i = 0; i < n; ++i) {
        std::fprintf(ped, "%s %s %s\n", id(i).c_str(), parent_id(sire[i]).c_str(), parent_id(dam[i]).c_str());
        std::fprintf(fam, "F %s %s %s %d -9\n", id(i).c_str(), parent_id(sire[i]).c_str(), parent_id(dam[i]).c_str(),
                     male[i] ? 1 : 2);
    }
    FILE* map = out("map.txt", "w");
    FILE* bim = out("case.bim", "w");
    for (int j = 0; j < m; ++j) {
        const int chr = 1 + j * 29 / m;
        std::fprintf(map, "%d %d %d\n", j + 1, chr, 1000 * (j + 1));
        std::fprintf(bim, "%d M%d 0 %d A B\n", chr, j + 1, 1000 * (j + 1));
    }
    // .bed, marker by marker: 2 bits per animal, 00 = two copies of A (our 2, A counted),
    // 10 = heterozygous, 11 = two copies of B (our 0), 01 = missing.
    FILE* bed = out("case.bed", "wb");
    const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
    std::fwrite(magic, 1, 3, bed);
    std::vector<unsigned char> row(static_cast<std::size_t>((n + 3) / 4));
    static const unsigned char code[4] = {3, 2, 0, 1};
    for (int j = 0; j < m; ++j) {
        std::fill(row.begin(), row.end(), 0);
        for (int i = 0; i < n; ++i) row[static_cast<std::size_t>(i / 4)] |= code[gen(i, j)] << (2 * (i % 4));
        std::fwrite(row.data(), 1, row.size(), bed);
    }
    for (FILE* f : {geno, ped, fam, map, bim, bed})
        if (std::fclose(f) != 0) throw kx::bench::driver_failure(dir + ": a file not written whole");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kx::bench::args_main(argc, argv, "gen_qc_case", {"<dir> [animals] [markers] [seed]"},
                                [&] { return write_case(argc, argv); });
}
