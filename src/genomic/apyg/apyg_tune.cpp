// Tuning the blocks of the APY G to A22: a and b from the whole-matrix statistics of the
// record, the report extended by the core, non-core and core-by-non-core blocks, and every
// stored element of Gpp, Gpy and gyy transformed.
#include "genomic/apyg/apyg.hpp"
#include "genomic/gmatrix/gmatrix.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::grm {

namespace {

using bs = apy::apy::block_stat;

/// The statistics of one group of animals: the means of A22 and of G over its block.
tuning_stats block_stats(const apy::apy& a, bs diag, bs offd, r8 count) {
    tuning_stats s;
    s.da = a.meanA[diag];
    s.oa = a.meanA[offd];
    s.allA = (a.sumA[diag] + a.sumA[offd]) / (count * count);
    s.dg = a.meanG[diag];
    s.og = a.meanG[offd];
    s.allG = (a.sumG[diag] + a.sumG[offd]) / (count * count);
    return s;
}

}  // namespace

void tune_g_to_a22_apy(apy::apy& a, i4 method, i4 msg, g_options& g) {
    const r8 n = a.nGen;
    tuning_stats s;
    s.da = a.da;
    s.oa = a.oa;
    s.dg = a.dg;
    s.og = a.og;
    s.allA = a.sumA_all / (n * n);
    s.allG = a.sumG_all / (n * n);
    apy::apy_stat_averages(a);
    const tuning_ab t = choose_tuning(method, s, a.nGen, msg, g);

    fio::write(io::STDOUT, "(/,A,I0)", " Tuning: Scale G matrix according to A22 -  Method: ", method);
    fio::write(io::STDOUT, "(A)", "   Statistics for all genotyped animals:");
    print_tuning_statistics(s);
    print_tuning_coefficients(t, g);
    fio::print();
    fio::write(io::STDOUT, "(A)", "   Statistics for proven (core) animals:");
    print_tuning_statistics(block_stats(a, bs::diag_pp, bs::offd_pp, a.nCore));
    fio::print();
    fio::write(io::STDOUT, "(A)", "   Statistics for young (non-core) animals:");
    print_tuning_statistics(block_stats(a, bs::diag_yy, bs::offd_yy, a.nNoncore));
    fio::print();
    fio::write(io::STDOUT, "(A)", "   Statistics for relationship between proven and young animals:");
    constexpr std::string_view one = "((A,1X,F7.3,1X))";
    fio::write(io::STDOUT, one, "    All A: ", a.meanA[bs::offd_py]);
    fio::write(io::STDOUT, one, "    All G: ", a.meanG[bs::offd_py]);
    fio::write(io::STDOUT, one, "    Diff A all - G all: ", a.meanA[bs::offd_py] - a.meanG[bs::offd_py]);
    fio::print();

    for (Mat<r8>* block : {&a.Gpp, &a.Gpy})
        for (i8 k = 0; k < block->size(); ++k) block->data()[k] = tuned_value(method, t, block->data()[k]);
    for (i8 k = 1; k <= a.gyy.size(); ++k) a.gyy(k) = tuned_value(method, t, a.gyy(k));
    if (!g.tunedG_first) {
        if (method == tuneg_fst)
            a.sumG_all = (n * n - 0.5 * a.sumG_all) * t.a + a.sumG_all;
        else
            a.sumG_all = t.a * n * n + t.b * a.sumG_all;
    }
    g.tuned_b = t.b;
    g.tuned_a = t.a;
}

}  // namespace kx::grm
