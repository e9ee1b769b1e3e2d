// The pedigree step of a ZETQON run, the genotype-pedigree consistency and the cutting of
// links to removed animals.
#include <string>

#include "qc/detail/qc_files.hpp"
#include "qc/detail/qc_report.hpp"
#include "qc/qc_pedigree.hpp"
#include "qc/qc_steps.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

using detail::dry;
using detail::num;
using detail::real_text;

// Both the integer and the character branch of qc_pedigree_checks end with these two checks, so
// their dry-run lines are shared here.
void dry_checks() {
    dry("  (Dry run) Check if sires/dams apper in the both columns.");
    dry("  (Dry run) Check pedigree loops (cyclic references).");
}

/// The loop check with its picture written to dot_file (a warning when the file cannot be
/// created: the check runs without it).
void loop_check(qc_context& s, const Hashtable* table) {
    const i4 sl = s.screen_level, log = s.log_channel;
    i4 result = 0;
    detail::OutFile dot(s, detail::qc_output::loop_picture);
    (void)detail::output_ready(dot, s, "no picture of the loops.");
    // Without a usable picture file the check gets no dot channel; it still runs and sets result.
    qc_pedigree_check_loops(table, s.pedigree_parents, s.id_slot, sl, result, log,
                            dot.ok() ? std::optional<i4>(dot.unit()) : std::nullopt);
    // The check writes the picture through dot.unit(), so the commit has to wait until it has
    // returned.
    if (dot.ok()) dot.commit();
    qc_explain_error(s, "qc_pedigree_check_loops", result);
}

}  // namespace

void qc_pedigree_checks(qc_context& s) {
    if (!detail::checks_pedigree(s)) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Pedigree reads and checks:", sl, log, 1);
    // Sets s.upg_predicate, which is handed to qc_pedigree_load further down, so the rule has to
    // be chosen before the loading.
    qc_set_upg_rule(s);
    if (s.pedigree_integer_ids) {
        if (s.dry_run) {
            dry("  (Dry run) Load pedigree data to an integer table in memory.");
            dry_checks();
            return;
        }
        i4 lines = 0, st = 0;
        // The integer loader expects a table already sized by its caller, so a first pass counts
        // the lines. With 500 lines the table becomes 2 x 500, and animal codes may run from 1 to
        // 500.
        qc_count_line(s.pedigree_file, lines, 0, st, -1);
        qc_explain_error(s, "qc_count_line", st, qc_failed_open(s.pedigree_file));
        s.n_pedigree_animals = lines;
        // Starts at 0, the code of an unknown parent, so an animal whose line is skipped by the
        // loader is left with two unknown parents.
        s.pedigree_parents = Mat<i4>(2, lines, 0);
        qc_pedigree_load_integer(s.pedigree_file, s.pedigree_parents, s.pedigree_columns, sl, st, log);
        qc_explain_error(s, "qc_pedigree_load_integer", st, qc_failed_open(s.pedigree_file));
    } else {
        if (s.dry_run) {
            dry("  (Dry run) Load pedigree data to a hash table in memory.");
            dry("  (Dry run) Check parents not found in the \"animal\" colum.");
            dry_checks();
            return;
        }
        i4 st = 0;
        qc_pedigree_load(s.pedigree_file, s.id_table, s.pedigree_columns, s.id_key_length, sl, st, log,
                         s.upg_predicate);
        qc_explain_error(s, "qc_pedigree_load", st, qc_failed_open(s.pedigree_file));
        // Counts filled entries, not lines: parents without a line of their own and marker-file
        // animals absent from the pedigree are included. It can be read once the load has entered
        // the last ID, and it sizes both derived tables.
        s.n_pedigree_animals = static_cast<i4>(s.id_table.nfilled);
        s.id_slot = Vec<i8>::bounds(0, s.n_pedigree_animals, 0);
        s.pedigree_parents = Mat<i4>(2, s.n_pedigree_animals, 0);
        qc_pedigree_slot_index(s.id_table, s.id_slot);
        qc_pedigree_parent_table(s.id_table, s.pedigree_parents);
        i4 count = 0;
        qc_pedigree_check_missing(s.id_table, sl, count, log);
        qc_explain_error(s, "qc_pedigree_check_missing", count);
    }
    // Integer IDs have no ID table; the null pointer makes the checks work on the codes
    // themselves.
    const Hashtable* table = s.pedigree_integer_ids ? nullptr : &s.id_table;
    i4 count = 0;
    qc_pedigree_check_siredam(table, s.pedigree_parents, s.id_slot, sl, count, log);
    qc_explain_error(s, "qc_pedigree_check_siredam", count, true);
    loop_check(s, table);
}

