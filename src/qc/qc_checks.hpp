// The checking steps of ZETQON: marker QC (call rate, allele frequency, monomorphism,
// Hardy-Weinberg deviation), the marker statistics files, animal QC (call rate, user lists)
// with the Mendelian conflict checks, and the allele frequencies recalculated after the
// checks.
//
// Vocabulary (see qc_state.hpp for the record)
//   effective marker  a marker not marked in marker_removed.
//   comparison mask   the markers of the autosomes (marker_chromosome >= 1; every marker
//                     when no chromosome codes exist): the only markers the Mendelian
//                     kernels look at.
//   comparison        one parent-progeny pair (duo mode), or one progeny with both parents
//                     (trio mode); K is their number.
//   compared markers  of a progeny-parent pair, the markers of the comparison mask called in
//                     both animals, in duo and in trio mode.
//
// Decisions kept by these steps:
//   - the Hardy-Weinberg chi-square has 1 degree of freedom; real gene contents are summed
//     in double precision;
//   - an animal's call rate counts the effective markers only, whatever the storage holds
//     at a marker that is skipped or kept by --no-remove-markers; with no effective marker
//     every call rate is 0;
//   - a pair's conflict ratio divides its conflicts by its compared markers (0 when none);
//     a marker's ratio divides by K (0 when K is 0);
//   - an animal whose pair conflicts is flagged (code 2) and marked removed whether or not
//     animals are removed; removal only cuts its links and changes the message;
//   - a result file that cannot be created (a directory of its name, say) gives a warning
//     and the run goes on; it is kept as an output not written, so that the run ends with
//     the closing error line and status 1.  The call-rate files (of markers, of animals)
//     and the low call-rate log stop the run instead, at their open, with the channel
//     layer's message naming the file: nothing after them is written.
//
// Every step takes the run's record last; messages go through qc_message with screen_level
// and log_channel; a dry run writes what a step would do to standard output only.
// Thread safety: one record per thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qc/qc_state.hpp"

namespace kx::qc {

// ---- marker statistics files (freqdata.count, hwe.count) ----------------------------------------

/// One line per marker (I10,F10.6), or with the flag name (I10,F10.6,1X,A); a frequency
/// outside 0..1 is written as 0.  file: freq_file when absent.
void qc_write_allele_frequencies(const qc_context& s, const Vec<r8>& frequencies,
                                 std::optional<std::string_view> file = std::nullopt,
                                 std::optional<bool> with_flag_names = std::nullopt);
/// The header (A10,2A14) and one line per marker (I10,2G14.4E4) into hwe_file.
void qc_write_hwe_statistics(const qc_context& s, const Vec<r8>& p_values, const Vec<r8>& statistics);
/// The same from views of any stride (element k at position k counted from 1).
void qc_write_hwe_statistics(const qc_context& s, VecView<const r8> p_values, VecView<const r8> statistics);

// ---- steps ----------------------------------------------------------------------------------------

/// Marker QC step 1: statistics, flags 11, 4, 1, 2, 3, 6, the files, the removal.
void qc_marker_checks(qc_context& s);
/// Animal QC step 2: skip and exclusion lists, the call rate, then the Mendelian checks.
void qc_animal_checks(qc_context& s);
/// The call-rate part of step 2 (flag 1), the animal call-rate file and the low-call-rate log.
void qc_animal_call_rate(qc_context& s);
/// The renumbered ID of genotyped animal p as text (blank without an XrefID file or for a
/// position outside the list).
void qc_xrefid_number_text(const qc_context& s, i4 p, std::string& text);
/// Mendelian conflicts of markers (flag 5) and parent-progeny pairs (flag 2) with the
/// report files SNP_Mendelian_error_rate, Gen_conflicts and Gen_conflicts_all.
void qc_mendelian_checks(qc_context& s);
/// F effective animals (flag 0), S of them with a sire of flag 0, D with a dam of flag 0, T
/// with both.
void qc_count_parent_pairs(const qc_context& s, i4& F, i4& S, i4& D, i4& T);
/// Allele frequencies without the removed markers and animals, with flag names, into
/// recalc_freq_file.
void qc_recalculate_allele_frequencies(qc_context& s);

/// The work of the animal stage of the Mendelian checks while pairs are judged.
struct MendelPairs {
    Mat<i4> conflicts;  ///< 2 x N: conflicting markers of progeny i with its sire (1) or dam (2)
    Mat<i4> compared;   ///< 2 x N: compared markers of the same pairs
    i4 pairs = 0;       ///< P: conflicting pairs
    /// Per animal: conflicts and comparisons as sire, as dam and as progeny.
    Vec<i4> sire_conflicts, sire_checks, dam_conflicts, dam_checks, progeny_conflicts, progeny_checks;
    int conflicts_channel = -1;  ///< Gen_conflicts (io::NO_UNIT, -1: none)
    int all_pairs_channel = -1;  ///< Gen_conflicts_all (io::NO_UNIT, -1: none)
};
/// Judges the pair of progeny i with parent p in role 1 (sire) or 2 (dam): its ratio is the
/// pair's conflicts over its compared markers, divided in single precision; above
/// exclusion_threshold it conflicts (counted, flagged 2, written to Gen_conflicts).  Every
/// pair is counted as a comparison and written to Gen_conflicts_all when that is open.
void qc_check_parent_pair(qc_context& s, MendelPairs& w, i4 i, i4 role, i4 p);

}  // namespace kx::qc
