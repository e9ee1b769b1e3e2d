// Genomic terms added to A-inverse and mixed-model matrices, checked element by element
// against the equation numbers worked out by hand for small models.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/grm/fixtures/relfile_fixture.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "storage/fixtures/process_block.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// A model of neff effects and ntrait traits, every effect in the model for every trait.
void model(params::parameter_data& pd, i4 neff, i4 ntrait) {
    pd.neff = neff;
    pd.ntrait = ntrait;
    pd.eff_pos = Mat<i4>(neff, ntrait, 3);
    pd.g_blocks.assign(static_cast<std::size_t>(neff), Mat<r8>());
}

densem small_gi() {
    densem d;
    d.n = 2;
    d.x = Mat<r8>(2, 2);
    d.x(1, 1) = 2.0;
    d.x(2, 1) = d.x(1, 2) = -0.5;
    d.x(2, 2) = 1.5;
    return d;
}

TEST(GenomicTerms, OneTraitOneEffect) {
    params::parameter_data pd;
    model(pd, 1, 1);
    pd.g(1, 1, 1) = 4.0;
    genomic_context cx(pd);
    test::set_genotyped(cx, 2, 10);  // codes 103 and 106 need a larger pedigree; positions only
    cx.ped.genid(1) = 3;
    cx.ped.genid(2) = 6;
    const std::vector<i4> address{0};
    densem mme;
    sparsem::init_densem(mme, 8);
    add_g_usr_gs_densem_mme(mme, 1, address, 1, 1, small_gi(), 0.5, cx);
    // w GimA22i(i,j) G(1,1,1) at (id(i), id(j)).
    EXPECT_EQ(mme.x(3, 3), 0.5 * 2.0 * 4.0);
    EXPECT_EQ(mme.x(3, 6), 0.5 * -0.5 * 4.0);
    EXPECT_EQ(mme.x(6, 3), 0.5 * -0.5 * 4.0);
    EXPECT_EQ(mme.x(6, 6), 0.5 * 1.5 * 4.0);
    r8 total = 0;
    for (i8 k = 0; k < mme.x.size(); ++k) total += std::fabs(mme.x.data()[k]);
    EXPECT_EQ(total, 4.0 + 1.0 + 1.0 + 3.0);
    // The A-inverse routines: w GimA22i at (id(i), id(j)).
    densem ainv;
    sparsem::init_densem(ainv, 8);
    AddGimA22i_ainv_densem(small_gi(), 2.0, ainv, std::nullopt, cx);
    EXPECT_EQ(ainv.x(3, 6), -1.0);
    EXPECT_EQ(ainv.x(6, 6), 3.0);
}

TEST(GenomicTerms, TwoTraitsTwoEffectsWithATraitMissing) {
    params::parameter_data pd;
    model(pd, 3, 2);
    pd.eff_pos(3, 2) = 0;  // effect 3 is not in the model for trait 2
    // Block of the group at effect 2 (effects 2 and 3): order 4, row (e-1)*2 + t.
    for (i4 r = 1; r <= 4; ++r)
        for (i4 c = 1; c <= 4; ++c) pd.g(2, r, c) = 10.0 * r + c;
    genomic_context cx(pd);
    test::set_genotyped(cx, 2, 10);
    cx.ped.genid(1) = 1;
    cx.ped.genid(2) = 2;
    const std::vector<i4> address{0, 0, 5};  // effect 2 starts at level 1, effect 3 at level 6
    densem mme;
    sparsem::init_densem(mme, 30);
    add_g_usr_gs_densem_mme(mme, 2, address, 2, 2, small_gi(), 1.0, cx);
    // Equation of level l, effect e, trait t: (l + address(e) - 1) * 2 + t.
    auto eq = [&](i4 l, i4 e, i4 t) { return (l + address[static_cast<std::size_t>(e - 1)] - 1) * 2 + t; };
    const densem gi = small_gi();
    densem want;
    sparsem::init_densem(want, 30);
    for (i4 e1 = 1; e1 <= 2; ++e1)
        for (i4 e2 = 1; e2 <= 2; ++e2)
            for (i4 t1 = 1; t1 <= 2; ++t1)
                for (i4 t2 = 1; t2 <= 2; ++t2) {
                    if ((e1 == 2 && t1 == 2) || (e2 == 2 && t2 == 2)) continue;
                    const r8 g = 10.0 * (t1 + 2 * (e1 - 1)) + (t2 + 2 * (e2 - 1));
                    for (i4 i = 1; i <= 2; ++i)
                        for (i4 j = 1; j <= 2; ++j) want.x(eq(i, 1 + e1, t1), eq(j, 1 + e2, t2)) += gi.x(i, j) * g;
                }
    EXPECT_EQ(mme.x, want.x);
    // No equation of trait 2 of effect 3 receives a term.
    for (i4 l = 1; l <= 2; ++l)
        for (i4 k = 1; k <= 30; ++k) {
            EXPECT_EQ(mme.x(eq(l, 3, 2), k), 0.0);
            EXPECT_EQ(mme.x(k, eq(l, 3, 2)), 0.0);
        }
}