void qc_check_genotype_pedigree(qc_context& s) {
    if (!s.marker_file_given || !s.pedigree_file_given) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    const i4 n = s.n_genotyped;
    qc_message("Genotypes-pedigree consistency:", sl, log, 1);
    // Sized before the dry-run return, so that a dry run also leaves a table with one column per
    // genotyped animal, all links 0.
    s.genotyped_parents = Mat<i4>(2, n, 0);
    if (s.dry_run) {
        dry("  (Dry run) Check consistency between marker and pedigree files.");
        return;
    }
    // The key words come first in a table column and the data words follow. With a key of 4 words,
    // row 5 is the entry number, row 6 the sire word and row 7 the dam word.
    const i4 kw = s.id_table.keylen;
    // Fetches the raw sire and dam words of entry e, negative values included, which
    // pedigree_parents has already turned into 0. When the entry has no valid slot it returns
    // false with both words 0, so a caller that ignores the result sees two unknown parents.
    const auto words = [&](i4 e, i4& sire, i4& dam) {
        sire = dam = 0;
        const i8 slot = e >= s.id_slot.lb() && e <= s.id_slot.ub() ? s.id_slot(e) : 0;
        if (slot < 1 || !table_ready(s.id_table) || slot > s.id_table.table.cols()) return false;
        sire = s.id_table.table(kw + 2, slot);
        dam = s.id_table.table(kw + 3, slot);
        return true;
    };
    const std::string genotypes = "   number of genotypes         = " + num(n);
    if (!s.xrefid_file_given) {
        qc_message("   format                      = general character IDs", sl, log);
        qc_message(genotypes, sl, log);
        i4 missing = 0, unknown = 0;
        for (i4 i = 1; i <= n; ++i) {
            i4 sire = 0, dam = 0;
            if (!words(i, sire, dam)) continue;
            // Words below -1 mark a marker-file ID that never got a pedigree line; -1 alone does
            // not count as missing here.
            if (sire < -1 || dam < -1) {
                qc_message("   [Warning] genotyped animal " + std::string(text::trim(qc_animal_id_text(i, s))) +
                               " not found in pedigree.",
                           0, log);
                ++missing;
            }
            // Negative words are below 1 too, so an animal counted as missing is also counted as
            // having an unknown parent: words -2 and -2 raise both counters.
            if (sire < 1 || dam < 1) ++unknown;
        }
        if (missing > 0) qc_message("   [Warning] see the log file for details.", sl, log);
        qc_message(detail::share_line("   genotyped not in pedigree   = ", missing, n, " % of genotyped animals)"), sl,
                   log);
        qc_message(detail::share_line("   genotyped w/unknwon parent  = ", unknown, n, " % of genotyped animals)"), sl,
                   log);
        // Strictly more than half: 50 of 100 gives 0.5 and stays silent, 51 of 100 triggers the
        // note. The test on n keeps the division away from zero.
        const auto over_half = [&](i4 c) { return n > 0 && static_cast<r8>(c) / static_cast<r8>(n) > 0.5; };
        if (over_half(missing) || over_half(unknown)) {
            qc_message("   NOTE: More than 50% of genotyped animals have missing pedigree.", sl, log);
            qc_message("         Please make sure the pedigree file is correct especially when using a XrefID file.",
                       sl, log);
        }
        // Genotyped animals are the first entries of the ID table, in marker-file order, so animal
        // i is entry i. Storing this identity lets the link loops below use xrefid_numbers for
        // both formats.
        for (i4 i = 1; i <= n && i <= s.xrefid_numbers.size(); ++i) s.xrefid_numbers(i) = i;
    } else {
        qc_message("   format                      = sequential (renumbered) integer IDs", sl, log);
        qc_message(genotypes, sl, log);
        i4 unknown = 0;
        for (i4 i = 1; i <= n; ++i) {
            const i4 e = i <= s.xrefid_numbers.size() ? s.xrefid_numbers(i) : 0;
            // The number is used as a column of pedigree_parents on the next step, so it must lie
            // in 1..n_pedigree_animals. The first invalid one ends the loop.
            if (e < 1 || e > s.n_pedigree_animals) {
                qc_message("   [Error]   Invalid genotyped ID in XrefID", sl, log);
                break;
            }
            if (s.pedigree_parents(1, e) < 1 || s.pedigree_parents(2, e) < 1) ++unknown;
        }
        qc_message(fio::format("(A,I0,A,F0.1,A)", "   genotyped w/unknwon parent  = ", unknown, " (",
                               detail::percent(unknown, n), "% of genotyped animals)"),
                   sl, log);
    }
    // Links between genotyped animals: pos(e) is the marker-file position of entry e.
    const i4 np = s.n_pedigree_animals;
    // Inverse of xrefid_numbers; 0 means that the entry is not genotyped. If two genotyped animals
    // share an entry, the later position replaces the earlier one.
    Vec<i4> pos(np, 0);
    const auto entry_of = [&](i4 i) { return i <= s.xrefid_numbers.size() ? s.xrefid_numbers(i) : 0; };
    for (i4 i = 1; i <= n; ++i)
        if (const i4 e = entry_of(i); e >= 1 && e <= np) pos(e) = i;
    // A second pass is needed because a parent may stand later in the marker file than its
    // offspring. If animal 3 has sire entry 7 and animal 9 is entry 7, pos(7) is 9 and
    // genotyped_parents(1, 3) becomes 9.
    for (i4 i = 1; i <= n; ++i) {
        const i4 e = entry_of(i);
        if (e < 1 || e > np) continue;
        i4 sire = 0, dam = 0;
        if (s.pedigree_integer_ids) {
            sire = s.pedigree_parents(1, e);
            dam = s.pedigree_parents(2, e);
        } else {
            words(e, sire, dam);
        }
        // The range test guards the index into pos and drops 0 and the negative words; a parent
        // that is not genotyped yields 0 through pos.
        if (sire > 0 && sire <= np) s.genotyped_parents(1, i) = pos(sire);
        if (dam > 0 && dam <= np) s.genotyped_parents(2, i) = pos(dam);
    }
}

// Needs the positions filled in by qc_check_genotype_pedigree. A cut link keeps its magnitude, so
// a sire at position 9 becomes -9 and can still be identified.
void qc_unlink_removed_animals(qc_context& s) {
    const i4 n = static_cast<i4>(s.genotyped_parents.cols());
    const auto removed = [&](i4 a) { return a >= 1 && a <= s.animal_removed.size() && is_true(s.animal_removed(a)); };
    // Leaves negative values and 0 as they are. A link whose two ends are both removed is cut
    // twice below without turning positive again, and a repeated call changes nothing that is
    // already cut.
    const auto cut = [](i4& x) { x = x < 0 ? x : -x; };
    for (i4 i = 1; i <= n; ++i) {
        const i4 sire = s.genotyped_parents(1, i), dam = s.genotyped_parents(2, i);
        if (removed(i)) {
            cut(s.genotyped_parents(1, i));
            cut(s.genotyped_parents(2, i));
        }
        if (sire > 0 && removed(sire)) cut(s.genotyped_parents(1, i));
        if (dam > 0 && removed(dam)) cut(s.genotyped_parents(2, i));
    }
}

}  // namespace kx::qc
