// Deregression of proofs: the worked example by hand, the reliability update and the
// constant c kept between calls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/gmatrix_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

TEST(Deregress, WorkedExample) {
    params::parameter_data pd;
    genomic_context cx(pd);
    const std::vector<r8> proofs = {10, 4, 2};
    std::vector<r8> rel = {0.5, 0.8, 0.6};
    r8 drp = 0, rd = 0, w = 0;
    deregress_proofs(CVec(proofs), VecView<r8>(rel), 0.25, drp, &rd, &w, std::nullopt, false, cx);
    // relpa 0.35, lambda 3, alpha 1/0.15, delta 0.3; Z'paZpa = 3 (0.5 (alpha + sqrt(alpha^2 + 16/0.3)) - 4)
    const r8 alpha = 1 / 0.15, zpa = 3 * (0.5 * (alpha + std::sqrt(alpha * alpha + 16 / 0.3)) - 4);
    const r8 zi = 0.3 * zpa - 2.4, want = ((zi + 6) * 10 - 18) / zi;
    EXPECT_NEAR(zpa, 12.832, 5e-4);
    EXPECT_NEAR(drp, want, 1e-10);
    EXPECT_NEAR(drp, 38.971, 5e-3);
    EXPECT_NEAR(rd, 1 - 3 / (zi + 3), 1e-12);
    EXPECT_NEAR(w, 0.75 / ((1 - rd) / rd * 0.25), 1e-12);
    EXPECT_NEAR(w, 1.4497, 5e-4);
    EXPECT_EQ(rel[0], 0.5);  // already above relpa
    // rel(1) below relpa is raised; c given once stays for later calls.
    rel = {0.2, 0.8, 0.6};
    r8 w2 = 0;
    deregress_proofs(CVec(proofs), VecView<r8>(rel), 0.25, drp, &rd, &w2, 0.5, false, cx);
    EXPECT_DOUBLE_EQ(rel[0], 0.35);
    EXPECT_NEAR(w2, 0.75 / (((1 - rd) / rd + 0.5) * 0.25), 1e-12);
    r8 w3 = 0;
    deregress_proofs(CVec(proofs), VecView<r8>(rel), 0.25, drp, &rd, &w3, std::nullopt, false, cx);
    EXPECT_EQ(w3, w2);
    // Verbose without the optional outputs ends at the deregressed proof.
    rel = {0.5, 0.8, 0.6};
    const std::string out = test::captured([&] { deregress_proofs(CVec(proofs), VecView<r8>(rel), 0.25, drp, nullptr, nullptr, std::nullopt, true, cx); });
    EXPECT_NE(out.find("Deregression Garrick et al 2009 GSE\nlambda (1-h2)/h2  3.00    \n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.rfind("Deregress proof")).find('\n'), out.substr(out.rfind("Deregress proof")).size() - 1);
}

}  // namespace
