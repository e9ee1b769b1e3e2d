// Tuning the APY G blocks to A22 against the same tuning worked on the whole G by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <array>
#include <string>

#include "common/kx_test.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Tunes the APY blocks of a 7-animal G with 3 core animals through tune_g_to_a22_apy and compares
// them with the whole G tuned element by element. make_case draws full G and A22 matrices and cuts
// the blocks and sums out of them; stats works out the expected coefficients from the same full
// matrices. The routine changes the record in place while c.G stays untuned, so c.G still serves
// as the reference after the call. Other tests cover when the stored sum of G is renewed and what
// a wrong method code leaves behind.
constexpr i4 kN = 7, kCore = 3;

/// A whole symmetric G and A22 (APY order), and the record with G's blocks and statistics.
struct Case {
    Mat<r8> G, A;
    apy::apy a;
};

// Draws the lower triangle and mirrors each value, so symmetry is exact. Off-diagonals lie in
// [-0.2, 0.3) and the diagonal in that range shifted by diag, which keeps dg - og above 0.5 for
// the divisions in methods 1 and 2.
Mat<r8> symmetric(unsigned seed, r8 diag) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<r8> u(-0.2, 0.3);
    Mat<r8> M(kN, kN, 0.0);
    for (i4 j = 1; j <= kN; ++j)
        for (i4 i = j; i <= kN; ++i) M(i, j) = M(j, i) = i == j ? diag + u(g) : u(g);
    return M;
}

Case make_case() {
    Case c;
    c.G = symmetric(1, 1.0);
    c.A = symmetric(2, 1.1);
    apy::apy& a = c.a;
    a.nGen = kN;
    a.nCore = kCore;
    a.nNoncore = kN - kCore;
    a.Gpp = Mat<r8>(kCore, kCore, 0.0);
    a.Gpy = Mat<r8>(kCore, kN - kCore, 0.0);
    a.gyy = Vec<r8>(kN - kCore, 0.0);
    for (i4 j = 1; j <= kCore; ++j)
        for (i4 i = 1; i <= kCore; ++i) a.Gpp(i, j) = c.G(i, j);
    for (i4 j = 1; j <= kN - kCore; ++j) {
        // Noncore animal j is row and column 3 + j of the whole G. Off-diagonals between noncore
        // animals go into no block, so they reach the routine through the sums alone.
        for (i4 i = 1; i <= kCore; ++i) a.Gpy(i, j) = c.G(i, kCore + j);
        a.gyy(j) = c.G(kCore + j, kCore + j);
    }
    // statistics as the builders and the A22 routines leave them
    auto sums = [](const Mat<r8>& M, std::array<r8, 5>& s, r8& all, r8& d, r8& o) {
        s = {};
        all = 0;
        r8 tr = 0;
        for (i4 j = 1; j <= kN; ++j)
            for (i4 i = 1; i <= kN; ++i) {
                const bool pi = i <= kCore, pj = j <= kCore;
                all += M(i, j);
                if (i == j) {
                    tr += M(i, i);
                    s[pi ? apy::apy::diag_pp : apy::apy::diag_yy] += M(i, i);
                } else if (pi && pj) {
                    s[apy::apy::offd_pp] += M(i, j);
                } else if (!pi && !pj) {
                    s[apy::apy::offd_yy] += M(i, j);
                } else {
                    // Takes both the (core, noncore) and the (noncore, core) cells, 24 in all,
                    // hence the divisor 2 * nc * ny in meanA.
                    s[apy::apy::offd_py] += M(i, j);
                }
            }
        d = tr / kN;
        o = (all - tr) / (kN * kN - kN);
    };
    sums(c.G, a.sumG, a.sumG_all, a.dg, a.og);
    sums(c.A, a.sumA, a.sumA_all, a.da, a.oa);
    const r8 nc = kCore, ny = kN - kCore;
    // The literal indices rely on the order diag_pp, diag_yy, offd_pp, offd_yy, offd_py; the
    // divisors are the cell counts 3, 4, 6, 12 and 24, together 49.
    a.meanA = {a.sumA[0] / nc, a.sumA[1] / ny, a.sumA[2] / (nc * nc - nc), a.sumA[3] / (ny * ny - ny),
               a.sumA[4] / (2 * nc * ny)};
    return c;
}

/// Whole-matrix statistics by hand: da, oa, allA, dg, og, allG.
std::array<r8, 6> stats(const Mat<r8>& A, const Mat<r8>& G) {
    r8 ta = 0, sa = 0, tg = 0, sg = 0;
    for (i4 j = 1; j <= kN; ++j)
        for (i4 i = 1; i <= kN; ++i) {
            sa += A(i, j);
            sg += G(i, j);
            if (i == j) {
                ta += A(i, i);
                tg += G(i, i);
            }
        }
    const r8 n = kN;
    return {ta / n, (sa - ta) / (n * n - n), sa / (n * n), tg / n, (sg - tg) / (n * n - n), sg / (n * n)};
}