TEST(GenomicTerms, SkippedSmallElementsAndTheHashTargets) {
    params::parameter_data pd;
    model(pd, 1, 1);
    pd.g(1, 1, 1) = 1.0;
    genomic_context cx(pd);
    test::set_genotyped(cx, 3, 10);
    for (i4 k = 1; k <= 3; ++k) cx.ped.genid(k) = 4 - k;  // codes 3, 2, 1
    densem gi;
    sparsem::init_densem(gi, 3);
    gi.x(1, 1) = 1.0;
    gi.x(2, 2) = 0.01;   // |v| not above the threshold: skipped
    gi.x(1, 2) = -0.005;
    gi.x(2, 1) = 0.02;
    gi.x(3, 3) = std::numeric_limits<double>::quiet_NaN();  // skipped too
    gi.x(1, 3) = 0.5;
    const std::vector<i4> address{0};
    sparse_hashm h;
    sparsem::init_hashm(h, 3, 100, "f");
    const std::string out = test::captured([&] { add_g_usr_gs_hash_densem(h, 1, address, 1, 1, gi, 1.0, true, 0.01, 1, cx); });
    // Skipped: (2,2), (1,2), (3,3) and the three zeros (2,3), (3,1), (3,2).
    EXPECT_EQ(out, fio::list_text("add_g_usr_gs_hash_densem: total", i8{6}, " elements skipped.") + "\n");
    EXPECT_EQ(h.filled, 3);
    EXPECT_EQ(sparsem::get_hashm(3, 3, h), 1.0);
    EXPECT_EQ(sparsem::get_hashm(2, 3, h), 0.02);
    EXPECT_EQ(sparsem::get_hashm(3, 1, h), 0.5);
    // Without skip_small the report is ignored and every element is added.
    sparse_hashm all;
    sparsem::init_hashm(all, 3, 100, "f");
    EXPECT_EQ(test::captured([&] { add_g_usr_gs_hash_densem(all, 1, address, 1, 1, gi, 1.0, std::nullopt, 0.01, 1, cx); }), "");
    EXPECT_EQ(all.filled, 9);
    // A-inverse into a kind 'u' table: every (id(i), id(j)) with id(i) <= id(j); with
    // nonzero_only the zero products take no slot.
    sparse_hashm u;
    sparsem::init_hashm(u, 3, 100, "u");
    AddGimA22i_ainv_sparse_hashm(gi, 1.0, u, std::nullopt, cx);
    EXPECT_EQ(u.filled, 6);
    sparse_hashm nz;
    sparsem::init_hashm(nz, 3, 100, "f");
    AddGimA22i_ainv_sparse_hashm(gi, 1.0, nz, true, cx);
    EXPECT_EQ(nz.filled, 6);  // nine less the three zeros; the NaN is kept
    // One element at genotyped positions.
    add_el_hashm_genotyped(2.0, 1, 3, nz, cx);
    EXPECT_EQ(sparsem::get_hashm(3, 1, nz), 2.5);
}

TEST(GenomicTerms, RectanglesOfTheLastLevels) {
    params::parameter_data pd;
    model(pd, 1, 1);
    pd.g(1, 1, 1) = 2.0;
    genomic_context cx(pd);
    test::set_genotyped(cx, 2, 10);
    cx.ped.genid(1) = 1;
    cx.ped.genid(2) = 3;
    const std::vector<i4> address{0};
    Mat<r8> R(2, 2), Q(2, 2);
    R(1, 1) = 1;
    R(2, 1) = 2;
    R(1, 2) = 3;
    R(2, 2) = 4;
    Q(1, 1) = 5;
    Q(2, 1) = 6;
    Q(1, 2) = 7;
    Q(2, 2) = 8;
    densem mme;
    sparsem::init_densem(mme, 6);
    add_g_usr_gs_rect_densem(mme, 1, address, 1, 1, 6, R, Q, 0.5, cx);  // levels 5 and 6 are the extra ones
    densem want;
    sparsem::init_densem(want, 6);
    want.x(1, 5) = -(0.5 * 1) * 2;
    want.x(3, 5) = -(0.5 * 2) * 2;
    want.x(1, 6) = -(0.5 * 3) * 2;
    want.x(3, 6) = -(0.5 * 4) * 2;
    want.x(5, 5) = 0.5 * 5 * 2;
    want.x(6, 5) = 0.5 * 6 * 2;
    want.x(5, 6) = 0.5 * 7 * 2;
    want.x(6, 6) = 0.5 * 8 * 2;
    EXPECT_EQ(mme.x, want.x);  // no mirrored terms
    densem none;
    sparsem::init_densem(none, 6);
    add_g_usr_gs_rect_densem(none, 1, address, 1, 1, 6, Mat<r8>(2, 0), Q, 0.5, cx);
    EXPECT_EQ(none.x, Mat<r8>(6, 6, 0.0));
    sparse_hashm h;
    sparsem::init_hashm(h, 6, 100, "f");
    add_g_usr_gs_rect_hash(h, 1, address, 1, 1, 6, R, Q, 0.5, cx);
    EXPECT_EQ(sparsem::get_hashm(3, 6, h), want.x(3, 6));
    EXPECT_EQ(h.filled, 8);
}

