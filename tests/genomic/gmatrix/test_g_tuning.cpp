// Tuning G to A22: a hand-worked case with its report, the selection of animals by known
// parents, the properties of each method, and the refusals of undefined tunings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

densem from_rows(std::initializer_list<std::initializer_list<r8>> rows) {
    densem M;
    M.n = static_cast<i4>(rows.size());
    M.x = Mat<r8>(M.n, M.n);
    i4 i = 0;
    for (auto& r : rows) {
        ++i;
        i4 j = 0;
        for (r8 v : r) M.x(i, ++j) = v;
    }
    return M;
}

// Three genotyped animals (pedigree codes 3, 4, 5): 3 without parents, 4 with a sire,
// 5 with both parents.
class Tuning : public testing::Test {
protected:
    params::parameter_data pd;
    genomic_context cx{pd};
    densem G = from_rows({{1.1, 0.2, 0.1}, {0.2, 0.9, 0.3}, {0.1, 0.3, 1.0}});
    densem A = from_rows({{1.0, 0.25, 0.0}, {0.25, 1.0, 0.5}, {0.0, 0.5, 1.125}});
    void SetUp() override {
        cx.ped.ped = Mat<i4>(5, 4);
        for (i4 k = 1; k <= 5; ++k) cx.ped.ped(k, 1) = k;
        cx.ped.ped(4, 2) = 1;
        cx.ped.ped(5, 2) = 1;
        cx.ped.ped(5, 3) = 2;
        cx.ped.ngen = 3;
        cx.ped.genid = Vec<i4>(3);
        for (i4 i = 1; i <= 3; ++i) cx.ped.genid(i) = i + 2;
    }
    // Mean diagonal and off-diagonal of M over the listed animals.
    static std::pair<r8, r8> means(const densem& M, const std::vector<i4>& s) {
        r8 d = 0, o = 0;
        for (i4 i : s)
            for (i4 j : s) (i == j ? d : o) += M.x(i, j);
        const r8 m = static_cast<r8>(s.size());
        return {d / m, o / (m * m - m)};
    }
};

TEST_F(Tuning, HandWorkedMethod2WithReport) {
    // da = 25/24, oa = 1/4, dg = 1, og = 1/5: b = (19/24)/(4/5) = 95/96, a = 25/24 - 95/96 = 5/96.
    const std::string out = test::captured([&] { tune_g_to_a22(G, A, 2, cx); });
    EXPECT_EQ(out,
              "\n Tuning: Scale G matrix according to A22 -  Method: 2\n"
              "    Diagonal A:    1.042    Offdiagonal A:    0.250    All A:    0.514    Difference:   0.792\n"
              "    Diagonal G:    1.000    Offdiagonal G:    0.200    All G:    0.467    Difference:   0.800\n"
              "    Diff G Diag - G OffDiag:    0.800    (da-oa)/(dg-og):    0.990\n"
              "    Diff A OffDiag - G OffDiag:    0.050\n"
              "    Diff A all - G all:    0.047\n"
              "    a + G*b; a:  0.052       b:  0.990\n"
              " Method to select individuals: 1\n"
              " Number of individual selected: 3\n");
    const r8 g0[3][3] = {{1.1, 0.2, 0.1}, {0.2, 0.9, 0.3}, {0.1, 0.3, 1.0}};
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) EXPECT_NEAR(G.x(i, j), (5.0 + 95.0 * g0[i - 1][j - 1]) / 96.0, 1e-15);
    EXPECT_NEAR(cx.opt.g.tuned_a, 5.0 / 96.0, 1e-15);
    EXPECT_NEAR(cx.opt.g.tuned_b, 95.0 / 96.0, 1e-15);
}

TEST_F(Tuning, SelectionByKnownParents) {
    struct Case {
        i4 code;
        std::vector<i4> want;
    } cases[] = {{1, {1, 2, 3}}, {2, {2, 3}}, {3, {3}}, {0, {}}, {4, {}}};
    for (const Case& c : cases) {
        std::vector<i4> list{99};
        cx.msg = 1;
        const std::string out = test::captured([&] { selectIndividualA22(c.code, list, cx); });
        EXPECT_EQ(list, c.want) << c.code;
        EXPECT_EQ(out, fio::list_text("selectIndividualA22", c.code, "#ind", static_cast<i4>(c.want.size())) + "\n");
    }
}

TEST_F(Tuning, MethodsMatchTheirTargets) {
    // Selection 2 (animals 2 and 3): A22 da = 1.0625, oa = 0.5, allA = 0.78125; G dg = 0.95,
    // og = 0.3, allG = 0.625.  Animal 1 is transformed too.
    cx.opt.g.select_ind_tunedG = 2;
    const std::vector<i4> sel{2, 3};
    struct Case {
        i4 method;
        r8 a, b;  // expected coefficients (method 4 applies 1 - a/2)
    } cases[] = {{1, 1.0 - 0.95 / 0.65, 1.0 / 0.65},
                 {2, 1.0625 - 0.95 * 0.5625 / 0.65, 0.5625 / 0.65},
                 {3, 0.15625, 1.0},
                 {4, 0.15625, 1.0}};
    for (const Case& c : cases) {
        densem T = G;
        test::captured([&] { tune_g_to_a22(T, A, c.method, cx); });
        const r8 f = c.method == 4 ? 1.0 - c.a / 2.0 : c.b;
        for (i4 i = 1; i <= 3; ++i)
            for (i4 j = 1; j <= 3; ++j) EXPECT_NEAR(T.x(i, j), c.a + f * G.x(i, j), 1e-14) << c.method;
        EXPECT_NEAR(cx.opt.g.tuned_a, c.a, 1e-14);
        EXPECT_NEAR(cx.opt.g.tuned_b, c.b, 1e-14);
        const auto [d, o] = means(T, sel);
        if (c.method == 1) {
            EXPECT_NEAR(d, 1.0, 1e-14);
            EXPECT_NEAR(o, 0.0, 1e-14);
        } else if (c.method == 2) {
            EXPECT_NEAR(d, 1.0625, 1e-14);
            EXPECT_NEAR(o, 0.5, 1e-14);
        } else if (c.method == 3) {
            EXPECT_NEAR((2 * d + 2 * o) / 4, 0.78125, 1e-14);
        }
    }
}

