// The registry of the genomic option names.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "genomic/grm/fixtures/grm_test_util.hpp"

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
