// Marker QC step 1, the marker statistics files and the allele frequencies recalculated after
// the checks.
#include <cmath>
#include <string>

#include "qc/detail/qc_files.hpp"
#include "qc/detail/qc_report.hpp"
#include "qc/detail/qc_storage.hpp"
#include "qc/qc_checks.hpp"
#include "qc/qc_steps.hpp"
#include "stats/dist.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

using detail::dry;
using detail::num;
using detail::quoted;
using detail::real_text;
using detail::qc_output;
using detail::Storage;

/// Per marker: animals called and the sum of their genotype values (in double, so that
/// real gene contents are not rounded), over the kept markers and animals when given.
void allele_sums(const qc_context& s, Vec<i4>& called, Vec<r8>& sums, const Vec<i4>* marker_keep = nullptr,
                 const Vec<i4>* animal_keep = nullptr) {
    // Both outputs are sized and zeroed here, so a caller may pass empty vectors, as
    // qc_recalculate_allele_frequencies does.
    const i4 m = s.n_markers;
    called = Vec<i4>(m, 0);
    sums = Vec<r8>(m, 0.0);
    // Only marker_keep is tested, yet both pointers are dereferenced in the masked calls. A caller
    // must therefore pass both lists or neither.
    const bool kept = marker_keep != nullptr;
    // Real storage adds straight into the double sums. The letter follows the matrix layout: "N"
    // for real64, where the marker readers put animals in rows, and "T" for int8 and pack32, where
    // each animal is a column.
    if (detail::storage_of(s) == Storage::real64) {
        if (kept)
            (void)gpack::allele_counts2_real64(s.genotypes_real64, "N", *marker_keep, *animal_keep, called, sums);
        else
            (void)gpack::allele_counts_real64(s.genotypes_real64, "N", called, sums);
        return;
    }
    // The integer storages count alleles in whole numbers. These are widened to double at the end
    // so that callers handle one result type for the three storages.
    Vec<i4> alleles(m, 0);
    if (detail::storage_of(s) == Storage::int8) {
        if (kept)
            (void)gpack::allele_counts2_int8(s.genotypes_int8, "T", *marker_keep, *animal_keep, called, alleles);
        else
            (void)gpack::allele_counts_int8(s.genotypes_int8, "T", called, alleles);
    } else if (kept) {
        (void)gpack::ALLELE_COUNTS2_32(s.genotypes_pack32, "T", *marker_keep, *animal_keep, called, alleles);
    } else {
        (void)gpack::ALLELE_COUNTS_32(s.genotypes_pack32, "T", called, alleles);
    }
    // Reached only by int8 and pack32, because the real64 branch has already filled sums and
    // returned.
    for (i4 j = 1; j <= m; ++j) sums(j) = alleles(j);
}

// Counts heterozygous animals per marker, without keep lists, so it covers the same genotypes as
// an unmasked allele_sums call. The Hardy-Weinberg block relies on that match when it combines the
// two counts. A real64 case is needed because real storage may also hold integer genotypes.
void heterozygotes(const qc_context& s, Vec<i4>& het) {
    het = Vec<i4>(s.n_markers, 0);
    switch (detail::storage_of(s)) {
        case Storage::real64: (void)gpack::heterozygosity_counts_real64(s.genotypes_real64, "N", het); break;
        case Storage::int8: (void)gpack::heterozygosity_counts_int8(s.genotypes_int8, "T", het); break;
        case Storage::pack32: (void)gpack::HETEROZYGOSITY_COUNTS_32(s.genotypes_pack32, "T", het); break;
    }
}

/// Upper tail of the chi-square distribution with 1 degree of freedom; 0 when the
/// distribution routine reports a failure.
r8 chisq_upper_tail(r8 x) {
    // The routine returns the lower tail in p and the upper tail in q. Only q is wanted, as a
    // large deviation must give a small p-value.
    r8 p = 0, q = 0, df = 1.0, bound = 0;
    i4 status = 0;
    cdf::cdf_chisq(1, p, q, x, df, status, bound);
    return status == 0 ? q : 0.0;
}