TEST_F(Tuning, FstShiftAndUserConstants) {
    // G = A22 - 0.1: allA - allG = 0.1, every g becomes 0.1 + 0.95 g; b reported and kept as 1.
    densem S = A;
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) S.x(i, j) -= 0.1;
    const densem S0 = S;
    std::string out = test::captured([&] { tune_g_to_a22(S, A, 4, cx); });
    EXPECT_NE(out.find("    a + G*b; a:  0.100       b:  1.000\n"), std::string::npos);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) EXPECT_NEAR(S.x(i, j), 0.1 + 0.95 * S0.x(i, j), 1e-15);
    EXPECT_EQ(cx.opt.g.tuned_b, 1.0);

    // Method 9 with the defaults a = 0, b = 1: G unchanged, the report still printed.
    cx.opt.g.tuned_a = 0.0;
    cx.opt.g.tuned_b = 1.0;
    densem U = G;
    out = test::captured([&] { tune_g_to_a22(U, A, 9, cx); });
    EXPECT_EQ(std::memcmp(U.x.data(), G.x.data(), sizeof(r8) * 9), 0);
    EXPECT_NE(out.find("    Diagonal G:    1.000"), std::string::npos);
    EXPECT_EQ(out.find("New Alpha"), std::string::npos);

    // The user's a and b need no means: one selected animal is enough.
    cx.opt.g.select_ind_tunedG = 3;
    cx.opt.g.tuned_a = 0.5;
    cx.opt.g.tuned_b = 2.0;
    U = G;
    out = test::captured([&] { tune_g_to_a22(U, A, 9, cx); });
    EXPECT_NEAR(U.x(2, 1), 0.9, 1e-15);
    EXPECT_NE(out.find(" Number of individual selected: 1\n"), std::string::npos);
    cx.opt.g.select_ind_tunedG = 1;

    // After the blending: the alpha and beta the tuning implies are printed, not changed.
    cx.opt.g.tunedG_first = false;
    U = G;
    out = test::captured([&] { tune_g_to_a22(U, A, 2, cx); });
    EXPECT_NE(out.find("    Diff A all - G all:    0.047\n    New Alpha:   0.940   New Beta:   0.049\n"), std::string::npos)
        << out;
    EXPECT_EQ(cx.opt.g.alpha, 0.95);
    EXPECT_EQ(cx.opt.g.beta, 0.05);
}

TEST_F(Tuning, UndefinedTuningsStopWithGKept) {
    struct Case {
        i4 method, select;
        r8 shift;  // G := A22 + shift when not 0, else G as built
        r8 user_b;
        const char* msg;
    } cases[] = {
        {7, 1, 0.0, 1.0, " wrong option"},
        {0, 1, 0.0, 1.0, " wrong option"},
        {2, 3, 0.0, 1.0, "Tuning G to A22 (method 2): the means need at least 2 selected animals; selected: 1"},
        {3, 0, 0.0, 1.0, "Tuning G to A22 (method 3): the means need at least 2 selected animals; selected: 0"},
        {4, 1, -2.0, 1.0, "Tuning G to A22 (method 4): the factor of G is zero or not finite; a = 2.0000000000000000, factor = 0.0000000000000000"},
        {9, 1, 0.0, 0.0, "Tuning G to A22 (method 9): the factor of G is zero or not finite; a = 0.0000000000000000, factor = 0.0000000000000000"},
    };
    for (const Case& c : cases) {
        cx.opt.g.select_ind_tunedG = c.select;
        cx.opt.g.tuned_a = 0.0;
        cx.opt.g.tuned_b = c.user_b;
        densem T = G;
        if (c.shift != 0.0) {
            T = A;
            for (i4 i = 1; i <= 3; ++i)
                for (i4 j = 1; j <= 3; ++j) T.x(i, j) += c.shift;
        }
        const densem T0 = T;
        const test::Run r = test::run_captured([&] { tune_g_to_a22(T, A, c.method, cx); });
        EXPECT_TRUE(r.stopped) << c.method;
        EXPECT_EQ(r.stop, c.msg);
        EXPECT_EQ(r.out, std::string(c.msg) + "\n");  // nothing of the report before the stop
        EXPECT_EQ(std::memcmp(T.x.data(), T0.x.data(), sizeof(r8) * 9), 0);
        EXPECT_EQ(cx.opt.g.tuned_b, c.user_b);
    }
    // dg = og: every element of G the same value.
    densem F = from_rows({{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}});
    cx.opt.g.select_ind_tunedG = 1;
    for (i4 method : {1, 2})
        EXPECT_NE(test::stop_message([&] { tune_g_to_a22(F, A, method, cx); })
                      .find("mean diagonal and mean off-diagonal of G are equal"),
                  std::string::npos);
    EXPECT_EQ(F.x(2, 1), 0.3);
}

}  // namespace
