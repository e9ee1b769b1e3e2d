// The module's thread option (num_threads_dalc) caps the set-up for the span of the call:
// inside, the default team of a region is the capped count; after it (also after a restart
// on the clean files, and after the banner-only mode) the caller's count is as it was.
#include <gtest/gtest.h>
#include <omp.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/fixtures/setup_fixture.hpp"
#include "genomic/setup/setup.hpp"

using namespace kx;
using kx::test::Setup;

namespace {

/// Sets the caller's count for one test and puts the earlier one back.
struct CallerThreads {
    int saved = omp_get_max_threads();
    explicit CallerThreads(int n) { omp_set_num_threads(n); }
    ~CallerThreads() { omp_set_num_threads(saved); }
};

const std::vector<std::string> g_only = {"SNP_file snp.txt", "CreateGimA22i 0", "CreateGInverse 0",
                                         "CreateA22Inverse 0", "CreateA22", "minfreq 0.0", "callrate 0.0",
                                         "callrateAnim 0.0", "verify_parentage 0"};

TEST_F(Setup, ThreadOptionCapsTheCallAndLeavesTheCallersCount) {
    const CallerThreads caller(3);
    inherit = true;  // genotypes that follow the pedigree: G agrees with A22
    make(40, 12, test::test_seed("Setup.Threads"));
    struct Case {
        int option;        ///< num_threads_dalc (0: not given)
        const char* team;  ///< the G product's line: the library count, then the default team
    };
    for (const Case& c : {Case{2, "    Dgemm MKL #threads=     1    2"}, Case{1, "    Dgemm MKL #threads=     1    1"},
                          Case{0, "    Dgemm MKL #threads=     1    3"}}) {
        std::vector<std::string> lines = g_only;
        if (c.option > 0) lines.push_back("num_threads_dalc " + std::to_string(c.option));
        const test::Run r = setup(lines);
        ASSERT_FALSE(r.stopped) << r.stop << r.out;
        EXPECT_NE(r.out.find(c.team), std::string::npos) << c.option << "\n" << r.out;
        EXPECT_EQ(omp_get_max_threads(), 3) << c.option;
    }
}

TEST_F(Setup, ThreadOptionIsGoneAfterARestartAndAfterTheBannerOnlyMode) {
    const CallerThreads caller(3);
    make(40, 12, test::test_seed("Setup.ThreadsRestart"));
    {  // marker 1 monomorphic: the quality control removes it, and the set-up restarts
        std::ifstream in("snp.txt");
        std::string all, l;
        while (std::getline(in, l)) all += l.substr(0, 10) + "0" + l.substr(11) + "\n";
        in.close();
        write_file("snp.txt", all);
    }
    const test::Run r = setup({"SNP_file snp.txt", "CreateG 0", "CreateGInverse 0", "CreateGimA22i 0", "CreateA22",
                               "saveCleanSNPs", "restart_after_quality_control", "minfreq 0.0", "callrate 0.0",
                               "callrateAnim 0.0", "verify_parentage 0", "num_threads_dalc 2"});
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    ASSERT_NE(r.out.find(" RESTART!\n"), std::string::npos);
    EXPECT_EQ(omp_get_max_threads(), 3);

    params::parameter_data model;
    grm::genomic_context banner(model);
    banner.setup.setup_mode = 2;
    banner.threads.dalc = 2;
    (void)test::captured([&] { grm::SETUP_GENOMIC(1, -1, banner); });
    EXPECT_EQ(omp_get_max_threads(), 3);
}

}  // namespace
