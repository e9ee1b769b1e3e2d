// The set-up's step on the packed genotypes of the APY path: the frequencies, weights and
// scale terms of the APY G, the minimal replacement of the quality-control step.  It runs
// steps of the genotype input on the genomic context (the choice of the frequencies, the
// map readers), so it is a stage of the set-up rather than a routine of apyg.
#include "genomic/setup/apyg_forms.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "genomic/genoqc/genoqc.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/grm/relfile.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

/// The packed matrix must hold nGen columns of words covering every marker.
void check_packed(const apy::apy& a) {
    const i8 need_words = a.nMarkers > 0 ? (a.nMarkers - 1) / 16 + 1 : 0;
    if (a.nGen < 0 || a.nMarkers < 0 || a.Mp.cols() < a.nGen || a.Mp.rows() < need_words)
        stop(fio::list_text("compute_gmatrix_apy_packed: packed genotypes of", a.Mp.rows(), "words x", a.Mp.cols(),
                            "animals do not hold", a.nMarkers, "markers of", a.nGen, "animals"));
}

void write_counted_frequencies(const Vec<r8>& p) {
    io::write_file_whole("freqdata.count_apy", detail::text_out(), [&](int u) {
        std::string block;
        for (i4 j = 1; j <= static_cast<i4>(p.size()); ++j) {
            block += fio::format("(I10,F10.6)", j, p(j));
            block.push_back('\n');
        }
        io::write_lines(u, block);
    });
}

}  // namespace

void compute_gmatrix_apy_packed(apy::apy& a, i4 whichG, i4 whichfreq, genomic_context& cx) {
    fio::print("This routine supports minimal options and no quality control.");
    if (!g_rule(whichG, &g_method_rules::apy)) stop(fio::list_text("G method not implemented", whichG));
    const g_method method = g_method_rules_of(whichG)->method;
    check_packed(a);
    genotype_state& g = cx.genotypes;
    const i4 m = a.nMarkers, n = a.nGen;
    if (g.nsnp == 0) g.nsnp = m;

    // 4-6. Frequencies counted from the genotypes, their file and statistics.
    detail::frequency_set f;
    f.current = Vec<r8>(m, 0.0);
    apy::compute_freq_packed<gpack::w32>(n, m, a.Mp, f.current);
    write_counted_frequencies(f.current);
    io::write_text(io::STDOUT, "");
    fio::write(io::STDOUT, "(A)", " Statistics of alleles frequencies in the current population");
    detail::print_frequency_statistics(f.current);

    // 7-9. Centring and scale frequencies (FreqFile when a source is 0).
    detail::choose_frequencies(whichfreq, f, cx.opt.g, g);

    // 10. The map.
    read_given_map(cx.opt.input, cx.msg, g);

    // 11-12. Per-marker 2p(1-p); an exact 0 becomes 1e-5 (single precision).
    if (cx.msg > 0) fio::write(io::STDOUT, "(/,5A10)", "Locus", "Freq", "0-2p", "1-2p", "2-2p");
    const Vec<r8>& p = g.freq_centre;
    g.snp_denom = Vec<r8>(m, 0.0);
    i4 flat = 0;
    for (i4 j = 1; j <= m; ++j) {
        r8 d = 2.0 * p(j) * (1.0 - p(j));
        if (d == 0.0) {
            d = static_cast<r8>(1.0e-5f);
            ++flat;
        }
        g.snp_denom(j) = d;
    }
    if (cx.msg > 0 && flat > 0) fio::print("!!! Locus with 0. variance,  total=", flat);

    // 13. The record's frequencies and sum of 2pq (without the replacement above).
    a.freq = p;
    a.sum2pq = 0.0;
    for (i4 j = 1; j <= m; ++j) a.sum2pq += 2.0 * p(j) * (1.0 - p(j));

    // 14. Per-animal scale terms and row factors.
    g.animal_denom = Vec<r8>(n, 0.0);
    i8 missing = 0;
    apy::compute_denomy_packed<gpack::w32>(n, m, a.Mp, a.freq, g.animal_denom, missing, method);
    a.denomY = g.animal_denom;
    a.wjj = Vec<r8>(n, 0.0);
    if (!g_rule(whichG, &g_method_rules::centre_by_d)) {
        for (i4 i = 1; i <= n; ++i) a.wjj(i) = std::sqrt(a.sum2pq / a.denomY(i));
    } else {
        for (i4 j = 1; j <= m; ++j) g.snp_denom(j) = std::sqrt(1.0 / g.snp_denom(j));
        a.marker_weights = g.snp_denom;
        for (i4 i = 1; i <= n; ++i) a.wjj(i) = std::sqrt(1.0 / a.denomY(i));
    }

    // 15. Missing genotypes.
    fio::write(io::STDOUT, "(/,A,I0)", " Genotypes missings : ", missing);
    fio::write(io::STDOUT, "(/,A,I0)", " # genotypes : ", n);
    fio::write(io::STDOUT, "(/,A,I0)", " # genotypes animals : ", m);
    fio::write(io::STDOUT, "(/,A,F6.3)", " Genotypes missings (%): ",
               100.0f * static_cast<r4>(missing) / static_cast<r4>(n) / static_cast<r4>(m));

    // 16-17. Marker weights.
    g.snp_weights = Vec<r8>(m, 1.0);
    if (!cx.opt.g.weighted) return;
    const std::string wname(text::trim(cx.opt.g.weightedG));
    std::optional<detail::weight_file> wf;
    if (io::exists(wname)) wf = detail::read_weights(wname, g.nsnp);
    g.snp_weights = detail::report_marker_weights(wf, wname, g.nsnp);
    if (g.nsnp != m)
        stop(fio::list_text("compute_gmatrix_apy_packed:", g.nsnp, "marker weights for", m, "markers"));
    a.marker_weights = g.snp_weights;
}

}  // namespace kx::grm
