// Mendelian conflict checks: markers by their share of conflicting comparisons, then
// parent-progeny pairs by their share of conflicting markers, with the report files.
#include <optional>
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

/// One pass of the Mendelian kernel of the storage over the comparison mask.
void kernel_pass(const qc_context& s, const Vec<i4>& mask, std::string_view mode, MendelPairs& w,
                 Vec<i4>& marker_conflicts, i4& K) {
    // The counters are cleared on each call because qc_mendelian_checks passes the same arrays
    // again for its second pass. Without this, counts from the first pass could be carried into
    // the shares of the second.
    w.conflicts.fill(0);
    w.compared.fill(0);
    marker_conflicts.fill(0);
    K = 0;
    switch (detail::storage_of(s)) {
        case Storage::real64:
            (void)gpack::check_mendel_real64(s.genotypes_real64, "N", mode, s.genotyped_parents, mask, w.conflicts,
                                             marker_conflicts, K, &w.compared);
            break;
        case Storage::int8:
            (void)gpack::check_mendel_int8(s.genotypes_int8, "T", mode, s.genotyped_parents, mask, w.conflicts,
                                           marker_conflicts, K, &w.compared);
            break;
        case Storage::pack32: {
            // The packed kernel takes its marker selection as words, not as one integer per
            // marker. The mask is therefore converted here to words_per_animal words, starting
            // from zero, while the other two storages use it as it stands.
            Vec<u4> words(s.words_per_animal, 0u);
            gpack::marker_select_mask_32(s.n_markers, mask, s.words_per_animal, words);
            (void)gpack::CHECK_MENDEL_32(s.genotypes_pack32, "T", mode, s.genotyped_parents, words, w.conflicts,
                                         marker_conflicts, K, 1, &w.compared);
            break;
        }
    }
}

/// A result file of the step; one that cannot be created is warned of and kept as an output
/// not written.
struct Report {
    detail::OutFile file;
    // The result of the readiness check is dropped on purpose: a failed report does not stop the
    // step. The methods below test file.ok() again, so the checks still run and set their flags
    // when nothing can be written.
    Report(const qc_context& s, detail::qc_output o) : file(s, o) { (void)detail::output_ready(file, s); }
    // NO_UNIT stands for a report that is not open. qc_check_parent_pair compares its channels
    // with this value before each write, so the value must be passed on unchanged.
    int channel() const { return file.ok() ? file.unit() : io::NO_UNIT; }
    void commit() {
        if (file.ok()) file.commit();
    }
};

std::string id20(const qc_context& s, i4 i) { return std::string(text::trim(qc_animal_id_text(i, s))); }

}  // namespace

// Counts, among animals whose flag is animal_ok, the animals (F), those with a usable sire (S),
// with a usable dam (D) and with both (T). With three good animals where 3 has sire 1 and dam 2,
// the result is 3, 1, 1, 1; if animal 2 is flagged it becomes 2, 1, 0, 0. Call it before pairs are
// checked, since that changes the flags it reads.
void qc_count_parent_pairs(const qc_context& s, i4& F, i4& S, i4& D, i4& T) {
    F = S = D = T = 0;
    const i4 n = s.n_genotyped;
    if (n <= 0) return;
    // The range test comes first so that the flag lookup is not reached with a parent number of 0
    // or one above n.
    const auto ok = [&](i4 a) { return a >= 1 && a <= n && s.animal_flags(a) == animal_ok; };
    for (i4 i = 1; i <= n; ++i) {
        if (!ok(i)) continue;
        ++F;
        const bool sire = s.genotyped_parents(1, i) > 0 && ok(s.genotyped_parents(1, i));
        const bool dam = s.genotyped_parents(2, i) > 0 && ok(s.genotyped_parents(2, i));
        S += sire ? 1 : 0;
        D += dam ? 1 : 0;
        T += sire && dam ? 1 : 0;
    }
}

