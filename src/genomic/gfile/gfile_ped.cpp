// PLINK .ped lines into genotype values.
//
// A line is read whole, of any length, and split into words at blanks, tabs and commas.
#include <string>
#include <string_view>
#include <vector>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "util/io.hpp"

namespace kx::gfile {

namespace {

// First characters of the first `want` words of the next line.  -1 no line; 1 too few words.
i4 line_word_heads(int channel, std::size_t want, std::vector<char>& heads) {
    std::string_view line;
    if (!detail::next_line(channel, line)) return -1;
    heads.clear();
    heads.reserve(want);
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == ','; };
    while (heads.size() < want) {
        while (i < n && sep(line[i])) ++i;
        if (i >= n) return 1;
        heads.push_back(line[i]);
        while (i < n && !sep(line[i])) ++i;
    }
    return 0;
}

}  // namespace

void read_ped_line_alleles(int channel, i4 n, AlleleTable& table, VecView<gpack::g1> genotype_view, i4& status) {
    const VecView<gpack::g1> genotypes = genotype_view.rebase(1);
    std::vector<char> heads;
    status = line_word_heads(channel, 6 + 2 * static_cast<std::size_t>(std::max(n, 0)), heads);
    if (status != 0) return;
    if (n >= 1) status = 4;
    for (i4 m = 1; m <= n; ++m) {
        const char a1 = heads[static_cast<std::size_t>(6 + 2 * (m - 1))];
        const char a2 = heads[static_cast<std::size_t>(7 + 2 * (m - 1))];
        if (a1 == '0' || a2 == '0') {
            genotypes(m) = 5;
            continue;
        }
        auto& slot = table(m);
        int sum = 0;
        for (char a : {a1, a2}) {
            if (a == slot[0]) {
                continue;
            } else if (a == slot[1]) {
                sum += 1;
            } else if (slot[0] == ' ') {
                slot[0] = a;
            } else if (slot[1] == ' ') {
                slot[1] = a;
                sum += 1;
            } else {
                return;  // a third allele at this marker
            }
        }
        genotypes(m) = static_cast<gpack::g1>(sum);
    }
    status = 0;
}

void read_ped_line_biallelic(int channel, i4 n, VecView<gpack::g1> genotype_view, i4& status) {
    const VecView<gpack::g1> genotypes = genotype_view.rebase(1);
    std::vector<char> heads;
    status = line_word_heads(channel, 6 + 2 * static_cast<std::size_t>(std::max(n, 0)), heads);
    if (status != 0) return;
    status = 3;
    // The line's alleles other than "0": first A seen H times, then B seen K times.
    char a = 0, b = 0;
    i8 h = 0, k = 0, t = 0;
    for (std::size_t i = 6; i < heads.size(); ++i) {
        const char c = heads[i];
        if (c == '0') continue;
        ++t;
        if (a == 0) a = c;
        if (c == a) {
            ++h;
        } else {
            if (b == 0) b = c;
            if (c == b) ++k;
        }
    }
    if (h + k != t) return;
    const char r = (b != 0 && k < h) ? b : a;
    for (i4 m = 1; m <= n; ++m) {
        const char a1 = heads[static_cast<std::size_t>(6 + 2 * (m - 1))];
        const char a2 = heads[static_cast<std::size_t>(7 + 2 * (m - 1))];
        genotypes(m) = (a1 == '0' || a2 == '0') ? 5 : a1 != a2 ? 1 : a1 == r ? 2 : 0;
    }
    status = 0;
}

}  // namespace kx::gfile
