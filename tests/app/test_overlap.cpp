// The pipeline of a file pass (run_overlapped) on synthetic steps: blocks are finished and
// written in order, slots are reused only once written, reads never run beside a finish,
// and a block that is not clean or a stop ends the pass where the blocks one by one would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/detail/overlap.hpp"

using kx::i8;
using kx::app::detail::run_overlapped;

namespace {

constexpr int kSlots = 4, kFiles = 3, kChunks = 3;

struct Plan {
    const char* name;
    int blocks;              // blocks of input
    int unclean = -1;        // finish says "not clean" for this block
    int read_stop = -1;      // read says "cannot go on this way" at this block
    int read_throw = -1;     // read stops (throws) at this block
    int finish_throw = -1;   // finish stops at this block
    int write_throw = -1;    // the write of file 1 stops at this block
    bool done = false;       // what the pass returns
    std::string raised;      // the stop it raises ("" none)
    int written = 0;         // blocks every file holds afterwards
};

void PrintTo(const Plan& p, std::ostream* os) { *os << p.name; }

struct Sim {
    const Plan& p;
    int next = 0;
    std::vector<int> block_of = std::vector<int>(kSlots, -1);
    std::vector<std::vector<std::atomic<int>>> chunk_done;
    std::mutex mu;
    std::vector<std::vector<int>> files = std::vector<std::vector<int>>(kFiles);
    std::atomic<int> in_read{0}, in_finish{0};
    std::atomic<int> finished{0};
    std::vector<std::string> faults;

    explicit Sim(const Plan& plan) : p(plan), chunk_done(static_cast<std::size_t>(plan.blocks + 1)) {
        for (auto& c : chunk_done) c = std::vector<std::atomic<int>>(kChunks);
    }
    void fault(const std::string& why) {
        std::lock_guard lk(mu);
        faults.push_back(why);
    }
    int min_written() {
        std::lock_guard lk(mu);
        std::size_t m = files[0].size();
        for (auto& f : files) m = std::min(m, f.size());
        return static_cast<int>(m);
    }
    static void pause(int k) { std::this_thread::sleep_for(std::chrono::microseconds(50 * (k % 7))); }

    i8 read(int s) {
        if (in_finish) fault("read beside a finish");
        ++in_read;
        pause(next);
        const int k = next;
        i8 r = kChunks;
        if (k >= p.blocks) {
            r = 0;
        } else if (k == p.read_stop) {
            r = -1;
        } else if (k == p.read_throw) {
            --in_read;
            throw std::runtime_error("read " + std::to_string(k));
        } else {
            if (k >= min_written() + kSlots) fault("slot reused before it was written");
            block_of[static_cast<std::size_t>(s)] = k;
            ++next;
        }
        --in_read;
        return r;
    }
    void work(int s, i8 c) {
        const int k = block_of[static_cast<std::size_t>(s)];
        pause(k + static_cast<int>(c));
        ++chunk_done[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
    }
    bool finish(int s) {
        if (in_read) fault("finish beside a read");
        ++in_finish;
        const int k = block_of[static_cast<std::size_t>(s)];
        for (auto& c : chunk_done[static_cast<std::size_t>(k)])
            if (c != 1) fault("finish before the work");
        if (k != finished) fault("finish out of order");
        --in_finish;
        if (k == p.finish_throw) throw std::runtime_error("finish " + std::to_string(k));
        if (k == p.unclean) return false;
        ++finished;
        return true;
    }
    void write(int s, int f) {
        const int k = block_of[static_cast<std::size_t>(s)];
        pause(k * (f + 1));
        if (f == 1 && k == p.write_throw) throw std::runtime_error("write " + std::to_string(k));
        std::lock_guard lk(mu);
        auto& v = files[static_cast<std::size_t>(f)];
        if (!v.empty() && v.back() != k - 1) faults.push_back("write out of order");
        if (k >= finished) faults.push_back("write before the finish");
        v.push_back(k);
    }
};

const Plan kPlans[] = {
    {"all clean", 23, -1, -1, -1, -1, -1, true, "", 23},
    {"empty input", 0, -1, -1, -1, -1, -1, true, "", 0},
    {"block not clean", 23, 9, -1, -1, -1, -1, false, "", 9},
    {"read cannot go on", 23, -1, 12, -1, -1, -1, false, "", 12},
    {"read stops", 23, -1, -1, 14, -1, -1, false, "read 14", 14},
    {"read stops after a block not clean", 23, 6, -1, 14, -1, -1, false, "", 6},
    {"finish stops", 23, -1, -1, -1, 7, -1, false, "finish 7", 7},
    {"finish stops after a read stop", 23, -1, -1, 9, 7, -1, false, "finish 7", 7},
    {"write stops", 23, -1, -1, -1, -1, 5, false, "write 5", 5},
    {"write stops before a later read stop", 23, -1, -1, 15, -1, 5, false, "write 5", 5},
};

}  // namespace

class Pipeline : public ::testing::TestWithParam<Plan> {};

TEST_P(Pipeline, BlocksGoAsOneByOne) {
    const Plan& p = GetParam();
    for (int team : {1, 2, 5}) {
        Sim sim(p);
        std::string raised;
        bool done = false;
        try {
            done = run_overlapped(
                team, kSlots, kFiles, [&](int s) { return sim.read(s); }, [&](int s, i8 c) { sim.work(s, c); },
                [&](int s) { return sim.finish(s); }, [&](int s, int f) { sim.write(s, f); });
        } catch (const std::runtime_error& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, p.raised) << "team " << team;
        EXPECT_EQ(done, p.done) << "team " << team;
        EXPECT_TRUE(sim.faults.empty()) << sim.faults.front() << ", team " << team;
        for (int f = 0; f < kFiles; ++f) {
            const auto& v = sim.files[static_cast<std::size_t>(f)];
            // Every file holds the blocks before the end, in order; a file written beside the
            // one that stopped may hold more.
            ASSERT_GE(v.size(), static_cast<std::size_t>(p.written)) << "file " << f << ", team " << team;
            if (p.write_throw < 0 || f == 1) {
                EXPECT_EQ(v.size(), static_cast<std::size_t>(p.written)) << "file " << f;
            }
            for (std::size_t k = 0; k < v.size(); ++k) EXPECT_EQ(v[k], static_cast<int>(k));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, Pipeline, ::testing::ValuesIn(kPlans), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// The chunks of a block are worked on side by side: the thread that reads a block wakes the
// threads that fell asleep meanwhile for its chunks.  Each chunk of the first block waits (up to 5 s) until all
// of them are under way at once.  Only the first block's chunks are counted: a chunk of a later block may run
// beside them too, so a count over all chunks could exceed the block's chunks.
TEST(PipelineTeam, ChunksOfABlockRunSideBySide) {
    constexpr int kTeam = 4, kBlocks = 6;
    std::atomic<int> inside{0}, most{0};
    int next = 0;
    std::vector<int> block_of(kSlots, -1);
    run_overlapped(
        kTeam, kSlots, 1,
        [&](int s) -> i8 {
            if (next == kBlocks) return 0;
            if (next == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others fall asleep
            block_of[static_cast<std::size_t>(s)] = next++;
            return kChunks;
        },
        [&](int s, i8) {
            if (block_of[static_cast<std::size_t>(s)] != 0) return;
            const int now = ++inside;
            int m = most.load();
            while (now > m && !most.compare_exchange_weak(m, now)) {
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (most.load() < kChunks && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --inside;
        },
        [](int) { return true; }, [](int, int) {});
    EXPECT_EQ(most.load(), kChunks);
}