void expect_blocks_of(const apy::apy& a, const Mat<r8>& G) {
    for (i4 j = 1; j <= kCore; ++j)
        for (i4 i = 1; i <= kCore; ++i) EXPECT_NEAR(a.Gpp(i, j), G(i, j), 1e-13);
    for (i4 j = 1; j <= kN - kCore; ++j) {
        for (i4 i = 1; i <= kCore; ++i) EXPECT_NEAR(a.Gpy(i, j), G(i, kCore + j), 1e-13);
        EXPECT_NEAR(a.gyy(j), G(kCore + j, kCore + j), 1e-13);
    }
}

class TuneApy : public test::ScratchDir {};

TEST_F(TuneApy, EveryMethodTransformsTheBlocksAsTheWholeG) {
    for (i4 method : {1, 2, 3, 4, 9}) {
        SCOPED_TRACE(method);
        Case c = make_case();
        genomic_context cx;
        cx.opt.g.tuned_a = 0.25;
        cx.opt.g.tuned_b = 0.75;
        const auto [da, oa, allA, dg, og, allG] = stats(c.A, c.G);
        r8 a = 0, b = 1;
        switch (method) {
            // Solves a + b * dg = 1 and a + b * og = 0; method 2 solves the same pair for da and
            // oa.
            case 1: b = 1 / (dg - og); a = 1 - dg * b; break;
            case 2: b = (da - oa) / (dg - og); a = da - dg * b; break;
            case 3: case 4: a = allA - allG; break;
            default: a = 0.25; b = 0.75;
        }
        Mat<r8> T = c.G;
        // Method 4 shrinks the slope by half the shift: a = 0.1 gives 0.1 + 0.95 * g. The reported
        // tuned_b is still expected to be 1, as b is not touched for it.
        for (i8 k = 0; k < T.size(); ++k) T.data()[k] = method == 4 ? a + (1 - a / 2) * T.data()[k] : a + b * T.data()[k];
        const std::string out = test::captured([&] { tune_g_to_a22_apy(c.a, method, cx); });
        expect_blocks_of(c.a, T);
        EXPECT_NEAR(cx.opt.g.tuned_a, a, 1e-13);
        EXPECT_NEAR(cx.opt.g.tuned_b, b, 1e-13);
        EXPECT_NE(out.find("   Statistics for relationship between proven and young animals:"), std::string::npos);
        EXPECT_NE(out.find(fio::format("((A,1X,F7.3,1X))", "    All A: ", c.a.meanA[apy::apy::offd_py])),
                  std::string::npos);
        if (method == 2) {  // the mean diagonal of the tuned APY G is da
            r8 d = 0;
            for (i4 i = 1; i <= kCore; ++i) d += c.a.Gpp(i, i);
            for (i4 i = 1; i <= kN - kCore; ++i) d += c.a.gyy(i);
            EXPECT_NEAR(d / kN, da, 1e-13);
        }
    }
}

TEST_F(TuneApy, SumOfGIsUpdatedOnlyAfterTheBlending) {
    for (bool first : {true, false}) {
        Case c = make_case();
        genomic_context cx;
        // With the flag set the stored sum must stay exactly as it was; otherwise method 3 moves
        // the mean of G to that of A22, so the sum over 49 cells becomes 49 * allA.
        cx.opt.g.tunedG_first = first;
        const r8 before = c.a.sumG_all;
        test::captured([&] { tune_g_to_a22_apy(c.a, 3, cx); });
        const auto s = stats(c.A, c.G);
        if (first)
            EXPECT_EQ(c.a.sumG_all, before);
        else
            EXPECT_NEAR(c.a.sumG_all / (kN * kN), s[2], 1e-13);  // allA
    }
}

TEST_F(TuneApy, WrongMethodStopsBeforeTheReportAndChangesNothing) {
    Case c = make_case();
    genomic_context cx;
    // A fresh context is used so that the untouched coefficients can be recognised by their
    // starting values, 0 and 1.
    const test::Run run = test::run_captured([&] { tune_g_to_a22_apy(c.a, 5, cx); });
    EXPECT_EQ(run.stop, fio::list_text("wrong option"));
    EXPECT_EQ(run.out.find(" Tuning:"), std::string::npos);
    expect_blocks_of(c.a, c.G);
    EXPECT_EQ(cx.opt.g.tuned_a, 0.0);
    EXPECT_EQ(cx.opt.g.tuned_b, 1.0);
}

}  // namespace
