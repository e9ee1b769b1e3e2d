// Driver of the .bed reading benchmark (bench/genomic/gfile/run_bed_read_bench.sh runs it
// next to the peer).
//   gen_bed_read STEM OUT   the work of a frequency report on STEM.bed/.bim/.fam: counts the
//                           animals of STEM.fam, reads the markers of STEM.bim (chromosome,
//                           name, alleles), reads the SNP-major .bed into 32-bit packed words
//                           (bed_read_matrix, orientation T, layout N), counts the called
//                           genotypes and the second alleles of every marker, and writes OUT:
//                           a header, then one line a marker (chromosome, name, first and
//                           second allele, frequency of the second allele, alleles observed).
//                           Prints the wall seconds of the read and of the whole on stderr.
// Any other command line prints this form, a file it cannot use the reason, on standard
// error, with exit status 1.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "../../common/driver_main.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "genomic/gpack/gpack_kernels.hpp"

using namespace kx;

namespace {

/// The whole file as text (empty when it cannot be read).
std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The first fields of each line of a whitespace-separated text (views into it).
std::vector<std::vector<std::string_view>> fields(const std::string& text, std::size_t keep) {
    std::vector<std::vector<std::string_view>> rows;
    std::size_t p = 0;
    while (p < text.size()) {
        const std::size_t e = std::min(text.find('\n', p), text.size());
        std::vector<std::string_view> row;
        std::size_t q = p;
        while (q < e && row.size() < keep) {
            while (q < e && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r')) ++q;
            const std::size_t s = q;
            while (q < e && text[q] != ' ' && text[q] != '\t' && text[q] != '\r') ++q;
            if (q > s) row.emplace_back(text.data() + s, q - s);
        }
        if (!row.empty()) rows.push_back(std::move(row));
        p = e + 1;
    }
    return rows;
}

int report(const std::string& stem, const char* out_file) {
    for (const char* ext : {".fam", ".bim", ".bed"}) bench::readable_file(stem + ext);
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const i4 nanim = static_cast<i4>(fields(slurp(stem + ".fam"), 1).size());
    const std::string bim_text = slurp(stem + ".bim");
    const std::vector<std::vector<std::string_view>> bim = fields(bim_text, 6);
    const i4 nsnp = static_cast<i4>(bim.size());
    for (const auto& r : bim)
        if (r.size() < 6) throw bench::driver_failure(stem + ".bim: a line of fewer than 6 fields");
    if (nanim == 0 || nsnp == 0) throw bench::driver_failure(stem + (nanim == 0 ? ".fam: no animal" : ".bim: no marker"));
    const auto t1 = clock::now();
    Mat<gfile::u4> m((nsnp - 1) / 16 + 1, nanim);
    i4 status = 0;
    gfile::bed_read_matrix(stem + ".bed", nsnp, nanim, "T", "N", m, status);
    if (status != 0) throw bench::driver_failure(stem + ".bed: read status " + std::to_string(status));
    const auto t2 = clock::now();
    Vec<i4> called(nsnp, 0), alleles(nsnp, 0);
    if (gpack::allele_counts<gpack::w32>(m, "T", called, alleles, 1) != 0)
        throw bench::driver_failure("the allele counts failed");
    std::FILE* out = std::fopen(out_file, "w");
    if (!out) throw bench::driver_failure(std::string(out_file) + ": cannot be written (" + std::strerror(errno) + ")");
    std::string text = "CHR\tNAME\tA1\tA2\tA2_FREQ\tOBS\n";
    char num[64];
    for (i4 j = 1; j <= nsnp; ++j) {
        const auto& r = bim[static_cast<std::size_t>(j - 1)];
        text.append(r[0]).append("\t").append(r[1]).append("\t").append(r[4]).append("\t").append(r[5]).append("\t");
        const i4 obs = 2 * called(j);
        if (obs > 0)
            std::snprintf(num, sizeof num, "%.6g\t%d\n", static_cast<double>(alleles(j)) / obs, obs);
        else
            std::snprintf(num, sizeof num, "NA\t0\n");
        text.append(num);
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !ok) throw bench::driver_failure(std::string(out_file) + ": not written whole");
    const auto t3 = clock::now();
    auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::fprintf(stderr, "read %.3f whole %.3f (.bim/.fam %.3f, counts and report %.3f)\n", s(t1, t2), s(t0, t3),
                 s(t0, t1), s(t2, t3));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::driver_main(argc, argv, "gen_bed_read", {"STEM OUT"}, [&]() -> int {
        if (argc != 3) throw bench::bad_command_line("");
        return report(argv[1], argv[2]);
    });
}