// Judges one progeny-parent pair from the counts the kernel left in w, where role 1 is the sire
// row and role 2 the dam row. The kernel must have run and the six counting vectors must have been
// sized before the call, and p must be a valid animal number because it indexes them.
void qc_check_parent_pair(qc_context& s, MendelPairs& w, i4 i, i4 role, i4 p) {
    const i4 c = w.conflicts(role, i), b = w.compared(role, i);
    // Single precision, so that a share equal to the threshold (1 of 100) is not above it.
    const r8 ratio = b > 0 ? static_cast<r8>(static_cast<float>(c) / static_cast<float>(b)) : 0.0;
    // The comparison is strict, and a pair without compared markers has ratio 0, so it does not
    // conflict at a threshold of 0 or more. With a threshold of 0.01, 3 conflicts in 200 compared
    // markers give 0.015 and the pair is a conflict.
    const bool conflict = ratio > s.exclusion_threshold;
    const std::string line_ids[2] = {id20(s, i), id20(s, p)};
    if (conflict) {
        ++w.pairs;
        ++w.progeny_conflicts(i);
        // The conflict is also counted against the parent, under the role it was used in, but only
        // the progeny is flagged. A parent that collects many conflicts thus shows up in the
        // summary table without being marked itself.
        ++(role == 1 ? w.sire_conflicts : w.dam_conflicts)(p);
        s.animal_flags(i) = animal_parent_progeny;
        s.animal_removed(i) = qc_true;
        if (w.conflicts_channel != io::NO_UNIT)
            fio::write(w.conflicts_channel, "(A,A20,1X,A20,1X,I10,F10.4,1X,A)",
                       role == 1 ? "   Animal - Sire Conflict" : "   Animal - Dam Conflict ", line_ids[0], line_ids[1],
                       c, ratio, "No_Match  ");
    }
    // This channel receives matches as well as mismatches, so a conflicting pair is written to
    // both reports when both are open.
    if (w.all_pairs_channel != io::NO_UNIT)
        fio::write(w.all_pairs_channel, "(A,A20,1X,A20,1X,I10,F10.4,1X,A)", role == 1 ? "Animal - Sire " : "Animal - Dam  ",
                   line_ids[0], line_ids[1], c, ratio, conflict ? "No_Match  " : "Match     ");
    // The check counters rise for each pair judged, conflict or not, and so give the totals
    // against which the conflict counters are read in the summary table.
    ++(role == 1 ? w.sire_checks : w.dam_checks)(p);
    ++w.progeny_checks(i);
}

