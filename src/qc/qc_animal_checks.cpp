// Animal QC step 2: the user's skip and exclusion lists, the animal call rate with its files,
// then the Mendelian conflict checks.
#include <algorithm>
#include <string>

#include "qc/detail/qc_files.hpp"
#include "qc/detail/qc_report.hpp"
#include "qc/detail/qc_storage.hpp"
#include "qc/qc_checks.hpp"
#include "qc/qc_pedigree.hpp"
#include "qc/qc_steps.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

using detail::dry;
using detail::num;
using detail::qc_output;
using detail::quoted;
using detail::Storage;

/// Per animal: called genotypes among the effective markers (use(j) true).
void effective_called_counts(const qc_context& s, const Vec<i4>& use, Vec<i4>& called) {
    // The unpacked storages take the per-marker flags of use as they are. The packed one needs
    // them turned into selection words first.
    switch (detail::storage_of(s)) {
        case Storage::real64: (void)gpack::called_counts_real64(s.genotypes_real64, "N", use, called); break;
        case Storage::int8: (void)gpack::called_counts_int8(s.genotypes_int8, "T", use, called); break;
        case Storage::pack32: {
            Vec<u4> words(s.words_per_animal, 0u);
            gpack::marker_select_mask_32(s.n_markers, use, s.words_per_animal, words);
            (void)gpack::called_counts_32(s.genotypes_pack32, "T", words, called);
            break;
        }
    }
}

}  // namespace

// The length of text is the field width and stays as the caller set it: the field is blanked, then
// the number is written from the left and cut if it is too long. With 12 characters, 4711 becomes
// those four digits and eight blanks. Without a cross-reference file, or with p outside the list,
// the field stays blank.
void qc_xrefid_number_text(const qc_context& s, i4 p, std::string& text) {
    std::fill(text.begin(), text.end(), ' ');
    if (!s.xrefid_file_given || p < 1 || p > s.xrefid_numbers.size()) return;
    const std::string t = text::itoa(s.xrefid_numbers(p));
    text.replace(0, std::min(t.size(), text.size()), t.substr(0, std::min(t.size(), text.size())));
}

// Flags and removal marks start afresh here, so this must run before anything else that sets them.
// Each step below flags only animals that are still animal_ok, so the order decides which code an
// animal keeps: skip list, exclusion list, then call rate.
void qc_animal_checks(qc_context& s) {
    if (!s.marker_file_given) return;
    const i4 sl = s.screen_level, log = s.log_channel, n = s.n_genotyped;
    qc_message("Compute statistics for quality-control step2: animals", sl, log, 1);
    s.animal_flags = Vec<i4>(n, 0);
    s.animal_removed = Vec<i4>(n, qc_false);
    // Gives code to the listed animals that have no other code yet and returns how many animals
    // hold it. A list shorter than n leaves the remaining animals untouched, and entries past n
    // are ignored.
    const auto mark = [&](i4 code, const Vec<i4>& list) {
        for (i4 i = 1; i <= n && i <= list.size(); ++i)
            if (s.animal_flags(i) == animal_ok && is_true(list(i))) {
                s.animal_flags(i) = code;
                s.animal_removed(i) = qc_true;
            }
        // Counted from the flags, not from the list, so a listed animal that already had another
        // code is left out.
        i4 c = 0;
        for (i4 i = 1; i <= n; ++i) c += s.animal_flags(i) == code ? 1 : 0;
        return c;
    };
    if (s.skip_animal_list_given) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to skipped animals due to list.");
            dry("            The animals will be temporarily excluded from the subsequent QC.");
        } else {
            const i4 c = mark(animal_skipped_code, s.animal_skipped);
            qc_message("     QC for user-supplied list", sl, log);
            qc_message(detail::share_line("        skipped                = ", c, n, " % of animals)"), sl, log);
        }
    }
    if (s.exclude_animal_list_given) {
        if (s.dry_run) {
            dry("  (Dry run) Put flags to animals due to list.");
            dry("            Criterion: user-supplied");
        } else {
            // An animal on both lists was marked as skipped above. It keeps that code and is
            // missing from this count.
            const i4 c = mark(animal_excluded, s.animal_excluded);
            qc_message("     QC for user-supplied list", sl, log);
            qc_message(detail::share_line("        excluded               = ", c, n, " % of animals)"), sl, log);
        }
        // Set in a dry run too, although no animal is flagged then.
        s.animal_flag_checked[animal_excluded] = qc_true;
    }
    qc_animal_call_rate(s);
    qc_mendelian_checks(s);
}

