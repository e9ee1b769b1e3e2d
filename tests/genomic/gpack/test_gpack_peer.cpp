// Packed counts against a peer tool's frequency counts, Hardy-Weinberg genotype counts and
// missingness on the same data (fixture made by data/gpack_peer/make_fixture.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"

using namespace kx;
using namespace kx::gpack;

namespace {

// Splits a peer report into rows of text fields, counted from 0. The header is dropped and blank
// lines are skipped, so row k - 1 belongs to marker or animal k as long as the report keeps the
// order of genotypes.txt.
std::vector<std::vector<std::string>> table(const std::string& file) {
    std::ifstream in(std::string(KX_TEST_DATA) + "/gpack_peer/" + file);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::vector<std::string> r;
        for (std::string f; s >> f;) r.push_back(f);
        if (!r.empty()) rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST(GpackPeer, CountsEqualPeerCounts) {
    std::ifstream in(std::string(KX_TEST_DATA) + "/gpack_peer/genotypes.txt");
    std::vector<std::vector<g1>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string id;
        s >> id;
        std::vector<g1> v;
        // Read as int and then narrowed: extraction into a character-sized type would take single
        // characters, not numbers.
        for (int x; s >> x;) v.push_back(static_cast<g1>(x));
        rows.push_back(v);
    }
    // Must hold before rows[0] is used and before the loop over the fixed n = 60.
    ASSERT_EQ(rows.size(), 60u);
    const i4 n = 60, m = static_cast<i4>(rows[0].size());
    // One column per animal, each holding the 4-byte words for m markers.
    Mat<w32> g(words_per_animal(m, 4), n);
    for (i4 a = 1; a <= n; ++a) pack_genotypes_32(m, rows[a - 1], static_cast<i4>(g.rows()), as_view(g).col(a));
    Vec<i4> called(m), alleles(m), het(m), per_animal(n);
    ASSERT_EQ(ALLELE_COUNTS_32(g, "T", called, alleles), 0);
    ASSERT_EQ(HETEROZYGOSITY_COUNTS_32(g, "T", het), 0);
    ASSERT_EQ(called_counts_32(g, "T", per_animal), 0);

    const auto frq = table("peer.frq.counts"), hwe = table("peer.hwe"), lmiss = table("peer.lmiss"),
               imiss = table("peer.imiss");
    ASSERT_EQ(static_cast<i4>(frq.size()), m);
    for (i4 k = 1; k <= m; ++k) {
        const auto& f = frq[k - 1];  // CHR SNP A1 A2 C1 C2 G0
        // The peer may list either allele first, so the column to compare with our count depends
        // on where "A" stands.
        const bool a1_counted = f[2] == "A";
        const i4 c1 = std::stoi(f[4]), c2 = std::stoi(f[5]), g0 = std::stoi(f[6]);
        EXPECT_EQ(a1_counted ? c1 : c2, alleles(k)) << k;
        EXPECT_EQ(c1 + c2, 2 * called(k)) << k;
        EXPECT_EQ(g0, n - called(k)) << k;
        // GENO = A1A1/het/A2A2
        const std::string geno = hwe[k - 1][5];
        // stoi stops at the slash: "10/20/30" gives 10 here and 20 for the next line.
        const i4 hom1 = std::stoi(geno.substr(0, geno.find('/')));
        const i4 h = std::stoi(geno.substr(geno.find('/') + 1));
        EXPECT_EQ(h, het(k)) << k;
        // Copies of A1 are two per A1A1 animal plus one per heterozygote. With 50 called and 30
        // counted alleles, the other allele has 100 - 30 = 70 copies.
        EXPECT_EQ(2 * hom1 + h, a1_counted ? alleles(k) : 2 * called(k) - alleles(k)) << k;
        EXPECT_EQ(std::stoi(lmiss[k - 1][2]), n - called(k)) << k;
    }
    for (i4 a = 1; a <= n; ++a) EXPECT_EQ(std::stoi(imiss[a - 1][3]), m - per_animal(a)) << a;
}
