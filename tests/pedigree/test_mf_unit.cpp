// Standalone metafounder unit: worked cases of the pedigree checks, the numbering, Gamma,
// k, inbreeding and Mendelian sampling.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/kx_test.hpp"
#include "pedigree/mf_unit.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::ped;

namespace {

using kx::test::scratch_file;

/// A fresh unit on an open pedigree file.
MfUnit unit_on(const std::string& ped_text, const std::string& gamma_text = "") {
    // Gamma is passed on as a file name only, while the pedigree is already open when the unit
    // gets it, so a caller that wants the channel closed has to do that itself.
    MfUnit u;
    u.mf_ped_channel = io::open_new(scratch_file("ped.txt", ped_text));
    u.gamma_file_name = scratch_file("gamma.txt", gamma_text);
    return u;
}

}  // namespace

TEST(MfUnit, WorkedCase) {
    MfUnit u = unit_on("1 0 0\n2 0 0\n3 1 2\n", "1 1 1\n2 2 1\n1 2 0.2\n");
    std::string out = test::captured([&] { run_mf_unit(u); });
    io::close(u.mf_ped_channel);
    EXPECT_EQ(u.n_mf, 2);
    // Animal 3 is the cross of metafounders 1 and 2, so F(3) = Gamma(1,2) / 2 = 0.1. Both parents
    // have F = 1 - 1 = 0, which leaves its Mendelian term at 0.5.
    EXPECT_NEAR(u.mf_f(3), 0.1, 1e-15);
    EXPECT_EQ(u.mf_f(1), 0.0);
    EXPECT_DOUBLE_EQ(u.mf_d(3), 0.5);
    EXPECT_EQ(u.mf_d(1), 0.0);
    EXPECT_NE(out.find(" at"), std::string::npos);
    // k is 1 plus half the mean diagonal of Gamma minus the mean of all its elements: 1 + 0.5 - (1
    // + 1 + 0.2 + 0.2) / 4 = 0.9.
    EXPECT_NEAR(u.k_factor, 1.0 * 0.5 + 1.0 - 2.4 / 4.0, 1e-15);
}

TEST(MfUnit, NumberingAndK) {
    MfUnit u = unit_on("1 0 0\n2 0 0\n3 4 2\n4 1 2\n", "1 1 1\n2 2 1\n1 2 0.5\n");
    (void)test::captured([&] { read_mf_pedigree(u); });
    Vec<i4> order(4, 0);
    (void)test::captured([&] { RenumParenFirst(order, u); });
    // Animal 3 has animal 4 as a parent, so 4 must be numbered first: new code 3 belongs to id 4
    // and new code 4 to id 3.
    EXPECT_EQ(order, (Vec<i4>{1, 2, 4, 3}));
    u.new_of_id = Vec<i4>(4, 0);
    u.id_of_new = order;
    for (i4 k = 1; k <= 4; ++k) u.new_of_id(order(k)) = k;
    (void)test::captured([&] {
        read_unit_gamma(u);
        k_correction_factor(u);
    });
    EXPECT_DOUBLE_EQ(u.k_factor, 0.75);
    io::close(u.mf_ped_channel);
}

TEST(MfUnit, ChecksStop) {
    struct Case {
        const char* ped;
        const char* message;
    };
    // In the first pedigree animal 2 has one known and one unknown parent. In the second, three
    // records reach id 4 because id 3 is absent.
    const Case cases[] = {
        {"1 0 0\n2 1 0\n", "is neither a metafounder nor an individual"},
        {"1 0 0\n2 0 0\n4 1 2\n", "max id do not match, there is a hole in the pedigree"},
    };
    for (const auto& c : cases) {
        MfUnit u = unit_on(c.ped);
        const std::string msg = test::stop_message([&] { read_mf_pedigree(u); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
    // id 3 its own grandparent: 3 = (4, 1), 4 = (3, 2)
    MfUnit u = unit_on("1 0 0\n2 0 0\n3 4 1\n4 3 2\n");
    (void)test::captured([&] { read_mf_pedigree(u); });
    Vec<i4> order(4, 0);
    // The read accepts this pedigree, since its ids are complete and both animals have two
    // parents; the loop shows only when the numbering finds no parent-first order.
    const std::string msg = test::stop_message([&] { RenumParenFirst(order, u); });
    EXPECT_NE(msg.find("Animal not renumber, possible loop,Check pedigree!!"), std::string::npos) << msg;
    MfUnit e;
    EXPECT_NE(test::stop_message([&] { compute_mf_unit_d(e); }).find("F not allocated or computed, stop"),
              std::string::npos);
}
