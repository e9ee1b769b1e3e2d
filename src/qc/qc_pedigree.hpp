// The pedigree of ZETQON: loading into the shared ID table or an integer table, the derived
// slot index and parent table, the checks (parents missing as animals, animals used as sire
// and as dam, loops with their picture), the unknown-parent rules and the genotyped-parent
// links.
//
// Vocabulary
//   ID table     the run's Hashtable id_table.  Keys are IDs blank-padded to the key length
//                (a multiple of 4 characters), 4 characters to a 32-bit word.  Data word 1
//                is the entry number (order of first appearance: the genotyped animals
//                first, in marker-file order, then the pedigree's IDs, each line's animal,
//                sire and dam in this order).  Data words 2 and 3, the sire and dam words:
//                -1 an ID entered as a parent with no line of its own; below -1 an ID of the
//                marker file without a pedigree line; after the ID's own line 0 (unknown
//                parent) or the parent's entry.  Data word 4 belongs to the genotype reader.
//   slot index   id_slot(0..n): the table slot of entry e (0 for none).
//   parent table pedigree_parents (2 x n): sire and dam entry (character IDs) or code
//                (integer IDs) of each entry; 0 for an unknown parent.
//   genotyped parents  genotyped_parents (2 x n_genotyped): marker-file positions of the
//                sire and dam of every genotyped animal; 0 unknown or not genotyped,
//                negative a link cut because an animal was removed.
//   positions    field numbers of the animal, the sire and the dam of a pedigree line.
//
// Statuses: 0 every line accepted; -1 no free channel, a position below 1 or the file
// cannot be opened; -2 (character IDs) the ID table found no free slot; k > 0 the last bad
// line reported.  The checks return counts (missing parents, sire-dam warnings) and the
// loop result (0 or 1); none of them stops the run, their callers report to
// qc_explain_error.
//
// Messages go through qc_message with the caller's screen level and log channel.
// Thread safety: one table and one record per thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qc/qc_state.hpp"

namespace kx::qc {

// ---- unknown-parent rules -------------------------------------------------------------------

/// True (all bits set) when the ID text, up to its last non-blank character, is exactly 0.
i4 qc_upg_zero(std::string_view text, i4 length);
/// True when the text is blank, or a minus sign followed by nothing or by digits only.
i4 qc_upg_negative(std::string_view text, i4 length);
/// True when the text is one character 0 or -, or a minus sign followed by digits only.
i4 qc_upg_zero_negative(std::string_view text, i4 length);
/// The predicate chosen by upg_rule ("zero+negat": zero or negative, "negative": negative,
/// anything else: zero) into upg_predicate.
void qc_set_upg_rule(qc_context& s);
UpgPredicate qc_upg_predicate_of(std::string_view rule);

// ---- loading ----------------------------------------------------------------------------------

/// Enters every animal, sire and dam ID of the pedigree file into the ID table and sets each
/// animal's sire and dam words.  key_length: characters of a key.  A line with fewer fields
/// than the largest position is reported (status = its line) and nothing of it is entered; a
/// second line of an animal whose first line named both parents is reported (status = its
/// line) and still entered.
void qc_pedigree_load(std::string_view file, Hashtable& id_table, std::span<const i4> positions, i4 key_length,
                      i4 screen_level, i4& status, std::optional<i4> log_channel = std::nullopt,
                      UpgPredicate unknown_parent = nullptr);
/// Integer IDs: column k of table (2 x lines, sized by the caller) receives the sire and dam
/// of animal k.  A parent of 0 or above the table's columns is stored as 0 when
/// zero_out_of_range (else as read).  A line with too few fields is reported (status = its
/// line) and skipped;
/// a value that is not a 32-bit integer, an animal outside 1..n or a negative parent stops
/// the reading at its line (status = that line).
void qc_pedigree_load_integer(std::string_view file, Mat<i4>& table, std::span<const i4> positions, i4 screen_level,
                              i4& status, std::optional<i4> log_channel = std::nullopt,
                              std::optional<bool> zero_out_of_range = std::nullopt);
/// id_slot(e) = slot of entry e for every filled slot; every other element 0.
void qc_pedigree_slot_index(const Hashtable& id_table, Vec<i8>& id_slot);
/// Column e of parents = the sire and dam words of entry e, negative words as 0.
void qc_pedigree_parent_table(const Hashtable& id_table, Mat<i4>& parents);

// ---- checks -----------------------------------------------------------------------------------

/// Parents that never had a line of their own (sire or dam word -1), in slot order; count =
/// their number.  The first 50 warnings reach the screen, all of them the log.
void qc_pedigree_check_missing(const Hashtable& id_table, i4 screen_level, i4& count,
                               std::optional<i4> log_channel = std::nullopt);
/// Animals used both as a sire and as a dam, each reported once at the first column where it
/// occurs in its second role; count = warnings.  Without a table the codes are printed.
void qc_pedigree_check_siredam(const Hashtable* id_table, const Mat<i4>& parents, const Vec<i8>& id_slot,
                               i4 screen_level, i4& count, std::optional<i4> log_channel = std::nullopt);
/// Animals that are their own ancestors: result 1 when any exists (each listed with its
/// parents), else 0.  With a dot channel, the Graphviz picture of their parent links (IDs
/// quoted, a double quote or backslash in an ID escaped with a backslash).
void qc_pedigree_check_loops(const Hashtable* id_table, const Mat<i4>& parents, const Vec<i8>& id_slot,
                             i4 screen_level, i4& result, std::optional<i4> log_channel = std::nullopt,
                             std::optional<i4> dot_channel = std::nullopt);
/// The parent table on standard output: rows 1..head, " skip...", the last tail rows (all
/// rows when head + tail >= n; a missing count counts as n).
void qc_pedigree_print(const Mat<i4>& parents, std::optional<i4> head = std::nullopt,
                       std::optional<i4> tail = std::nullopt);
/// The ID as the picture writes it: between double quotes, with " and \ escaped.
std::string qc_dot_id(std::string_view id);

// ---- steps --------------------------------------------------------------------------------------

/// The pedigree step: load in the form the options ask for, then the checks, each reported
/// to qc_explain_error.
void qc_pedigree_checks(qc_context& s);
/// Genotyped animals without a pedigree line or with an unknown parent, and the genotyped
/// parents' links.
void qc_check_genotype_pedigree(qc_context& s);
/// Cuts (makes negative) the links of genotyped_parents to and from removed animals.
void qc_unlink_removed_animals(qc_context& s);

}  // namespace kx::qc