// Every hash routine adds under the block its target was made under: a table of 4 slots
// made under a block of its own takes its nine (eight) elements by that block's rules,
// growing at the 4th element (4/4 above 0.8) to 8 slots and at the 7th (7/8) to 16; the
// process default block (growth 1.5, fill limit 0.9) would give 13 slots (12 for eight
// elements) and would itself take the rules of the grown table.
TEST(GenomicTerms, HashTargetsGrowUnderTheBlockTheyWereMadeUnder) {
    const test::FreshProcessBlock fresh;
    params::parameter_data pd;
    model(pd, 1, 1);
    pd.g(1, 1, 1) = 1.0;
    genomic_context cx(pd);
    test::set_genotyped(cx, 3, 10);
    for (i4 k = 1; k <= 3; ++k) cx.ped.genid(k) = k;
    densem gi;
    sparsem::init_densem(gi, 3);
    for (i8 k = 0; k < gi.x.size(); ++k) gi.x.data()[k] = 1.0 + static_cast<r8>(k);
    Mat<r8> R(2, 2, 1.0), Q(2, 2, 1.0);
    const std::vector<i4> address{0};
    using Fill = std::function<void(sparse_hashm&, sparsem::storage_settings&)>;
    const struct Case {
        const char* name;
        i8 elements;
        Fill fill;
    } cases[] = {
        {"AddGimA22i", 9, [&](sparse_hashm& A, sparsem::storage_settings& st) {
             AddGimA22i_ainv_sparse_hashm(gi, 1.0, A, false, st, cx.ped);
         }},
        {"add_g_usr_gs_hash_densem", 9, [&](sparse_hashm& A, sparsem::storage_settings& st) {
             add_g_usr_gs_hash_densem(A, 1, address, 1, 1, gi, 1.0, false, 0.0, 0, st, cx.params, cx.ped);
         }},
        {"add_g_usr_gs_rect_hash", 8, [&](sparse_hashm& A, sparsem::storage_settings& st) {
             add_g_usr_gs_rect_hash(A, 1, address, 1, 1, 6, R, Q, 1.0, st, cx.params, cx.ped);
         }},
        {"add_el_hashm_genotyped", 9, [&](sparse_hashm& A, sparsem::storage_settings& st) {
             for (i4 j = 1; j <= 3; ++j)
                 for (i4 i = 1; i <= 3; ++i) add_el_hashm_genotyped(1.0, i, j, A, st, cx.ped);
         }},
    };
    for (const Case& c : cases) {
        sparsem::storage_settings own;
        sparse_hashm A;
        sparsem::init_hashm(A, 6, 4, "f", own);
        ASSERT_EQ(A.nel, 4);
        const std::string out = test::captured([&] { c.fill(A, own); });
        EXPECT_EQ(A.filled, c.elements) << c.name;
        EXPECT_EQ(A.nel, 16) << c.name;
        for (const auto& [from, to] : {std::pair<i8, i8>{4, 8}, {8, 16}})
            EXPECT_NE(out.find(fio::format("(A,I15,A,I15)", "hash matrix increased from ", from, " to ", to)),
                      std::string::npos)
                << c.name << out;
        EXPECT_TRUE(test::before_any_table(sparsem::settings())) << c.name;
    }
}

TEST(GenomicTerms, OneElementAndMembersNotBuilt) {
    params::parameter_data pd;
    genomic_context cx(pd);
    dense_symm s;
    sparsem::init_dense_symm(s, 3);
    add_el_dense_symm(1.0, 3, 2, s);
    EXPECT_EQ(sparsem::get_dense_symm(2, 3, s), 0.0);
    add_el_dense_symm(1.0, 2, 3, s);
    EXPECT_EQ(sparsem::get_dense_symm(2, 3, s), 1.0);
    densem d;
    sparsem::init_densem(d, 2);
    add_el_densem(1.5, 2, 1, d);
    add_el_densem(1.5, 2, 1, d);
    EXPECT_EQ(d.x(2, 1), 3.0);
    const std::vector<i4> address{0};
    test::expect_stop([&] { AddGimA22i_ainv_dense_symm(d, 1.0, s, std::nullopt, cx); },
                      " AddGimA22i_ainv_dense_symm: not implemented");
    test::expect_stop([&] { add_g_usr_gs_densem_densem(d, 1, address, 1, 1, d, 1.0); },
                      " add_g_usr_gs_densem_densem: not implemented");
    test::expect_stop([&] { add_g_usr_gs_densem_dense_symm(s, 1, address, 1, 1, d, 1.0); },
                      " add_g_usr_gs_densem_dense_symm: not implemented");
}

}  // namespace
