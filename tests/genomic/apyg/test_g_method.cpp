// The G methods and their rules as the steps around G see them: the reader's frequencies and
// scale per method, the codes no method has, and the methods APY builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

class GMethod : public test::GrmTest {};

// whichG c, then custom whichScale 3 and whichfreq 3 (which sets both frequencies): the
// methods of ZDZ', the weighted G and the distance matrix put their own frequencies and
// scale in place; ZZ'/k leaves the options as given (the option help lists the codes).
TEST_F(GMethod, ReaderSetsTheFrequenciesAndScaleOfEachMethod) {
    struct Case {
        i4 code;
        i4 whichfreq, whichfreqScale, whichScale;
    };
    for (const Case& c : {Case{1, 3, 3, 3}, Case{2, 2, 2, 1}, Case{3, 2, 2, 1}, Case{4, 2, 2, 1}, Case{5, 1, 1, 4}}) {
        const test::Run r = read({"SNP_file g", "whichG " + std::to_string(c.code), "whichScale 3", "whichfreq 3"});
        ASSERT_FALSE(r.stopped) << c.code << ": " << r.stop;
        EXPECT_EQ(cx->desc.desc_G.which, c.code);
        EXPECT_EQ(cx->opt.g.whichfreq, c.whichfreq) << c.code;
        EXPECT_EQ(cx->opt.g.whichfreqScale, c.whichfreqScale) << c.code;
        EXPECT_EQ(cx->opt.g.whichScale, c.whichScale) << c.code;
    }
}

TEST_F(GMethod, CodesWithoutAMethodStopEveryStep) {
    for (i4 code : {0, 6, -1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(g_method_rules_of(code), nullptr);
        const std::string msg = fio::list_text("G method not implemented", code);
        genomic_context c;
        i4 which = code, freq = 2;
        EXPECT_EQ(test::stop_message([&] { PRECREATEG(which, freq, c); }), msg);
        sparsem::densem G;
        EXPECT_EQ(test::stop_message([&] { compute_gmatrix(G, code, c); }), msg);
        apy::apy a;
        EXPECT_EQ(test::stop_message([&] { compute_gmatrix_apy(a, code, c); }), msg);
        EXPECT_EQ(test::stop_message([&] { compute_gmatrix_apy_packed(a, code, 2, c); }), msg);
    }
    for (i4 code = 1; code <= 5; ++code) EXPECT_EQ(static_cast<i4>(g_method_rules_of(code)->method), code);
}

// APY builds ZZ'/k and the UAR form of ZDZ' only; the others stop before any work.
TEST_F(GMethod, ApyRefusesTheMethodsItDoesNotBuild) {
    for (i4 code : {2, 4, 5}) {
        SCOPED_TRACE(code);
        genomic_context c;
        apy::apy a;
        EXPECT_EQ(test::stop_message([&] { compute_gmatrix_apy(a, code, c); }),
                  fio::list_text("unsupported G_method in APY"));
        EXPECT_EQ(test::stop_message([&] { compute_gmatrix_apy_packed(a, code, 2, c); }),
                  fio::list_text("G method not implemented", code));
    }
}

}  // namespace
