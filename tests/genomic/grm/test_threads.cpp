// Thread settings and the version banner of the genomic module.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdlib>

#include "genomic/grm/fixtures/grm_test_util.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

/// Restores the OpenMP count and OMP_NUM_THREADS / OMP_STACKSIZE after a test.
class GenomicThreads : public testing::Test {
protected:
    // An unset variable is stored as nullopt rather than as an empty string, so that TearDown can
    // remove it again instead of setting it to "". The text is copied into a std::string because a
    // later setenv may invalidate the pointer that getenv returned.
    void SetUp() override {
        saved_ = omp_get_max_threads();
        for (const char* v : {"OMP_NUM_THREADS", "OMP_STACKSIZE"}) {
            const char* e = std::getenv(v);
            env_.push_back({v, e ? std::optional<std::string>(e) : std::nullopt});
        }
    }
    void TearDown() override {
        omp_set_num_threads(saved_);
        for (const auto& [name, value] : env_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    int saved_ = 1;
    std::vector<std::pair<const char*, std::optional<std::string>>> env_;
};

TEST_F(GenomicThreads, DefaultCountFromArgumentEnvironmentOrFour) {
    // Starting from 3 shows that the 4 below comes from the call: with no argument and no
    // OMP_NUM_THREADS the count becomes 4, whatever it was before.
    omp_set_num_threads(3);
    unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(test::captured([] { SET_DEFAULT_OMP_NUM_THREADS(std::nullopt, 1); }),
              "\n * The limited number of OpenMP threads = 4\n\n");
    EXPECT_EQ(omp_get_max_threads(), 4);
    setenv("OMP_NUM_THREADS", "8", 1);
    EXPECT_EQ(test::captured([] { SET_DEFAULT_OMP_NUM_THREADS(); }), "");
    EXPECT_EQ(omp_get_max_threads(), 8);
    // A zero, negative or non-numeric variable leaves the count alone. It is put back to 3 in each
    // round so that one bad value cannot hide behind the result of another.
    for (const char* bad : {"0", "-2", "many"}) {
        omp_set_num_threads(3);
        setenv("OMP_NUM_THREADS", bad, 1);
        const std::string out = test::captured([] { SET_DEFAULT_OMP_NUM_THREADS(std::nullopt, 1); });
        EXPECT_EQ(omp_get_max_threads(), 3) << bad;  // the count the default team has
        EXPECT_EQ(out, "\n * The default number of OpenMP threads by \"OMP_NUM_THREADS\" = 3\n\n") << bad;
    }
    // OMP_NUM_THREADS still holds "many" here. The argument 0 keeps the current 5, and the message
    // then does not name the variable; a positive argument, as in the last call, sets the count
    // itself.
    omp_set_num_threads(5);
    EXPECT_EQ(test::captured([] { SET_DEFAULT_OMP_NUM_THREADS(0, 1); }), "\n * The default number of OpenMP threads = 5\n\n");
    EXPECT_EQ(omp_get_max_threads(), 5);
    SET_DEFAULT_OMP_NUM_THREADS(2);
    EXPECT_EQ(omp_get_max_threads(), 2);
}

TEST_F(GenomicThreads, SetOmpThreadsAndTheStoredCounts) {
    omp_set_num_threads(6);
    i4 previous = 0;
    // A request of 0 changes nothing and just reports the count in force, while 2 reports the old
    // 6 and then replaces it.
    set_omp_threads(0, previous);
    EXPECT_EQ(previous, 6);
    EXPECT_EQ(omp_get_max_threads(), 6);
    set_omp_threads(2, previous);
    EXPECT_EQ(previous, 6);
    EXPECT_EQ(omp_get_max_threads(), 2);
    params::parameter_data pd;
    genomic_context cx(pd);
    const struct {
        i4 n, stored;
    } cases[] = {{0, 1}, {-5, 1}, {12, 12}};
    for (const auto& c : cases) {
        set_num_threads_dalc(c.n, cx);
        EXPECT_EQ(cx.threads.dalc, c.stored);
        set_num_threads_iod(c.n, cx);
        EXPECT_EQ(cx.threads.iod, c.stored);
    }
}

TEST_F(GenomicThreads, Banner) {
    unsetenv("OMP_STACKSIZE");
    omp_set_num_threads(3);
    const auto l = test::lines_of(test::captured([] { SHOW_GENOMIC_VERSION(); }));
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "Genomic module 1.319 with MKL");
    EXPECT_EQ(l[1], "  OMP_NUM_THREADS=3 (supposed to be changed by options)");
    EXPECT_EQ(l[2], "  MKL_MAX_THREADS=1");
    EXPECT_EQ(l[3], "  OMP_STACKSIZE=        ");
    // The banner prints the variable in a field of eight characters: unset gives eight blanks, and
    // this ten-character value loses its last "0k".
    setenv("OMP_STACKSIZE", "512000000k", 1);
    const auto m = test::lines_of(test::captured([] { SHOW_GENOMIC_VERSION(); }));
    EXPECT_EQ(m[3], "  OMP_STACKSIZE=51200000");
}

}  // namespace