/// The frequency file on f (nothing but the warning when it cannot be created).
void write_frequencies(const qc_context& s, const Vec<r8>& frequencies, detail::OutFile& f, bool names) {
    // The early return also skips commit, so an output that is not ready gets neither rows nor a
    // commit.
    if (!detail::output_ready(f, s)) return;
    for (i4 i = 1; i <= s.n_markers; ++i) {
        const r8 v = frequencies(i);
        // A value outside 0 to 1 is printed as 0, and so is NaN, since it fails both comparisons.
        // For example, -1.0 becomes 0.000000 while 0.25 is kept. The vector itself is not changed.
        const r8 x = v >= 0.0 && v <= 1.0 ? v : 0.0;
        if (!names) {
            fio::write(f, "(I10,F10.6)", i, x);
            continue;
        }
        // The flag vector may be shorter than the marker count. Markers beyond its end are treated
        // as code 0 instead of being read out of bounds.
        const i4 code = i <= s.marker_flags.size() ? s.marker_flags(i) : 0;
        // The skipped code is tested first, so it does not depend on having a row in
        // marker_flag_names. Other codes index that table only after the range check, and the rest
        // print as "Unknown".
        const std::string_view flag = code == marker_skipped_code ? std::string_view("Skipped")
                                      : code >= 0 && code < marker_flag_count
                                          ? text::trim(marker_flag_names[static_cast<std::size_t>(code)])
                                          : std::string_view("Unknown");
        fio::write(f, "(I10,F10.6,1X,A)", i, x, flag);
    }
    f.commit();
}

// Writes one row per marker under a heading whose widths of 10, 14 and 14 match the data format,
// so the columns line up. Both views must hold at least n_markers values.
void write_hwe_statistics(const qc_context& s, VecView<const r8> p_values, VecView<const r8> statistics,
                          detail::OutFile& f) {
    if (!detail::output_ready(f, s)) return;
    // Views can start at another lower bound. Rebasing both to 1 makes the index equal to the
    // marker number.
    const VecView<const r8> p = p_values.rebase(1), t = statistics.rebase(1);
    fio::write(f, "(A10,2A14)", "SNP", "p-value", "statistic");
    // The E4 part leaves room for a four-digit exponent, so extremely small p-values such as
    // 1E-120 still print with their exponent letter.
    for (i4 i = 1; i <= s.n_markers; ++i) fio::write(f, "(I10,2G14.4E4)", i, p(i), t(i));
    f.commit();
}

}  // namespace

// ---- files ------------------------------------------------------------------------------------------

void qc_write_allele_frequencies(const qc_context& s, const Vec<r8>& frequencies, std::optional<std::string_view> file,
                                 std::optional<bool> with_flag_names) {
    // Without a file argument the name comes from s.freq_file, and without with_flag_names the
    // plain two-column form is written.
    detail::OutFile f{std::string(text::trim(file ? *file : std::string_view(s.freq_file)))};
    write_frequencies(s, frequencies, f, with_flag_names.value_or(false));
}

// Public entry for callers with their own statistics. The file name comes from the context, while
// the step 1 run passes its own OutFile to the internal writer.
void qc_write_hwe_statistics(const qc_context& s, VecView<const r8> p_values, VecView<const r8> statistics) {
    detail::OutFile f{std::string(text::trim(s.hwe_file))};
    write_hwe_statistics(s, p_values, statistics, f);
}

// Convenience overload for whole vectors. It only wraps them in views, so the output is the same
// as that of the view version.
void qc_write_hwe_statistics(const qc_context& s, const Vec<r8>& p_values, const Vec<r8>& statistics) {
    qc_write_hwe_statistics(s, VecView<const r8>(p_values), VecView<const r8>(statistics));
}

// ---- step 1 -----------------------------------------------------------------------------------------

