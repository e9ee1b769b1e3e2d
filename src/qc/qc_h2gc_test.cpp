// QC step 3: the heritability of gene content of every marker, tested between the two
// bounds of --bound-h2gc by a likelihood ratio with one half degree of freedom.
#include <algorithm>
#include <cmath>
#include <string>

#include "qc/detail/qc_files.hpp"
#include "qc/detail/qc_report.hpp"
#include "qc/detail/qc_storage.hpp"
#include "qc/qc_h2gc.hpp"
#include "qc/qc_steps.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

using detail::dry;
using detail::num;
using detail::quoted;
using detail::real_text;

/// The upper 1 % point of the chi-square distribution with 1/2 degree of freedom, to seven
/// digits and held in single precision.
constexpr r8 kLrtThreshold = static_cast<r8>(4.867771f);

/// One fit of every marker at heritability h.
struct Round {
    // The caller sets h before fit(); the other members hold results and mean nothing until fit()
    // has run.
    r8 h = 0, logdet = 0, kernel_seconds = 0, seconds = 0;
    i4 n = 0, observations = 0;
    // One entry per marker, indexed from 1. An entry with ve or va not above zero counts as "no
    // usable fit" throughout this step.
    Vec<r8> mean, ve, va, logl;
};

// Fits all markers at the heritability r.h and fills the rest of r. The variances and means come
// from qc_h2gc_prepare(); the log-likelihoods are worked out here from them.
void fit(qc_context& s, Round& r) {
    const i4 m = s.n_markers;
    r.mean = Vec<r8>(m, 0.0);
    r.ve = Vec<r8>(m, 0.0);
    r.va = Vec<r8>(m, 0.0);
    r.logl = Vec<r8>(m, 0.0);
    const r8 t0 = clk::wall_seconds();
    // Ratio of residual to genetic variance: h = 0.5 gives 1, h = 0.8 gives 0.25. It needs h
    // different from zero, which is why qc_h2gc_test() returns early when both bounds are zero.
    const r8 lambda = (1.0 - r.h) / r.h;
    // At most one of the three pointers is set, the one of the storage in use. It stays null when
    // that matrix is empty.
    const Mat<u4>* pack32 = nullptr;
    const Mat<i1>* int8 = nullptr;
    const Mat<r8>* real64 = nullptr;
    // Orientation of the matrix: "T" for markers in rows (int8 and packed storage), "N" for
    // animals in rows (real64).
    std::string_view letter = "T";
    switch (detail::storage_of(s)) {
        case detail::Storage::real64:
            if (!s.genotypes_real64.empty()) real64 = &s.genotypes_real64;
            letter = "N";
            break;
        case detail::Storage::int8:
            if (!s.genotypes_int8.empty()) int8 = &s.genotypes_int8;
            break;
        case detail::Storage::pack32:
            if (!s.genotypes_pack32.empty()) pack32 = &s.genotypes_pack32;
            break;
    }
    i4 status = 0;
    qc_h2gc_prepare(s.pedigree_parents, s.marker_removed, s.animal_removed, s.xrefid_numbers, lambda, r.logdet, r.mean,
                    r.ve, r.va, status, pack32, int8, real64, letter, s.num_threads, &r.n, &r.kernel_seconds,
                    &r.observations);
    // Restricted log-likelihood of the model with one fixed effect, up to the same constant
    // at every heritability (log|A| left out); N = observations of the model.
    const r8 N = r.observations, n = r.n;
    // The guard keeps the logarithm away from zero and negative variances; such markers keep logl
    // = 0. The weight N - n - 1 may be negative, as n includes ancestors. With N = 100, n = 120,
    // logdet = 50, ve = 0.01 and va = 0.5 the sum is 149 + 96.7 - 83.2 = 162.5, so logl = -81.3.
    for (i4 j = 1; j <= m; ++j)
        if (r.ve(j) > 0.0 && r.va(j) > 0.0)
            r.logl(j) = -0.5 * ((N - 1.0 + r.logdet) + (N - n - 1.0) * std::log(r.ve(j)) + n * std::log(r.va(j)));
    r.seconds = clk::wall_seconds() - t0;
}

