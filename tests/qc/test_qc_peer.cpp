// A whole checking run on genotypes with planted faults against plink 1.9's counts
// (--missing, --freq, --hardy, --mendel): frequencies, call rates, Hardy-Weinberg statistics,
// Mendel error counts and every marker and animal flag.  The fixture and the expected values
// come from data/peer/make_peer_fixtures.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "qc/qc_steps.hpp"

namespace {

using kx::i4;

const std::string kData = std::string(KX_TEST_DATA) + "/peer/";

std::vector<std::vector<std::string>> rows(const std::string& file) {
    std::ifstream f(file);
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ss(line);
        std::vector<std::string> w;
        for (std::string t; ss >> t;) w.push_back(t);
        out.push_back(w);
    }
    return out;
}

/// The code column of the rows after a section word of the status file.
std::vector<int> status_codes(const std::string& section) {
    std::ifstream f("zetqon.status");
    std::string line;
    while (std::getline(f, line) && line != section) {
    }
    std::vector<int> codes;
    while (std::getline(f, line) && !line.empty() && line[0] != 'A' && line[0] != '#') {
        std::istringstream ss(line);
        int k = 0, c = 0;
        ss >> k >> c;
        codes.push_back(c);
    }
    return codes;
}

class QcPeer : public kx::test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        for (const char* f : {"geno.txt", "ped.txt", "map.txt"}) std::filesystem::copy_file(kData + f, f);
    }
    static int run(std::vector<std::string> args) {
        args.insert(args.begin(), "zetqon");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        int st = -1;
        (void)kx::test::captured([&] { st = kx::qc::qc_main(static_cast<int>(argv.size()), argv.data()); });
        return st;
    }
};

TEST_F(QcPeer, FlagsAndCountsEqualPlink) {
    ASSERT_EQ(run({"--snpfile", "geno.txt", "--pedfile", "ped.txt", "--mapfile", "map.txt", "--qc", "crm", "cra", "maf",
                   "mono", "hwe", "par", "--trio", "--outcallrate", "--out_snp_exclusion_error_rate",
                   "--outparent_progeny", "--no-save-log"}),
              0);
    const auto marker = rows(kData + "expected_marker.txt");
    const auto animal = rows(kData + "expected_animal.txt");
    const auto summary = rows(kData + "expected_summary.txt");
    ASSERT_EQ(marker.size(), 300u);
    ASSERT_EQ(animal.size(), 150u);
    const int K = std::stoi(summary[0][0]);

    const auto freq = rows("freqdata.count"), hwe = rows("hwe.count"), rate = rows("callrate");
    const auto snp = rows("SNP_Mendelian_error_rate"), arate = rows("callrate_a");
    ASSERT_EQ(freq.size(), 300u);
    ASSERT_EQ(hwe.size(), 301u);
    ASSERT_EQ(snp.size(), 300u);
    for (std::size_t j = 0; j < marker.size(); ++j) {
        const auto& e = marker[j];
        EXPECT_NEAR(std::stod(freq[j][1]), std::stod(e[1]), 5e-7) << "marker " << j + 1;
        EXPECT_NEAR(std::stod(rate[j][1]), std::stod(e[2]), 1e-7) << "marker " << j + 1;
        const double p = std::stod(e[3]), ours = std::stod(hwe[j + 1][1]);
        EXPECT_NEAR(ours, p, 1e-3 * p + 1e-300) << "marker " << j + 1;  // 4 significant digits written
        EXPECT_NEAR(std::stod(hwe[j + 1][2]), std::stod(e[4]), 5e-4 * std::stod(e[4]) + 1e-12) << "marker " << j + 1;
        // Markers flagged before the Mendelian check are missing there (0 conflicts); plink
        // leaves them out.
        EXPECT_EQ(std::stoi(snp[j][2]), std::stoi(e[5])) << "marker " << j + 1;
        EXPECT_EQ(std::stoi(snp[j][3]), K);
    }
    const std::vector<int> mcodes = status_codes("MARKER_STATUS"), acodes = status_codes("ANIMAL_STATUS");
    ASSERT_EQ(mcodes.size(), 300u);
    ASSERT_EQ(acodes.size(), 150u);
    std::map<int, int> seen;
    for (std::size_t j = 0; j < marker.size(); ++j) {
        EXPECT_EQ(mcodes[j], std::stoi(marker[j][6])) << "marker " << j + 1;
        ++seen[mcodes[j]];
    }
    // Every planted fault is present: call rate, MAF, HWE and Mendelian markers.
    for (int c : {1, 2, 5, 6}) EXPECT_GE(seen[c], 5) << "code " << c;
    std::map<int, int> aseen;
    for (std::size_t i = 0; i < animal.size(); ++i) {
        EXPECT_NEAR(std::stod(arate[i][1]), std::stod(animal[i][2]), 1e-7) << animal[i][1];
        EXPECT_EQ(acodes[i], std::stoi(animal[i][3])) << animal[i][1];
        ++aseen[acodes[i]];
    }
    EXPECT_EQ(aseen[1], 3);
    EXPECT_EQ(aseen[2], 4);

    // Every judged pair: plink's Mendel errors of the progeny and the markers compared.
    const auto pairs = rows(kData + "expected_pairs.txt");
    const auto judged = rows("Gen_conflicts_all");
    ASSERT_EQ(judged.size(), pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto& e = pairs[k];
        const auto& j = judged[k];  // Animal - Sire|Dam, progeny, parent, count, ratio, Match|No_Match
        EXPECT_EQ(j[3], animal[std::stoul(e[0]) - 1][1]);
        EXPECT_EQ(j[4], animal[std::stoul(e[1]) - 1][1]);
        EXPECT_EQ(j[2], e[2] == "1" ? "Sire" : "Dam");
        EXPECT_EQ(std::stoi(j[5]), std::stoi(e[3])) << j[3];
        const float ratio = std::stof(e[4]) > 0 ? static_cast<float>(std::stoi(e[3])) / std::stof(e[4]) : 0.0f;
        EXPECT_NEAR(std::stod(j[6]), ratio, 5e-5) << j[3];
    }
}

}  // namespace