void qc_marker_checks(qc_context& s) {
    // Without a marker file there is nothing to check, and the flags and frequencies in the
    // context stay as they were.
    if (!s.marker_file_given) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    const i4 m = s.n_markers, n = s.n_genotyped;
    const auto msg = [&](std::string_view t) { qc_message(t, sl, log); };
    // The share is taken of all m markers, including those already flagged, so percentages from
    // different checks can be compared directly.
    const auto share = [&](std::string_view label, i4 count) {
        msg(detail::share_line(label, count, m, " % of markers)"));
    };
    // Applies a predicate to marker numbers 1 to m. The summary lines and the per-code counts go
    // through it, so they share one range.
    const auto count_if = [&](auto pred) {
        i4 c = 0;
        for (i4 j = 1; j <= m; ++j) c += pred(j) ? 1 : 0;
        return c;
    };
    // A marker counts as autosomal only with a chromosome number of at least 1. One beyond the end
    // of the chromosome list is not autosomal, so the Hardy-Weinberg counts and flags pass over
    // it.
    const auto autosomal = [&](i4 j) { return j <= s.marker_chromosome.size() && s.marker_chromosome(j) >= 1; };

    qc_message("Compute statistics for quality-control step1: markers", sl, log, 1);
    // Resized only when the length differs. Frequencies supplied by the user with the right length
    // must survive here, because they are read further down when maf_file_given is set.
    if (s.allele_frequencies.size() != m) s.allele_frequencies = Vec<r8>(m, 0.0);
    // Flags and removal marks start afresh on each call. The flag lambda below needs this, as it
    // touches only markers that are still marker_ok.
    s.marker_flags = Vec<i4>(m, 0);
    s.marker_removed = Vec<i4>(m, qc_false);
    // The bit mask goes with the packed storage, so it is allocated for pack32 alone, with
    // words_per_animal words.
    if (detail::storage_of(s) == Storage::pack32) s.marker_keep_mask = Vec<u4>(s.words_per_animal, 0u);
    Vec<i4> n_called(m, 0), n_heterozygous(m, 0);
    Vec<r8> allele_sum(m, 0.0), call_rate(m, 0.0), frequency(m, 0.0), hwe_p_value(m, 0.0), hwe_statistic(m, 0.0);

    // ---- call rate and allele frequency
    if (s.dry_run) {
        dry("  (Dry run) Compute allele frequency.");
        if (!detail::run_writes(s, qc_output::frequencies))
            dry("            Allele frequency are actually from the user-supplied file.");
        else
            dry("            Calculated allele frequency will be saved to a file " + quoted(s.freq_file) + ".");
    } else {
        // The timed blocks of this step share s.timer, so each one must read its "end" before the
        // next "start".
        qc_timer("start", s.timer);
        qc_message("* Allele frequency and call rate for markers:", sl, log, 1);
        // No keep lists are passed, so the counts cover all markers and animals, including markers
        // that the skip list will flag later. The Hardy-Weinberg block reuses n_called and must
        // therefore come after this.
        allele_sums(s, n_called, allele_sum);
        for (i4 j = 1; j <= m; ++j) {
            // With 950 of 1000 animals called the rate is 0.95. The comparisons below are strict,
            // so this marker counts under "< 0.99" but not under "< 0.95". With no animals the
            // rate is 0 instead of a division by zero.
            call_rate(j) = n > 0 ? static_cast<r8>(n_called(j)) / static_cast<r8>(n) : 0.0;
            // A user-supplied frequency replaces the calculated one in the checks that follow,
            // while the call rate still comes from the genotypes.
            if (s.maf_file_given)
                frequency(j) = s.allele_frequencies(j);
            else
                frequency(j) = n_called(j) >= 1 ? 0.5 * allele_sum(j) / static_cast<r8>(n_called(j)) : 0.0;
        }
        msg("   number of markers           = " + num(m));
        msg("   number of genotyped animals = " + num(n));
        share("   call rate < 0.99            = ", count_if([&](i4 j) { return call_rate(j) < 0.99; }));
        share("   call rate < 0.95            = ", count_if([&](i4 j) { return call_rate(j) < 0.95; }));
        share("   call rate < 0.90            = ", count_if([&](i4 j) { return call_rate(j) < 0.90; }));
        // Both ends are tested because the frequency belongs to one fixed allele, not to the rarer
        // one. A marker at 0.97 has a minor allele frequency of 0.03 and is counted here.
        share("   allele frequency < 0.05     = ",
              count_if([&](i4 j) { return frequency(j) < 0.05 || frequency(j) > 0.95; }));
        share("   allele frequency < 0.01     = ",
              count_if([&](i4 j) { return frequency(j) < 0.01 || frequency(j) > 0.99; }));
        share("   monomorphic markers         = ",
              count_if([&](i4 j) { return frequency(j) == 0.0 || frequency(j) == 1.0; }));
        if (detail::run_writes(s, qc_output::frequencies)) {
            msg("   Calculated allele frequency is saved to a file " + quoted(s.freq_file) + ".");
            detail::OutFile f(s, qc_output::frequencies);
            // Written without flag names, since the checks that set the flags run further down.
            write_frequencies(s, frequency, f, false);
        }
        msg(detail::elapsed_line(qc_timer("end", s.timer)));
    }

    // ---- Hardy-Weinberg statistics (integer genotypes only)
    if (!s.real_genotypes) {
        if (s.dry_run) {
            dry("  (Dry run) Compute Hardy-Weinberg statistics.");
            dry("            This test will use all available marker data.");
        } else {
            qc_timer("start", s.timer);
            qc_message("* Hardy-Weinberg test:", sl, log, 1);
            msg("  This test will use all available marker data.");
            heterozygotes(s, n_heterozygous);
            for (i4 j = 1; j <= m; ++j) {
                // Held in double, so the products and divisions below are not done in integer
                // arithmetic.
                const r8 nc = n_called(j), h = n_heterozygous(j), p = frequency(j);
                // Observed classes follow from the allele count, since 2*nc*p = 2*AA + AB. With nc
                // = 100, p = 0.6 and h = 40 there are 120 alleles, so oAA = 0.5 * (120 - 40) = 40
                // and oBB = 100 - 40 - 40 = 20.
                const r8 oAA = 0.5 * (2.0 * nc * p - h), oBB = nc - h - oAA;
                // Expected counts under Hardy-Weinberg proportions. For nc = 100 and p = 0.6 they
                // are eBB = 16, eAB = 48 and eAA = 36.
                const r8 eBB = nc * (1.0 - p) * (1.0 - p), eAB = nc * (2.0 * (1.0 - p) * p), eAA = nc * p * p;
                // Each expected count is a divisor. One of them is zero when an allele is fixed or
                // the marker has no calls, and the chi-square is then not computed.
                if (eAA != 0.0 && eAB != 0.0 && eBB != 0.0) {
                    // In the same example the terms are 16/16, 64/48 and 16/36, together about
                    // 2.78. With 1 degree of freedom that gives a p-value near 0.096.
                    const r8 chi = (oBB - eBB) * (oBB - eBB) / eBB + (h - eAB) * (h - eAB) / eAB +
                                   (oAA - eAA) * (oAA - eAA) / eAA;
                    hwe_p_value(j) = chisq_upper_tail(chi);
                }
                // The gap between observed and expected heterozygotes per called animal, |40 - 48|
                // / 100 = 0.08 in the example. Unlike the p-value it does not shrink merely
                // because more animals are genotyped, so one threshold suits data sets of
                // different size.
                hwe_statistic(j) = nc != 0.0 ? std::abs(h - eAB) / nc : 0.0;
            }
            msg("  p-value statistics of the deviation. This is actually not used for qc");
            msg("  as for large data sets small deviations are highly significant. ");
            const auto p_line = [&](std::string_view label, r8 t) {
                share(label, count_if([&](i4 j) { return autosomal(j) && hwe_p_value(j) < t; }));
            };
            p_line("   HWE p < 0.05                = ", 0.05);
            p_line("   HWE p < 0.01                = ", 0.01);
            p_line("   HWE p < 0.001               = ", 0.001);
            p_line("   HWE p < 0.0001              = ", 0.0001);
            p_line("   HWE p < 0.00001             = ", 0.00001);
            p_line("   HWE p < 0.000001            = ", 0.000001);
            p_line("   HWE p < " + std::string(text::trim(fio::format("(G10.5)", s.hwe_p_threshold))) +
                       "          = ",
                   s.hwe_p_threshold);
            msg("  Statistics of abs(observed - expected heterozygotes)");
            msg("  This *is* actually used for qc");
            msg("  The threshold used is " + fio::format("(F10.6)", s.hwe_threshold));
            // The rows are cumulative: a marker with a statistic of 0.35 is counted in the first
            // five rows, from 0.01 up to 0.30.
            for (const auto& row : {std::pair{"   >  0.01  = ", 0.01}, std::pair{"   >  0.05  = ", 0.05},
                                    std::pair{"   >  0.15  = ", 0.15}, std::pair{"   >  0.20  = ", 0.20},
                                    std::pair{"   >  0.30  = ", 0.30}, std::pair{"   >  0.40  = ", 0.40},
                                    std::pair{"   >  0.50  = ", 0.50}}) {
                const r8 t = row.second;
                share(row.first, count_if([&](i4 j) { return autosomal(j) && hwe_statistic(j) > t; }));
            }
            if (s.n_sex_chromosomes >= 1) msg("   Note: sex chromosomes excluded ");
            // No run_writes test surrounds this output. write_hwe_statistics returns early when
            // output_ready turns the file down.
            detail::OutFile f(s, qc_output::hwe);
            write_hwe_statistics(s, VecView<const r8>(hwe_p_value), VecView<const r8>(hwe_statistic), f);
            msg(detail::elapsed_line(qc_timer("end", s.timer)));
        }
    }

    // ---- flags
    if (!s.dry_run) {
        qc_message("* Summary of unqualified markers:", sl, log, 1);
        msg("   Total number of markers     = " + num(m));
    }
    // Counts one code over all markers. As a marker holds a single code, the counts of different
    // checks do not overlap.
    const auto code_count = [&](i4 code) { return count_if([&](i4 j) { return s.marker_flags(j) == code; }); };
    // The first failing check wins, because a marker that already has a code is passed over. The
    // order of the blocks below is thus the priority: skipped, excluded, call rate, allele
    // frequency, monomorphic, Hardy-Weinberg. Moving a block changes the reported reasons and
    // counts.
    const auto flag = [&](i4 code, auto pred) {
        for (i4 j = 1; j <= m; ++j)
            if (s.marker_flags(j) == marker_ok && pred(j)) {
                s.marker_flags(j) = code;
                s.marker_removed(j) = qc_true;
            }
    };
    // Records that a check was requested. It is called in dry runs too, so a mark here does not
    // mean that markers were tested.
    const auto checked = [&](i4 code) { s.marker_flag_checked[static_cast<std::size_t>(code)] = qc_true; };
    if (s.skip_marker_list_given || s.n_skip_chromosomes >= 1) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to markers due to the individual/chromosome skip list.");
            dry("            The markers will be temporarily excluded from the subsequent QC.");
        } else {
            // Skipped markers are set directly, which is possible because this is the first block
            // after the reset and no other code can be present yet. Markers beyond the end of the
            // list count as not skipped.
            for (i4 j = 1; j <= m; ++j)
                if (j <= s.marker_skipped.size() && is_true(s.marker_skipped(j))) {
                    s.marker_flags(j) = marker_skipped_code;
                    s.marker_removed(j) = qc_true;
                }
            msg("     QC for user-supplied list");
            share("        skipped                = ", code_count(marker_skipped_code));
        }
    }
    if (s.exclude_marker_list_given || s.n_exclude_chromosomes >= 1) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to markers due to the individual/chromosome exclusion list.");
            dry("            Criterion: user-supplied");
        } else {
            // A marker that is on both lists keeps the skipped code and is not counted as
            // excluded.
            flag(marker_excluded, [&](i4 j) { return j <= s.marker_excluded.size() && is_true(s.marker_excluded(j)); });
            msg("     QC for user-supplied list");
            share("        excluded               = ", code_count(marker_excluded));
        }
        checked(marker_excluded);
    }
    const std::string crm = fio::format("(F7.4)", s.crm_threshold), maf = fio::format("(F7.4)", s.maf_threshold);
    if (s.qc_crm) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to unqualified markers due to call rate.");
            dry("            Criterion: marker call rate < " + crm);
        } else {
            // The comparison is strict, so a marker whose call rate equals the threshold passes.
            flag(marker_call_rate, [&](i4 j) { return call_rate(j) < s.crm_threshold; });
            msg("     QC for call rate: marker call rate < " + std::string(text::trim(crm)));
            share("        unqualified            = ", code_count(marker_call_rate));
        }
        checked(marker_call_rate);
    }
    if (s.qc_maf) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to unqualified markers due to low MAF.");
            dry("            Criterion: MAF or (1-MAF) < " + maf);
        } else {
            // Either allele may be the rare one. With a threshold of 0.05, a frequency of 0.97 is
            // flagged because 1 - 0.97 = 0.03.
            flag(marker_maf,
                 [&](i4 j) { return frequency(j) < s.maf_threshold || 1.0 - frequency(j) < s.maf_threshold; });
            msg("     QC for minor allele frequency: MAF or (1-MAF) < " + std::string(text::trim(maf)));
            share("        unqualified            = ", code_count(marker_maf));
        }
        checked(marker_maf);
    }
    if (s.qc_mono) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to unqualified markers due to monomorphic.");
            dry("            Criterion: MAF=1 or MAF=0 ");
        } else {
            // Exact comparison works for integer genotypes: a sum of 0 gives exactly 0, and a sum
            // of twice the called animals gives exactly 1. With a positive MAF threshold in force,
            // such markers already carry the MAF code and are not counted again.
            flag(marker_monomorphic, [&](i4 j) { return frequency(j) == 0.0 || frequency(j) == 1.0; });
            msg("     QC for monomorphic markers: MAF=1 or MAF=0 ");
            share("        unqualified            = ", code_count(marker_monomorphic));
            msg("   Some monomorphic markers may be categozied as \"low MAF\".");
        }
        checked(marker_monomorphic);
    }
    if (s.qc_hwe && !s.real_genotypes) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to unqualified markers due to HWE.");
            dry(fio::format("(A,F0.2,A,F0.9)", "            Criterion: HW statistic > ", s.hwe_threshold,
                            " or p-value < ", s.hwe_p_threshold));
        } else {
            // Only the heterozygote difference decides here. The p-values are reported above but
            // set no flag.
            flag(marker_hwe, [&](i4 j) { return autosomal(j) && hwe_statistic(j) > s.hwe_threshold; });
            share("     QC for HW test            = ", code_count(marker_hwe));
        }
        checked(marker_hwe);
    }

    // ---- totals and removal
    if (s.dry_run) {
        if (s.remove_markers) {
            dry("  (Dry run) Check and remove unqualified markers.");
            dry("            The unqualified markers will be excluded from the subsequent quality control.");
        } else {
            dry("  (Dry run) Check unqualified markers. Not removed even if unqualified.");
        }
    } else {
        // Taken from marker_removed, so it covers the skipped and excluded markers as well as
        // those that failed a check.
        const i4 removed = detail::count_true(s.marker_removed);
        share("   Total unqualified markers   = ", removed);
        share("   Total qualified markers     = ", m - removed);
        if (s.remove_markers) {
            qc_timer("start", s.timer);
            // Must come after the last check, as marker_removed is complete only then.
            detail::mask_unqualified_markers(s);
            msg("   The unqualified markers will be excluded from the subsequent quality control.");
            msg(detail::elapsed_line(qc_timer("end", s.timer)));
        } else {
            msg("   The unqualified markers are NOT REMOVED in this run. Just checking.");
        }
    }

    // ---- marker call-rate file
    if (detail::run_writes(s, qc_output::marker_call_rate)) {
        if (s.dry_run) {
            dry("  (Dry run) Save call rate for markers to a file " + quoted(s.marker_call_rate_file));
        } else {
            qc_timer("start", s.timer);
            qc_message("* Saving statistics of markers to files:", sl, log, 1);
            msg("   Marker call rate            = " + quoted(s.marker_call_rate_file));
            // Opened with open_failure::stops, unlike the frequency and Hardy-Weinberg files,
            // whose writers simply return when the output is not ready.
            detail::OutFile f(s, qc_output::marker_call_rate, detail::open_failure::stops);
            // Each line holds the marker number, call rate, missing animals and total animals.
            // With 950 of 1000 called these are 0.95, 50 and 1000. Flagged markers are listed too,
            // as the counts were taken before any removal.
            for (i4 j = 1; j <= m; ++j)
                io::write_text(f, fio::list_text(j, static_cast<float>(call_rate(j)), n - n_called(j), n));
            f.commit();
            msg(detail::elapsed_line(qc_timer("end", s.timer)));
        }
    }
    // Hands the frequencies used by the checks back to the context, flagged markers included.
    for (i4 j = 1; j <= m; ++j) s.allele_frequencies(j) = frequency(j);
}

