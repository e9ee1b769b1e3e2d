// The readers' one-pass paths against the general readers they stand for: a trait line read
// back (parse_trait_line) against the free-format read of the same line, a
// prediction-error entry taken from its lines (PevReader::parse_entry) against the entry
// PevReader::read gives from the same file, and a solution line judged on one pass
// (SolutionLineReader::judge_plain) against its judgement by tokens (judge_any).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/detail/kalderix_common.hpp"
#include "app/rr_core.hpp"
#include "common/kx_test.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/units.hpp"

namespace fio = kx::fio;
using kx::app::detail::parse_trait_line;
using kx::app::detail::SolLine;
using kx::app::detail::SolutionLineReader;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The free-format read of a trait line: three integers, the ID (origid), nvals reals.
std::string reference_read(std::string_view line, bool origid, int nvals, std::vector<double>& v, std::string& id) {
    int i1, i2, i3;
    v.assign(static_cast<std::size_t>(nvals), 0.0);
    const auto s = origid ? fio::read_list_str(line, i1, i2, i3, id, v) : fio::read_list_str(line, i1, i2, i3, v);
    return s == fio::ReadStatus::Ok ? std::string() : std::string("cannot read the EBV (a value too wide for its field?)");
}

}  // namespace

TEST(TraitLineReadBack, FreeFormatAsTheListRead) {
    const std::vector<std::string> lines = {
        "         1         2        17 DE100000007          -1.89974192   0.5000",
        "         1         2        17 DE100000007          -1.89974192",
        "1 2 17 DE1 2.5 7",
        "1\t2\t17\tDE1\t2.5\r",
        "         1         2        17           ********************",
        "         1         2        17 DE1           NaN",
        "         1         2        17 DE1      Infinity",
        "1 2 17 A/B 2.5",         // a slash inside the ID is text
        "1 2 17 / 2.5",           // a lone slash ends the read
        "1 2 17 'A B' 2.5",       // a quoted ID
        "1,2,17,DE1,2.5",         // commas
        "1 2 17 DE1 3*2.5",       // a repeat count
        "1 2 17 DE1",             // too short
        "1 2 99999999999 DE1 2.5",  // an integer beyond 32 bits
        "1 2 17 DE1 2.5e400",
        "1 2 17 DE1 -0.00000000",
        "1 2 17 DE1 1.5D-3 more tokens / ' , *",
        "+1 -2 17 DE1 .5",
        "",
    };
    for (const std::string& line : lines)
        for (bool origid : {false, true})
            for (int nvals : {1, 2}) {
                std::vector<double> want;
                std::string want_id = "before", got_id = "before";
                const std::string want_why = reference_read(line, origid, nvals, want, want_id);
                std::vector<double> got(static_cast<std::size_t>(nvals), -7.0);
                const std::string why = parse_trait_line(line, false, origid, nvals, got.data(), got_id);
                EXPECT_EQ(why, want_why) << "[" << line << "] origid " << origid << " nvals " << nvals;
                if (!why.empty() || !want_why.empty()) continue;
                for (int k = 0; k < nvals; ++k)
                    EXPECT_TRUE(same_bits(got[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)]))
                        << "[" << line << "] value " << k;
                if (origid) {
                    EXPECT_EQ(got_id, want_id) << "[" << line << "]";
                }
            }
}

class PevEntries : public kx::test::ScratchDir {};