// The kernel time is part of the elapsed time, so the preparation time is the difference of the
// two.
void round_lines(const qc_context& s, const Round& r, std::string_view label) {
    const auto msg = [&](const std::string& t) { qc_message(t, s.screen_level, s.log_channel); };
    msg("   [" + std::string(label) + "] elapsed time      = " + real_text(r.seconds) + " sec.");
    msg("           > prep (sparse op)  = " + real_text(r.seconds - r.kernel_seconds) + " sec.");
    msg("           > REML computation  = " + real_text(r.kernel_seconds) + " sec.");
}

// Share of the genetic variance in the total: va = 0.45 and ve = 0.05 give 0.9. A marker without a
// usable fit gets 0 instead of a division by zero.
r8 heritability(const Round& r, i4 j) { return r.ve(j) > 0.0 && r.va(j) > 0.0 ? r.va(j) / (r.ve(j) + r.va(j)) : 0.0; }

}  // namespace

// With two bounds, fits every marker twice and flags those whose likelihood is clearly better at
// the lower heritability. With one bound it only reports the estimates and flags nothing. Both
// modes write the same output file, with different columns.
void qc_h2gc_test(qc_context& s) {
    if (!detail::tests_h2gc(s)) return;
    const i4 sl = s.screen_level, log = s.log_channel, m = s.n_markers;
    const auto msg = [&](const std::string& t) { qc_message(t, sl, log); };
    const r8 b1 = s.h2gc_bounds[0], b2 = s.h2gc_bounds[1];
    // Number of bounds in use, which is also the number of fits; a bound of zero means "not
    // given".
    const i4 k = (b1 != 0.0 ? 1 : 0) + (b2 != 0.0 ? 1 : 0);
    if (k == 0) return;
    // The larger bound is the null hypothesis. Bounds 0.99 and 0 give hnull = 0.99 in a single
    // round; halt is then 0 and must not reach fit(), which would divide by it.
    const r8 hnull = std::max(b1, b2), halt = std::min(b1, b2);
    // Both vectors are replaced only when their size does not match, so results of earlier steps
    // survive.
    if (s.marker_flags.size() != m) s.marker_flags = Vec<i4>(m, 0);
    if (s.marker_removed.size() != m) s.marker_removed = Vec<i4>(m, qc_false);
    if (s.dry_run) {
        dry("  (Dry run) Check heritability of gene content and compute likelihood");
        if (k == 2) {
            dry(fio::format("(A,F6.3)", "            Null hypothesis with h2 =", hnull));
            dry(fio::format("(A,F6.3)", "            Alternative hypothesis with h2 =", halt));
            dry("            Likelihood ratio test (LRT); degree of freedom =1/2");
        } else {
            dry(fio::format("(A,F6.3)", "            Simply estimate variance components and likelihood with h2 =",
                            hnull));
        }
        return;
    }
    qc_message("Compute statistics for quality-control step3: heritability of gene content", sl, log, 1);
    qc_message("* Solving mixed model equations for gene content", sl, log, 1);
    qc_timer("start", s.timer);
    Round null_round;
    null_round.h = hnull;
    msg(fio::format("(A,F6.3)",
                    k == 2 ? "   Null hypothesis with h2 =" : "   Estimate variance components and likelihood with h2 =",
                    hnull));
    fit(s, null_round);
    msg(fio::format("(A,ES12.4)", "   log|C| = ", null_round.logdet));
    msg(fio::format("(A,I15)", "   Number of genotyped animals =", s.n_genotyped));
    msg(fio::format("(A,I15)", "   Number of genotyped animals + ancestors =", null_round.n));
    round_lines(s, null_round, "round 1");

    const std::string name(text::trim(s.h2gc_file));
    if (k == 1) {
        msg("   Estimates of heritability of gene content and related information");
        detail::OutFile f(s, detail::qc_output::h2gc);
        if (detail::output_ready(f, s)) {
            fio::write(f, "(A,(A,F4.2),(A,F4.2),(A,F4.2))", "snp", " 0.5mu_", hnull, " h2_", hnull, " logL_h2_", hnull);
            // Half the mean gene content is on the scale of an allele frequency: a mean of 0.8 is
            // written as 0.4.
            for (i4 j = 1; j <= m; ++j)
                fio::write(f, "(I10,F8.5,F6.3,ES12.4)", j, 0.5 * null_round.mean(j), heritability(null_round, j),
                           null_round.logl(j));
            f.commit();
        }
    } else {
        Round alt;
        alt.h = halt;
        msg(fio::format("(A,F6.3)", "   Alternative hypothesis with h2 =", halt));
        // Both fits must be finished before the loop below sets marker_removed, because fit()
        // hands that vector to the kernel. Otherwise the two rounds would not see the same
        // markers.
        fit(s, alt);
        msg(fio::format("(A,ES12.4)", "   log|C| = ", alt.logdet));
        round_lines(s, alt, "round 2");
        msg("   Likelihood ratio test (LRT); degree of freedom = 1/2");
        msg("   The result is saved to a file " + quoted(name) + ".");
        detail::OutFile f(s, detail::qc_output::h2gc);
        // Only the title line depends on the file here. The loop runs in any case, since the flags
        // must be set even when nothing can be written.
        if (detail::output_ready(f, s))
            fio::write(f, "(A,2(A,F4.2),2(A,F4.2),2(A,F4.2),A,2(A,F4.2))", "snp", " 0.5mu_", halt, " 0.5mu_", hnull,
                       " h2_", halt, " h2_", hnull, " logL_h2_", halt, " logL_h2_", hnull, " LR status", " ve_h2_",
                       halt, " ve_h2_", hnull);
        i4 flagged = 0;
        for (i4 j = 1; j <= m; ++j) {
            // Log-likelihoods of -120 (null) and -117 (alternative) give 6.0, above the threshold
            // of about 4.87, so the marker is flagged; -118 gives 4.0 and passes. Constants left
            // out of both fits cancel here.
            const r8 lrt = 2.0 * (alt.logl(j) - null_round.logl(j));
            std::string_view status = "ok ";
            // A marker removed earlier keeps its earlier flag and is not counted again, whatever
            // its ratio.
            if (j <= s.marker_removed.size() && is_true(s.marker_removed(j))) {
                status = "na ";
            } else if (lrt > kLrtThreshold) {
                status = "***";
                s.marker_flags(j) = marker_h2_gene_content;
                s.marker_removed(j) = qc_true;
                ++flagged;
            }
            if (!f.ok()) continue;
            // The null fit decides for both rounds, so a marker without it shows zeros in the
            // heritability and variance columns of both.
            const bool fitted = null_round.ve(j) > 0.0 && null_round.va(j) > 0.0;
            fio::write(f, "(I10,2F10.5,2F7.3,2(G20.10,1X),F10.6,1X,A,2(F10.6,1X))", j, 0.5 * alt.mean(j),
                       0.5 * null_round.mean(j), fitted ? heritability(alt, j) : 0.0,
                       fitted ? heritability(null_round, j) : 0.0, alt.logl(j), null_round.logl(j), lrt, status,
                       fitted ? alt.ve(j) : 0.0, fitted ? null_round.ve(j) : 0.0);
        }
        if (f.ok()) f.commit();
        if (flagged >= 1) {
            if (s.remove_markers) {
                detail::mask_unqualified_markers(s);
                msg("   The unqualified markers will be excluded from the subsequent quality control.");
                i4 effective = 0;
                // Counts over the flags of all steps so far, so markers rejected earlier are not
                // effective either.
                for (i4 j = 1; j <= m; ++j) effective += s.marker_flags(j) == marker_ok ? 1 : 0;
                msg("   Number of effective markers = " + num(effective));
            } else {
                msg("   The unqualified markers are NOT REMOVED in this run. Just checking.");
            }
        }
        msg("     QC based on h2 of gene content: p < 0.01");
        msg(detail::share_line("        unqualified            = ", flagged, m, " % of markers)"));
    }
    // Reached after one round as well as after two; a dry run or a run without bounds returns
    // before it.
    s.marker_flag_checked[marker_h2_gene_content] = qc_true;
    msg(detail::elapsed_line(qc_timer("end", s.timer)));
}

}  // namespace kx::qc
