// The registry of the genomic option names and the key table it is made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "genomic/grm/detail/option_table.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "params/help.hpp"

using namespace kx;

namespace {

TEST(GenomicOptionRegistry, EntersTheNamesInOrderWithoutHelp) {
    // The list as written down for the programs of the family, one name a line.
    std::ifstream f(std::string(KX_TEST_DATA) + "/registry_names.txt");
    std::vector<std::string> expected;
    for (std::string l; std::getline(f, l);)
        if (!l.empty()) expected.push_back(l);
    ASSERT_EQ(expected.size(), 242u);
    params::command_args_state st;
    st.arg_names.push_back("--other");
    st.arg_docs.push_back("kept");
    grm::register_genomic_options(st);
    ASSERT_EQ(st.arg_names.size(), 243u);
    ASSERT_EQ(st.arg_docs.size(), 243u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(st.arg_names[i + 1], expected[i]) << i;
        EXPECT_EQ(st.arg_docs[i + 1].find_first_not_of(' '), std::string::npos) << expected[i];
    }
    EXPECT_EQ(std::set<std::string>(st.arg_names.begin() + 1, st.arg_names.end()).size(), 242u);
    EXPECT_EQ(st.arg_names[0], "--other");
}

}  // namespace

// ---- the key table as the one source of the registry, the reading order and the help -------

namespace {

using grm::detail::option_key;

std::vector<std::string> lines_of_file(const std::string& name) {
    std::ifstream f(std::string(KX_TEST_DATA) + "/" + name);
    std::vector<std::string> v;
    for (std::string l; std::getline(f, l);)
        if (!l.empty()) v.push_back(l);
    return v;
}

// The registry places, over every row of every table, are 1..n once each.
void expect_places_without_gaps(const std::vector<std::uint16_t>& places, std::size_t n, const char* kind) {
    std::vector<std::uint16_t> sorted = places;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), n) << kind;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(sorted[i], i + 1) << kind << " place " << i + 1;
}

TEST(GenomicKeyTable, PlacesAreDistinctAndTheRegistryHasNoGaps) {
    std::vector<std::uint16_t> read, reg;
    std::set<std::string_view> spellings;
    for (const option_key* k : grm::detail::all_keys()) {
        EXPECT_TRUE(spellings.insert(k->key).second) << k->key;
        if (!k->key2.empty()) {
            EXPECT_TRUE(spellings.insert(k->key2).second) << k->key2;
        }
        if (k->place.read > 0) read.push_back(k->place.read);
        if (k->place.reg > 0) reg.push_back(k->place.reg);
        if (k->place.reg2 > 0) {
            EXPECT_FALSE(k->key2.empty()) << k->key;
            reg.push_back(k->place.reg2);
        }
        // A key the reader walks has a form it applies; the others are placed in the
        // registry only.
        const bool outside = k->f == grm::detail::form::source || k->f == grm::detail::form::unread;
        if (outside) {
            EXPECT_EQ(k->place.read, 0) << k->key;
        }
        if (k->place.read == 0 && !outside) {
            EXPECT_EQ(k->key, "tol_ginv");  // read before the source
        }
        if (outside) {
            EXPECT_GT(k->place.reg, 0) << k->key;
        }
    }
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read.size(), 205u);
    EXPECT_EQ(std::adjacent_find(read.begin(), read.end()), read.end()) << "two keys share a read place";
    expect_places_without_gaps(reg, 242, "registry");
}

TEST(GenomicKeyTable, ReadingOrderIsTheFixedOrderOfTheReader) {
    // The order as written down before the table held it: later keys overwrite earlier ones.
    const std::vector<std::string> expected = lines_of_file("reading_order.txt");
    ASSERT_EQ(expected.size(), 205u);
    const std::vector<const option_key*> order = grm::detail::reading_order();
    ASSERT_EQ(order.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(order[i]->key, expected[i]) << i;
}

// Every option the genomic help describes is a key of the table, under one of its
// spellings, and every one but the source keys is registered under it.
TEST(GenomicKeyTable, EveryHelpEntryIsAKeyOfTheTable) {
    params::set_command_args({});
    const test::Run r = test::run_captured([] { params::show_help_genomic(); });
    ASSERT_TRUE(r.stopped);
    std::map<std::string_view, const option_key*> by_spelling;
    for (const option_key* k : grm::detail::all_keys()) {
        by_spelling[k->key] = k;
        if (!k->key2.empty()) by_spelling[k->key2] = k;
    }
    const std::span<const std::string_view> registry = grm::genomic_option_names();
    std::istringstream in(r.out);
    int entries = 0;
    for (std::string l; std::getline(in, l);) {
        const std::string head = "  * OPTION ";
        if (l.rfind(head, 0) != 0) continue;
        ++entries;
        const std::string name = l.substr(head.size(), l.find(' ', head.size()) - head.size());
        const auto k = by_spelling.find(name);
        ASSERT_NE(k, by_spelling.end()) << name;
        EXPECT_NE(std::find(registry.begin(), registry.end(), name), registry.end()) << name;
    }
    EXPECT_EQ(entries, 73);
}

}  // namespace