TEST_F(PevEntries, OnePassTakesOnlyWhatTheReaderReadsAlike) {
    // Entries of 3 values after the level, each as lines; parse_entry must either refuse them
    // or give exactly the values PevReader::read gives.
    struct Entry {
        std::vector<std::string> lines;
        kx::i8 animal;
        bool taken;  // parse_entry takes it
    };
    const std::vector<Entry> entries = {
        {{"1 1.5 2.5e+00 -3.25"}, 1, true},
        {{"2 1.5", " 2.5e+00 -3.25"}, 2, true},
        {{"3\t1.5,2.5 , -3.25\r"}, 3, true},
        {{"4 1.5 2.5 -3.25 9"}, 4, false},   // a value left over
        {{"5 1.5 2.5"}, 5, false},           // short (the reader goes on to the next line)
        {{"6 1.5 2*2.5"}, 6, false},         // a repeat count
        {{"7 1.5 2.5 /"}, 7, false},         // a slash
        {{", 8 1.5 2.5 -3.25"}, 8, false},   // a comma first
        {{"9 1.5,,2.5 -3.25"}, 9, false},    // a null value
        {{"10 1.5 2.5 -3.25,"}, 10, false},  // a comma last
        {{"11 1.5 2.5 NaN"}, 11, false},     // not finite
        {{"13 1.5 2.5 -3.25"}, 12, false},   // another level
        {{"13 1.5D0 2.5d-1 -0.0"}, 13, true},
        {{"14 +1.5 1e22 1e-400"}, 14, true},
        {{"15 0.1234567890123456789 2.5 1.7976931348623157e308"}, 15, true},
        {{"16 1.5 2.5 1e309"}, 16, false},   // overflows to infinity
    };
    std::vector<double> packed(3);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const kx::i8 a = e.animal;
        std::vector<std::string_view> views(e.lines.begin(), e.lines.end());
        std::vector<double> fast(3, -1.0);
        const bool taken = kx::rr::PevReader::parse_entry(views.data(), views.size(), a, 3, fast.data());
        EXPECT_EQ(taken, e.taken) << "entry " << k;
        if (!taken) continue;
        {
            std::ofstream f("pev");
            for (const auto& l : e.lines) f << l << '\n';
        }
        kx::io::Unit u = kx::io::Unit::open_free("pev", {.status = kx::io::Status::Old, .action = kx::io::Action::Read});
        kx::rr::PevReader reader(u, "pev");
        reader.read(a, packed);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_TRUE(same_bits(fast[j], packed[j])) << "entry " << k;
    }
}

namespace {

struct SolutionCase {
    bool origid;
    std::string line;
    SolLine kind;
    int tr = 0, ef = 0, lv = 0;  // the record of a kept line
    double sol = 0;
    std::string why = {};        // a fault's message after "line 7: " (empty: not checked)
};

const std::string kIdItems = " (trait, effect, level, original ID, solution)";
const std::string kItems = " (trait, effect, level, solution)";

// Effects 2, 3 and 4 of 7 included; records by hand.
const std::vector<SolutionCase> kSolutionCases = {
    {true, "1 2 17 DE1 0.5", SolLine::Kept, 1, 2, 17, 0.5},
    {true, "  2\t3  17 DE1   -1.5e-3\r", SolLine::Kept, 2, 3, 17, -0.0015},
    {true, "1 2 17 DE1 0.25 ", SolLine::Kept, 1, 2, 17, 0.25},
    {true, "+1 4 1000000 DE1 .5", SolLine::Kept, 1, 4, 1000000, 0.5},
    {true, "1 2 17 DE1 1.5D-3", SolLine::Kept, 1, 2, 17, 0.0015},
    {true, "1,2,17,DE1,0.5", SolLine::Kept, 1, 2, 17, 0.5},
    {true, "1 2 17 DE1 0.5,", SolLine::Kept, 1, 2, 17, 0.5},
    {true, "1 2 17 A*B/C 0.5", SolLine::Kept, 1, 2, 17, 0.5},  // marks inside the ID are its text
    {true, "1 5 17 DE1 0.5", SolLine::Other},
    {true, "1 0 17 DE1 0.5", SolLine::Other},
    {true, "1 8 17 DE1 0.5", SolLine::Other},  // beyond the effects of the model
    {true, "", SolLine::Blank},
    {true, " \t\r", SolLine::Blank},
    {true, "1 2 17 A,B 0.5", SolLine::Fault, 0, 0, 0, 0, "holds 6 values, 5 are expected" + kIdItems},
    {true, "1 2 17 'DE 1' 0.5", SolLine::Fault, 0, 0, 0, 0, "holds 6 values, 5 are expected" + kIdItems},
    {true, "1 2 17 DE1 0.5 9", SolLine::Fault, 0, 0, 0, 0, "holds 6 values, 5 are expected" + kIdItems},
    {true, "1 2 17 DE1", SolLine::Fault, 0, 0, 0, 0, "holds 4 values, 5 are needed" + kIdItems},
    {true, "1 2 17 DE1 2*0.5", SolLine::Fault, 0, 0, 0, 0, "holds a repeat count or slash (\"2*0.5\")"},
    {true, "1 2 17 DE1 0.5/", SolLine::Fault, 0, 0, 0, 0, "holds a repeat count or slash (\"0.5/\")"},
    {true, "1,,2 17 DE1 0.5", SolLine::Fault, 0, 0, 0, 0, "holds an empty (null) value"},
    {true, ",1 2 17 DE1 0.5", SolLine::Fault, 0, 0, 0, 0, "holds an empty (null) value"},
    {true, "1 2 x DE1 0.5", SolLine::Fault, 0, 0, 0, 0,
     "cannot be read (trait, effect and level are integers, the solution a number)"},
    {true, "1 2 99999999999 DE1 0.5", SolLine::Fault, 0, 0, 0, 0,
     "cannot be read (trait, effect and level are integers, the solution a number)"},
    {true, "1 2 17 DE1 NaN", SolLine::Fault, 0, 0, 0, 0, "the solution \"NaN\" is not a finite number"},
    {true, "1 2 17 DE1 1e999", SolLine::Fault},
    {false, "1 2 17 0.5", SolLine::Kept, 1, 2, 17, 0.5},
    {false, "3 4 1000000 -2.5E+02", SolLine::Kept, 3, 4, 1000000, -250.0},
    {false, "1 6 17 0.5", SolLine::Other},
    {false, "1 2 17 A*B", SolLine::Fault, 0, 0, 0, 0, "holds a repeat count or slash (\"A*B\")"},
    {false, "1 2 17", SolLine::Fault, 0, 0, 0, 0, "holds 3 values, 4 are needed" + kItems},
    {false, "1 2 17 DE1 0.5", SolLine::Fault, 0, 0, 0, 0, "holds 5 values, 4 are expected" + kItems},
};

}  // namespace