// Runs the marker check first and the animal check second, so that markers with too many conflicts
// can be taken out before pairs are judged by their share of conflicting markers. The kernel fills
// w once for both parts and is run again only if markers were labelled. The step returns at once,
// changing nothing, when parentage is not to be checked.
void qc_mendelian_checks(qc_context& s) {
    if (!detail::checks_parentage(s)) return;
    const i4 sl = s.screen_level, log = s.log_channel, M = s.n_markers, N = s.n_genotyped;
    const auto msg = [&](std::string_view t) { qc_message(t, sl, log); };
    if (s.dry_run) {
        dry(s.trio ? "  (Dry run) Check Mendelian inconsistency between parents and progeny with trio."
                   : "  (Dry run) Check Mendelian inconsistency between parents and progeny with duo.");
        dry(fio::format("(A,F6.3,A)", "            Markers will be labeled as \"conflict\" if error ratio >",
                        s.exclusion_threshold_snp, " by marker."));
        dry(fio::format("(A,I0,A)", "            Skip this labeling if the number of parent-offspring combinations < ",
                        s.min_parent_progeny_pairs, "."));
        if (s.remove_markers)
            dry("            The unqualified markers will be removed from the subsequent quality control.");
        dry("            If the markers are removed, the inconsistency will be checked again.");
        if (detail::run_writes(s, qc_output::marker_errors))
            dry("            Detailed information for marker inconsistency will be saved to " +
                quoted(s.snp_error_rate_file));
        dry(fio::format("(A,F6.3,A)", "            A progeny has labeled as \"conflict\" if error ratio >",
                        s.exclusion_threshold, " by animal."));
        if (s.remove_animals)
            dry("            The unqualified animals will be removed from the subsequent quality control.");
        dry("            Parent-offspring conflicts will be saved to " + quoted(s.conflicts_file));
        if (detail::run_writes(s, qc_output::all_conflicts))
            dry("            All parent-offspring checks will be saved to " + quoted(s.conflicts_all_file));
        // A dry run marks both checks as done although no flag was computed. In a real run the
        // marker mark is set only if there were enough comparisons to label markers.
        s.marker_flag_checked[marker_mendelian_error] = qc_true;
        s.animal_flag_checked[animal_parent_progeny] = qc_true;
        return;
    }

    // ---- markers
    qc_timer("start", s.timer);
    qc_message("* Mendelian conflicts for markers:", sl, log, 1);
    Vec<i4> mask(M, qc_true);
    // Markers with a chromosome number of 0 or less are masked out. If the chromosome vector does
    // not have one element per marker, the mask stays all true and every marker is compared.
    if (s.marker_chromosome.size() == M)
        for (i4 j = 1; j <= M; ++j) mask(j) = s.marker_chromosome(j) > 0 ? qc_true : qc_false;
    const i4 left_out = M - detail::count_true(mask);
    msg(left_out == 0 ? std::string("   The sex chromosomes will not be excluded.")
                      : "   The sex chromosomes will be excluded; markers = " + num(left_out));
    // A marker counts as compared only if it is both unflagged and inside the mask. The flags are
    // read at the time of the call, so the same lambda gives the lower number after markers have
    // been labelled.
    const auto compared_markers = [&] {
        i4 c = 0;
        for (i4 j = 1; j <= M; ++j) c += s.marker_flags(j) == marker_ok && is_true(mask(j)) ? 1 : 0;
        return c;
    };
    const i4 C0 = compared_markers();
    i4 C = C0;
    msg("   Number of compared markers  = " + num(C0));
    const std::string_view mode = s.trio ? "T" : "D";
    msg(s.trio ? "   Comparison mode             = Trio" : "   Comparison mode             = Duo");
    MendelPairs w;
    // Row 1 holds the sire counts and row 2 the dam counts, with one column per genotyped animal;
    // the role argument of qc_check_parent_pair selects the row.
    w.conflicts = Mat<i4>(2, N, 0);
    w.compared = Mat<i4>(2, N, 0);
    Vec<i4> marker_conflicts(M, 0);
    i4 K = 0;
    kernel_pass(s, mask, mode, w, marker_conflicts, K);
    // K from the first pass is both the denominator of the marker shares and the test of whether
    // there are enough comparisons. With a minimum of 100, K = 99 leaves every marker unlabelled
    // and K = 100 allows labelling.
    const bool labelled = K >= s.min_parent_progeny_pairs;
    // With K = 200 and 5 conflicts the share is 0.025. K = 0 gives 0 instead of a division by
    // zero, which matters because the marker report uses the share even when labelling was
    // skipped.
    const auto snp_ratio = [&](i4 j) { return K > 0 ? static_cast<r8>(marker_conflicts(j)) / static_cast<r8>(K) : 0.0; };
    i4 L = 0;
    if (!labelled) {
        msg("   Marker conflicts are not checked because of few comparisons.");
    } else {
        // Only markers that are still marker_ok can be labelled, so a flag set by an earlier check
        // keeps its reason and L counts new labels only.
        for (i4 j = 1; j <= M; ++j)
            if (snp_ratio(j) > s.exclusion_threshold_snp && s.marker_flags(j) == marker_ok) {
                s.marker_flags(j) = marker_mendelian_error;
                s.marker_removed(j) = qc_true;
                ++L;
            }
        msg("     QC for marker Mendelian conflicts: > " + fio::format("(F7.4)", s.exclusion_threshold_snp));
        msg(detail::share_line("        unqualified            = ", L, M, " % of all markers)"));
        s.marker_flag_checked[marker_mendelian_error] = qc_true;
    }
    // The report lists all markers, including flagged and masked ones, and is written even if
    // labelling was skipped. It has to come before the second kernel pass, which overwrites
    // marker_conflicts.
    if (detail::run_writes(s, qc_output::marker_errors)) {
        msg("     Detailed marker-error log = " + quoted(s.snp_error_rate_file));
        Report r(s, qc_output::marker_errors);
        if (r.file.ok())
            for (i4 j = 1; j <= M; ++j)
                fio::write(r.channel(), "(A,3I10,F10.4)", " Snp ", j, marker_conflicts(j), K, snp_ratio(j));
        r.commit();
    }
    if (L >= 1) {
        if (s.remove_markers) {
            detail::mask_unqualified_markers(s);
            msg("   The unqualified markers will be excluded from the subsequent quality control.");
            C = compared_markers();
            msg("   Number of effective markers = " + num(C));
        } else {
            msg("   The unqualified markers are NOT REMOVED in this run. Just checking.");
        }
    }
    msg(detail::elapsed_line(qc_timer("end", s.timer)));

    // ---- animals
    qc_message("* Mendelian conflicts for animals:", sl, log, 1);
    qc_timer("start", s.timer);
    // If no marker was labelled, the pair counts of the first pass are still valid and are used as
    // they are. The second pass gets its own K2, so K keeps the value that the marker shares were
    // based on.
    if (L >= 1) {
        msg("   Recalculate conflicts after removing unqualified markers.");
        i4 K2 = 0;
        kernel_pass(s, mask, mode, w, marker_conflicts, K2);
    }
    msg("   Animal Mendelian conflicts  = " + quoted(s.conflicts_file));
    Report conflicts(s, qc_output::conflicts);
    std::optional<Report> all;
    if (detail::run_writes(s, qc_output::all_conflicts)) {
        msg("   Detailed animal conflicts   = " + quoted(s.conflicts_all_file));
        all.emplace(s, qc_output::all_conflicts);
    }
    // qc_check_parent_pair writes its lines through these two channels, so they must be set before
    // the pair loop starts.
    w.conflicts_channel = conflicts.channel();
    w.all_pairs_channel = all ? all->channel() : io::NO_UNIT;
    const bool out = conflicts.file.ok();
    const int g = conflicts.channel();
    i4 F = 0, S = 0, D = 0, T = 0;
    // These counts are taken before the pair loop because the loop flags animals. The last message
    // subtracts the newly flagged animals from F and needs the count from before.
    qc_count_parent_pairs(s, F, S, D, T);
    if (out) {
        io::write_text(g, " Quality Control - Check Parent-Progeny Mendelian  conflicts");
        io::write_text(g, "");
        fio::write(g, "(A,I0,A,I0,A,I0)", "    Total animals: ", s.n_pedigree_animals, " - Genotyped animals: ", N,
                   " - Effective: ", F);
        io::write_text(g, "");
        fio::write(g, "(A,I0)", "    Number of pairs Individual - Sire: ", S);
        fio::write(g, "(A,I0)", "    Number of pairs Individual - Dam: ", D);
        fio::write(g, "(A,I0)", "    Number of trios Individual - Sire - Dam: ", T);
        if (labelled) {
            fio::write(g, "(A,I0)", "    Total number of effective SNP: ", C0);
            fio::write(g, "(A,I0)", "    Number of SNPs with Mendelian conflicts: ", L);
        }
        fio::write(g, "(A,I0)", "    Total number of effective SNP for checks on Animals: ", C);
        io::write_text(g, "");
    }
    msg("   Number of genotyped animals = " + num(N));
    msg("   Number of effective animals = " + num(F));
    msg("   Number of compared sires    = " + num(S));
    msg("   Number of compared dams     = " + num(D));
    msg("   Number of compared trios    = " + num(T));
    msg("   Number of effective markers = " + num(C));
    for (Vec<i4>* v : {&w.sire_conflicts, &w.sire_checks, &w.dam_conflicts, &w.dam_checks, &w.progeny_conflicts,
                       &w.progeny_checks})
        *v = Vec<i4>(N, 0);
    for (i4 i = 1; i <= N; ++i) {
        // Animals flagged by an earlier check are passed over and keep their flag. The flag is
        // tested once for both parents, so a conflict with the sire does not prevent the dam from
        // being checked.
        if (s.animal_flags(i) != animal_ok) continue;
        const i4 sire = s.genotyped_parents(1, i), dam = s.genotyped_parents(2, i);
        if (sire > 0) qc_check_parent_pair(s, w, i, 1, sire);
        if (dam > 0) qc_check_parent_pair(s, w, i, 2, dam);
    }
    if (out) {
        io::write_text(g, "");
        fio::write(g, "(A,I0)", "   Number of Parent-Progeny Mendelian Conflicts: ", w.pairs);
        io::write_text(g, " ");
        fio::write(g, "(A12,A20,6A12)", "#_Gen", "Orig_Id", "#_sire", "tot_#_sire", "#_dam", "tot_#_dam", "#_ind",
                   "tot_#_ind");
        // An animal is listed if it has a conflict in any role, so a parent that is not flagged
        // itself can appear here.
        for (i4 i = 1; i <= N; ++i)
            if (w.sire_conflicts(i) + w.dam_conflicts(i) + w.progeny_conflicts(i) >= 1)
                fio::write(g, "(I12,A20,6I12)", i, id20(s, i), w.sire_conflicts(i), w.sire_checks(i),
                           w.dam_conflicts(i), w.dam_checks(i), w.progeny_conflicts(i), w.progeny_checks(i));
    }
    // U counts animals while w.pairs counts pairs: an animal that conflicts with both its parents
    // adds 2 to w.pairs but 1 to U.
    i4 U = 0;
    for (i4 i = 1; i <= N; ++i) U += s.animal_flags(i) == animal_parent_progeny ? 1 : 0;
    msg("   Number of conflict pairs    = " + num(w.pairs));
    msg("     QC for animal Mendelian conflicts: > " + fio::format("(F7.4)", s.exclusion_threshold));
    msg(detail::share_line("        unqualified            = ", U, N, " % of all animals)"));
    conflicts.commit();
    if (all) all->commit();
    s.animal_flag_checked[animal_parent_progeny] = qc_true;
    // The flags and removal marks are already set at this point, with or without removal. The
    // option decides only whether the removed animals are also unlinked here.
    if (s.remove_animals) {
        msg("   The animals will be removed from the subsequent quality control.");
        qc_unlink_removed_animals(s);
    } else {
        msg("   The animals are NOT REMOVED in this run. Just checking.");
    }
    msg("   Number of effective animals = " + num(F - U));
    msg(detail::elapsed_line(qc_timer("end", s.timer)));
}

}  // namespace kx::qc