// ---- recalculation ----------------------------------------------------------------------------------

void qc_recalculate_allele_frequencies(qc_context& s) {
    // Needs marker_removed, animal_removed and marker_flags in their final state, so it belongs
    // after the marker and animal checks. The results go to the file only, and
    // s.allele_frequencies is left alone.
    if (!detail::run_writes(s, qc_output::recalculated_frequencies)) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Recalculate allele freqency without unqualified markers and animals", sl, log, 1);
    if (s.dry_run) {
        dry("  (Dry run) Recalculated MAF will be saved in " + quoted(s.recalc_freq_file));
        return;
    }
    qc_timer("start", s.timer);
    const i4 m = s.n_markers, n = s.n_genotyped;
    // Everything starts as kept and the loops only switch entries off. A removal list that is
    // empty or too short therefore keeps the markers or animals it does not cover.
    Vec<i4> marker_keep(m, qc_true), animal_keep(n, qc_true);
    for (i4 j = 1; j <= m && j <= s.marker_removed.size(); ++j)
        if (is_true(s.marker_removed(j))) marker_keep(j) = qc_false;
    for (i4 i = 1; i <= n && i <= s.animal_removed.size(); ++i)
        if (is_true(s.animal_removed(i))) animal_keep(i) = qc_false;
    qc_message("* Allele frequency and call rate for markers:", sl, log, 1);
    qc_message("   Calculated allele frequency is saved to a file " + quoted(s.recalc_freq_file) + ".", sl, log);
    Vec<i4> called;
    Vec<r8> sums;
    allele_sums(s, called, sums, &marker_keep, &animal_keep);
    Vec<r8> frequency(m, 0.0);
    // A marker with no counted calls keeps 0.0. Otherwise the rule is that of step 1: a sum of 90
    // over 75 remaining calls gives 0.6.
    for (i4 j = 1; j <= m; ++j)
        if (called(j) >= 1) frequency(j) = sums(j) * 0.5 / static_cast<r8>(called(j));
    detail::OutFile f(s, qc_output::recalculated_frequencies);
    // Flag names are printed here, so a reader can tell a removed marker from one whose frequency
    // is really 0.
    write_frequencies(s, frequency, f, true);
    qc_message(detail::elapsed_line(qc_timer("end", s.timer)), sl, log);
}

}  // namespace kx::qc