TEST(SolutionLines, OnePassJudgesAsByTokens) {
    kx::app::rr_state st;
    const std::vector<char> incl = {0, 0, 1, 1, 1, 0, 0, 0};
    std::vector<std::string_view> tok;
    for (const SolutionCase& c : kSolutionCases) {
        st.use_origid = c.origid;
        const SolutionLineReader reader{st, incl, c.origid ? 3 : std::string::npos,
                                        static_cast<std::size_t>(c.origid ? 5 : 4)};
        const std::string where = "[" + c.line + "] origid " + std::to_string(c.origid);
        unsigned char any[20] = {}, plain[20] = {}, both[20] = {};
        std::string why_any, why;
        const SolLine k_any = reader.judge_any(c.line, 7, tok, why_any, any);
        const SolLine k_plain = reader.judge_plain(c.line, plain);
        const SolLine k = reader.judge(c.line, 7, tok, why, both);
        // By hand.
        EXPECT_EQ(k_any, c.kind) << where;
        if (c.kind == SolLine::Kept) {
            std::int32_t it[3];
            double v;
            std::memcpy(it, any, 12);
            std::memcpy(&v, any + 12, 8);
            EXPECT_EQ(it[0], c.tr) << where;
            EXPECT_EQ(it[1], c.ef) << where;
            EXPECT_EQ(it[2], c.lv) << where;
            EXPECT_TRUE(same_bits(v, c.sol)) << where << " solution " << v;
        }
        if (c.kind == SolLine::Fault && !c.why.empty()) {
            EXPECT_EQ(why_any, "ERROR: solution file solutions, line 7: " + c.why) << where;
        }
        // One pass: refuses the line (Fault) or judges it as by tokens; the two together
        // always as by tokens.
        if (k_plain != SolLine::Fault) {
            EXPECT_EQ(k_plain, k_any) << where;
            if (k_plain == SolLine::Kept) {
                EXPECT_EQ(std::memcmp(plain, any, 20), 0) << where;
            }
        }
        EXPECT_EQ(k, k_any) << where;
        EXPECT_EQ(why, why_any) << where;
        if (k == SolLine::Kept) {
            EXPECT_EQ(std::memcmp(both, any, 20), 0) << where;
        }
    }
    // The plain lines are taken on one pass.
    for (const char* line : {"1 2 17 DE1 0.5", "  2\t3  17 DE1   -1.5e-3\r", "1 5 17 DE1 0.5"}) {
        st.use_origid = true;
        const SolutionLineReader reader{st, incl, 3, 5};
        unsigned char rec[20];
        EXPECT_NE(reader.judge_plain(line, rec), SolLine::Fault) << line;
    }
}
