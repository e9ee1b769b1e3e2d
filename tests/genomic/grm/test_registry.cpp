// The registry of the genomic option names and the key table it is made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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
    EXPECT_EQ(st.genomic_help.size(), 8u);  // and the help's sections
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

// The output of f with the arguments args once the module entered its options in the
// process registry (the registry as it was is put back).
test::Run genomic_help(std::vector<std::string> args, void (*f)()) {
    params::command_args_state& reg = params::command_args();
    const params::command_args_state saved = reg;
    grm::register_genomic_options(reg);
    params::set_command_args(std::move(args));
    const test::Run r = test::run_captured(f);
    params::set_command_args({});
    reg = saved;
    return r;
}

// The genomic help made from the key tables is the help as written down before the tables
// held it, byte for byte, on each of its three routes.
TEST(GenomicKeyTable, HelpIsTheWrittenDownText) {
    std::ifstream f(std::string(KX_TEST_DATA) + "/genomic_help.txt", std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(expected.size(), 1000u);
    const test::Run r = genomic_help({"--help-genomic", "--help"}, params::show_help_main);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(genomic_help({"a", "--help"}, params::check_genomic_help).out, expected);
    EXPECT_EQ(genomic_help({"--help-genomic"}, params::show_help_gibbs).out, expected);
}

TEST(GenomicKeyTable, HelpLayout) {
    const std::string g = genomic_help({"--help-genomic", "--help"}, params::show_help_main).out;
    const auto l = test::lines_of(g);
    ASSERT_GT(l.size(), 10u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], " ***********************");
    EXPECT_EQ(l[2], " *   Genomic options   *");
    EXPECT_EQ(l[3], " ***********************");
    EXPECT_EQ(l[5], " Options for the genomic library, dalcrow, and brevint");
    int options = 0, sections = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i].rfind("  * OPTION ", 0) == 0) {
            ++options;
            EXPECT_TRUE(i > 0 && (l[i - 1].empty())) << l[i];  // one blank line between entries
        }
        if (l[i].rfind(" Options for", 0) == 0 || l[i].rfind(" Quality Control", 0) == 0 ||
            l[i] == " GWAS options (BREVINT)" || l[i] == " Misc options" || l[i] == " Save and Read options")
            ++sections;
    }
    EXPECT_EQ(options, 73);
    EXPECT_EQ(sections, 9);  // eight titles and the introduction line
    EXPECT_NE(g.find("\n Options for H\n Options include different weights to create GimA22i as:\n"
                     "        tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)\n\n  * OPTION TauOmega"),
              std::string::npos);
    EXPECT_NE(g.find("        Weighting Z*= Z sqrt(D) ⇒ G = Z*Z*' = ZDZ'.\n"), std::string::npos);
    EXPECT_NE(g.find("  * OPTION saveCleanSNPs\n        Save clean genotype data with excluded SNP and animals; "
                     "based on the OPTIONS specified.\n        *_clean files are created:\n          . gt_clean\n"),
              std::string::npos);
    EXPECT_EQ(l.back(), "        KORVANE family manual: https://korvane.example/manual");
}

// Every option the genomic help describes is a key of the table, under one of its
// spellings, and every one but the source keys is registered under it.
TEST(GenomicKeyTable, EveryHelpEntryIsAKeyOfTheTable) {
    const test::Run r = genomic_help({}, [] { params::show_help_genomic(); });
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