// Relies on animal_flags and animal_removed already holding n entries, as qc_animal_checks sets
// them up; they are written here but not allocated.
void qc_animal_call_rate(qc_context& s) {
    if (!s.marker_file_given) return;
    const i4 sl = s.screen_level, log = s.log_channel, n = s.n_genotyped, mk = s.n_markers;
    const auto msg = [&](std::string_view t) { qc_message(t, sl, log); };
    // Markers beyond the end of marker_removed count as effective, so an empty list leaves all
    // markers in use.
    Vec<i4> use(mk, qc_true);
    for (i4 j = 1; j <= mk && j <= s.marker_removed.size(); ++j)
        if (is_true(s.marker_removed(j))) use(j) = qc_false;
    const i4 m = detail::count_true(use);
    Vec<i4> called(n, 0);
    Vec<r8> rate(n, 0.0);
    if (s.dry_run) {
        dry("  (Dry run) Compute call rate for animals.");
        dry(fio::format("(A,F7.4)", "            Criterion: call rate < ", s.cra_threshold));
        if (s.qc_cra) s.animal_flag_checked[animal_call_rate] = qc_true;
    } else {
        qc_timer("start", s.timer);
        qc_message("* Call rate for animals:", sl, log, 1);
        effective_called_counts(s, use, called);
        // With 4500 of 5000 effective markers called the rate is 0.9. With no effective marker it
        // is 0 rather than a division by zero, which puts the animal below any positive threshold.
        for (i4 i = 1; i <= n; ++i) rate(i) = m > 0 ? static_cast<r8>(called(i)) / static_cast<r8>(m) : 0.0;
        msg("   number of effective markers = " + num(m));
        msg("   number of genotyped animals = " + num(n));
        // Ignores the flags, so listed animals are counted too. The three lines are cumulative: a
        // rate of 0.85 appears in each of them.
        const auto below = [&](r8 t) {
            i4 c = 0;
            for (i4 i = 1; i <= n; ++i) c += rate(i) < t ? 1 : 0;
            return c;
        };
        msg(detail::share_line("   call rate < 0.99            = ", below(0.99), n, " % of animals)"));
        msg(detail::share_line("   call rate < 0.95            = ", below(0.95), n, " % of animals)"));
        msg(detail::share_line("   call rate < 0.90            = ", below(0.90), n, " % of animals)"));
        msg(detail::elapsed_line(qc_timer("end", s.timer)));
        if (s.qc_cra) {
            i4 c = 0;
            for (i4 i = 1; i <= n; ++i) {
                // The comparison is strict, so a rate equal to the threshold passes. If 10 animals
                // are below it and 2 of them were flagged from a list, the count c is 8.
                if (s.animal_flags(i) == animal_ok && rate(i) < s.cra_threshold) {
                    s.animal_flags(i) = animal_call_rate;
                    s.animal_removed(i) = qc_true;
                }
                c += s.animal_flags(i) == animal_call_rate ? 1 : 0;
            }
            msg("     QC for animal call rate: < " + qc_real_to_text(s.cra_threshold, "(F7.4)"));
            msg(detail::share_line("        unqualified            = ", c, n, " % of animals)"));
            s.animal_flag_checked[animal_call_rate] = qc_true;
        }
        // The flags and removal marks above are set in either case; this switch chooses the
        // message and whether the pedigree links are updated.
        if (s.remove_animals) {
            msg("   The unqualified animals will be excluded from the subsequent quality control.");
            if (s.pedigree_file_given) qc_unlink_removed_animals(s);
        } else {
            msg("   The unqualified animals are NOT REMOVED in this run. Just checking.");
        }
    }
    if (detail::run_writes(s, qc_output::animal_call_rate)) {
        if (s.dry_run) {
            dry("  (Dry run) Save call rate for animals to a file " + quoted(s.animal_call_rate_file));
        } else {
            msg("   Animal call rate file       = " + quoted(s.animal_call_rate_file));
            detail::OutFile f(s, qc_output::animal_call_rate, detail::open_failure::stops);
            for (i4 i = 1; i <= n; ++i) io::write_text(f, fio::list_text(i, static_cast<float>(rate(i))));
            f.commit();
        }
    }
    if (detail::run_writes(s, qc_output::low_call_rate)) {
        if (s.dry_run) {
            dry("  (Dry run) Logging removed animals due to low call rate in " + quoted(s.low_call_rate_file));
        } else {
            msg("   Log for low call-rate       = " + quoted(s.low_call_rate_file));
            detail::OutFile f(s, qc_output::low_call_rate, detail::open_failure::stops);
            // qc_xrefid_number_text never resizes its text, so the width is fixed here: at least
            // 12 characters, or 20 for a keylen of 5.
            std::string xref(static_cast<std::size_t>(4 * std::max(s.id_table.keylen, 3)), ' ');
            for (i4 i = 1; i <= n; ++i) {
                // Tests the rate, not the flag, so animals flagged from a list are logged as well,
                // even when the call-rate check is off.
                if (!(rate(i) < s.cra_threshold)) continue;
                const std::string id(text::trim(qc_animal_id_text(i, s)));
                if (s.xrefid_file_given) {
                    qc_xrefid_number_text(s, i, xref);
                    // Two decimals can hide the difference from the threshold: 0.8996 is logged
                    // under a threshold of 0.90 but prints as 0.90.
                    fio::write(f, "(A,A,1X,A,1X,F5.2)", " Genotyped Animal with low call rate  ", id, text::trim(xref),
                               rate(i));
                } else {
                    fio::write(f, "(A,1X,A,1X,F5.2)", " Genotyped Animal with low call rate REMOVED", id, rate(i));
                }
            }
            f.commit();
        }
    }
}

}  // namespace kx::qc
