// The pedigree of ZETQON: loading into the ID table or an integer table, the slot index and
// parent table, and the checks for missing parents, sire-dam use and loops.
#include "qc/qc_pedigree.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/detail/qc_report.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

using detail::num;
using detail::real_text;

/// Data words 1..3 of a slot: entry, sire word, dam word.
i4& sire_word(Hashtable& h, i8 slot) { return h.table(h.keylen + 2, slot); }
i4& dam_word(Hashtable& h, i8 slot) { return h.table(h.keylen + 3, slot); }
// A slot holds the key in its first keylen rows and the data words after it. With keylen 5 the
// entry is in row 6, the sire word in row 7 and the dam word in row 8. These read-only forms
// return values, while the overloads for a non-const table return references that the loader
// assigns through.
i4 entry_word(const Hashtable& h, i8 slot) { return h.table(h.keylen + 1, slot); }
i4 sire_word(const Hashtable& h, i8 slot) { return h.table(h.keylen + 2, slot); }
i4 dam_word(const Hashtable& h, i8 slot) { return h.table(h.keylen + 3, slot); }

/// The trimmed ID stored in a slot (the key unpacked).
std::string slot_id(const Hashtable& h, i8 slot) {
    // Each key word holds 4 characters, so a keylen of 5 needs a buffer of 20. The buffer must
    // have its full length before key_to_text fills it.
    std::string id(static_cast<std::size_t>(4 * h.keylen), ' ');
    key_to_text(4 * h.keylen, &h.table(1, slot), id);
    return std::string(text::trim(id));
}

/// "   [Error]   Line" (or the warning form), the line in I10, the text, the value.
std::string line_message(std::string_view head, i4 line, std::string_view what, std::string_view value) {
    return fio::format("(A,I10,A,A)", head, line, what, value);
}

/// Text of a field cut or blank-padded to w characters.
std::string field_text(const std::string& f, i4 w) {
    // With w = 4, "AB" becomes "AB" and two blanks, and "ABCDEF" becomes "ABCD". IDs that differ
    // only after the first w characters therefore end up as the same key.
    std::string t = f.substr(0, static_cast<std::size_t>(std::max(w, 0)));
    t.resize(static_cast<std::size_t>(std::max(w, 0)), ' ');
    return t;
}

/// A line with fewer fields than the largest position: reported, the status takes its line.
void too_few_fields(i4 line, i4 fields, i4& status, i4 sl, i4 log) {
    qc_message(fio::format("(A,I10,A,I0)", "   [Error]   Line", line, ": too few number of fields = ", fields), sl, log);
    status = line;
}

// The result is the least number of fields a line must have; an empty list gives 0.
i4 largest(std::span<const i4> positions) {
    i4 m = 0;
    for (i4 p : positions) m = std::max(m, p);
    return m;
}
// Positions count from 1 and the loaders index with position - 1, so a value of 0 or less has to
// be refused before any line is read.
bool any_below_one(std::span<const i4> positions) {
    return std::any_of(positions.begin(), positions.end(), [](i4 p) { return p < 1; });
}

/// The text up to its last non-blank character within length.
std::string_view head_of(std::string_view text, i4 length) {
    // The length is clamped to between 0 and the size of the text, so a negative or too large
    // length does no harm. Only blanks are cut from the end: "12" followed by two blanks gives
    // "12", and a text of blanks gives an empty view.
    text = text.substr(0, static_cast<std::size_t>(std::clamp<i8>(length, 0, static_cast<i8>(text.size()))));
    const auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}
// A lone "-" also passes, because the test of an empty run of digits is true. qc_upg_zero_negative
// names that case itself and asks for at least two characters here.
bool minus_and_digits(std::string_view t) {
    return !t.empty() && t[0] == '-' &&
           std::all_of(t.begin() + 1, t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Warnings beyond the first 50 of a check go to the log only.
class WarningCounter {
public:
    WarningCounter(i4 screen_level, i4 log) : sl_(screen_level), log_(log) {}
    void write(std::string_view text) {
        ++n_;
        // Level 0 keeps the message off the screen from the 51st warning on, while the log still
        // receives it. The counter goes on rising, so count() is the true total and not the number
        // shown.
        qc_message(text, n_ <= 50 ? sl_ : 0, log_);
    }
    i4 count() const { return n_; }

private:
    i4 sl_, log_, n_ = 0;
};

}  // namespace

// ---- unknown-parent rules -------------------------------------------------------------------

i4 qc_upg_zero(std::string_view text, i4 length) { return head_of(text, length) == "0" ? qc_true : qc_false; }

// Blank text, "-" and "-12" count as unknown under this rule, while "0" and "-1A" count as real
// IDs.
i4 qc_upg_negative(std::string_view text, i4 length) {
    const std::string_view t = head_of(text, length);
    return t.empty() || minus_and_digits(t) ? qc_true : qc_false;
}

// Here "0", "-" and "-12" count as unknown. Unlike in the rule above, blank text does not, since
// it matches neither the two literals nor the length test.
i4 qc_upg_zero_negative(std::string_view text, i4 length) {
    const std::string_view t = head_of(text, length);
    if (t == "0" || t == "-") return qc_true;
    return t.size() >= 2 && minus_and_digits(t) ? qc_true : qc_false;
}

// A rule text that matches neither name, including an empty one, falls back to the rule that only
// "0" is unknown.
UpgPredicate qc_upg_predicate_of(std::string_view rule) {
    rule = text::trim(rule);
    if (rule == "zero+negat") return qc_upg_zero_negative;
    if (rule == "negative") return qc_upg_negative;
    return qc_upg_zero;
}

// The predicate is looked up once and stored, so this must be called again after upg_rule changes.
void qc_set_upg_rule(qc_context& s) { s.upg_predicate = qc_upg_predicate_of(s.upg_rule); }

// ---- loading ----------------------------------------------------------------------------------

void qc_pedigree_load(std::string_view file, Hashtable& h, std::span<const i4> positions, i4 key_length,
                      i4 screen_level, i4& status, std::optional<i4> log_channel, UpgPredicate unknown_parent) {
    const i4 sl = screen_level, log = log_channel.value_or(-1);
    qc_message("* Loading pedigree to hash table", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    // The status stays -1 if the file is never read: no free unit, a position below 1, a table
    // that is not ready, or a failed open. Once reading starts it is 0, then the line number of
    // the latest reported error, or -2 if the hash table fails, which ends the reading.
    status = -1;
    const i4 kw = h.keylen;
    // The key width is limited by what the table can hold: with key_length 20 and keylen 4, only
    // 16 characters are used.
    const i4 w = std::min(key_length, 4 * kw);  // characters of a key
    i4 lines = 0;
    io::Unit u;
    if (qc_free_unit() >= 0 && !any_below_one(positions) && table_ready(h)) u = detail::open_input(file);
    if (u) {
        qc_message("   pedigree file = " + std::string(text::trim(file)), sl, log);
        status = 0;
        const i4 m = largest(positions);
        std::vector<std::string> fields(50);
        std::vector<i4> ka(static_cast<std::size_t>(kw)), ks(ka.size()), kd(ka.size());
        std::string line;
        while (io::read_line(u, line) == io::ReadStatus::Ok) {
            ++lines;
            i4 nf = 0;
            qc_split_fields(line, nf, fields);
            if (nf < m) {
                // Reported, and nothing of the line is entered: its missing fields would be
                // those of an earlier line.
                too_few_fields(lines, nf, status, sl, log);
                // A short line does not end the loading. A later error replaces the line number in
                // status, so status names the last bad line and the messages name them all.
                continue;
            }
            const std::string texts[3] = {field_text(fields[static_cast<std::size_t>(positions[0] - 1)], w),
                                          field_text(fields[static_cast<std::size_t>(positions[1] - 1)], w),
                                          field_text(fields[static_cast<std::size_t>(positions[2] - 1)], w)};
            static constexpr std::string_view zero_texts[3] = {
                ": animal ID starting with 0 = ", ": sire ID starting with 0 = ", ": dam ID starting with 0 = "};
            // The test reads the second character, so it needs a width above 1. A lone "0" is not
            // warned of; "0123" is, and it is still loaded as an ordinary ID.
            if (w > 1)
                for (int k = 0; k < 3; ++k)
                    if (texts[k][0] == '0' && texts[k][1] != ' ')
                        qc_message(line_message("   [Warning] Line", lines, zero_texts[k], text::trim(texts[k])), 0,
                                   log);
            // The caller's rule decides if one was given. Otherwise only a "0" followed by nothing
            // but blanks is an unknown parent.
            const auto known = [&](const std::string& t) {
                if (unknown_parent) return !is_true(unknown_parent(t, w));
                return !(t[0] == '0' && t.find_first_not_of(' ', 1) == std::string::npos);
            };
            const bool sire_known = known(texts[1]), dam_known = known(texts[2]);
            text_to_key(4 * kw, texts[0], ka.data());
            text_to_key(4 * kw, texts[1], ks.data());
            text_to_key(4 * kw, texts[2], kd.data());
            const auto hash_failed = [&] {
                qc_message(fio::format("(A,I10,A)", "   [Error]   Line", lines, ": hash failed"), sl, log);
                status = -2;
            };
            i4 entry = 0;
            i8 slot = 0;
            hashtable_find(ka.data(), h, entry, slot);
            if (entry < 0) {
                hash_failed();
                break;
            }
            // Both parent words are positive only after a line of the animal's own has named two
            // known parents. An animal that has so far been seen only as a parent of others is
            // therefore not reported when its own line arrives. A reported duplicate is still
            // processed, and its parents replace the stored ones.
            if (entry > 0 && sire_word(h, slot) > 0 && dam_word(h, slot) > 0) {
                qc_message(line_message("   [Error]   Line", lines, ": Animal already stored (duplicated line) = ",
                                        text::trim(texts[0])),
                           sl, log);
                status = lines;
            }
            hashtable_insert(ka.data(), h, entry, slot);
            i4 sire = 0, dam = 0;
            // An unknown parent is not inserted and keeps the value 0, which is then stored as its
            // word. A known parent gets an entry even if its own line comes later or not at all.
            // Each insertion is skipped once an earlier one has failed, so the negative value
            // survives for the test below.
            if (entry >= 0 && sire_known) hashtable_insert(ks.data(), h, sire, slot);
            if (entry >= 0 && sire >= 0 && dam_known) hashtable_insert(kd.data(), h, dam, slot);
            if (entry < 0 || sire < 0 || dam < 0) {
                hash_failed();
                break;
            }
            // The insertions above also reused slot for the parents, so it may no longer point to
            // the animal. Without this second lookup the parent words could be written into a
            // parent's slot.
            hashtable_find(ka.data(), h, entry, slot);  // the table may have grown
            sire_word(h, slot) = sire;
            dam_word(h, slot) = dam;
        }
        qc_message("   number of lines = " + num(lines), sl, log);
        u.close();
    }
    // Each table word takes 4 bytes. With 5 key words, 3 data words and 131072 entries this gives
    // 8 * 131072 * 4 / 1048576 = 4 MB.
    const r8 mb = static_cast<r8>(h.keylen + h.datalen) * static_cast<r8>(std::max<i8>(h.nentry, 0)) * 4.0 / 1048576.0;
    qc_message("   hash table mamory usage = " + real_text(mb) + " MB", sl, log);
    qc_message("   elapsed time                = " + real_text(qc_timer("end", timer)) + " sec.", sl, log);
}

// Uses the animal ID itself as the column number, with the sire in row 1 and the dam in row 2. The
// caller must size the table beforehand to the largest animal ID, as a larger one ends the loading
// with an error.
void qc_pedigree_load_integer(std::string_view file, Mat<i4>& table, std::span<const i4> positions, i4 screen_level,
                              i4& status, std::optional<i4> log_channel, std::optional<bool> zero_out_of_range) {
    const i4 sl = screen_level, log = log_channel.value_or(-1);
    const bool zero = zero_out_of_range.value_or(true);
    qc_message("* Loading pedigree to intager table in memory", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    status = -1;
    io::Unit u;
    if (qc_free_unit() >= 0 && !any_below_one(positions)) {
        // The table is cleared before the file is opened, so a failed open leaves it all zero. If
        // no unit is free or a position is below 1, its old contents stay.
        table.fill(0);
        u = detail::open_input(file);
    }
    if (u) {
        qc_message("   pedigree file               = " + std::string(text::trim(file)), sl, log);
        status = 0;
        const i4 n = static_cast<i4>(table.cols()), m = largest(positions);
        std::vector<std::string> fields(50);
        std::string line;
        i4 lines = 0;
        while (io::read_line(u, line) == io::ReadStatus::Ok) {
            ++lines;
            i4 nf = 0;
            qc_split_fields(line, nf, fields);
            if (nf < m) {
                // Reported, and nothing of the line is entered: its missing fields would be
                // those of an earlier line.
                too_few_fields(lines, nf, status, sl, log);
                continue;
            }
            i4 v[3] = {0, 0, 0};
            static constexpr std::string_view bad[3] = {": non-integer animal ID = ", ": non-integer sire ID = ",
                                                        ": non-integer dam ID = "};
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                const std::string& f = fields[static_cast<std::size_t>(positions[static_cast<std::size_t>(k)] - 1)];
                if (!qc_field_integer(f, v[k])) {
                    qc_message(line_message("   [Error]   Line", lines, bad[k], text::trim(f)), sl, log);
                    ok = false;
                }
            }
            // Unlike a line with too few fields, a field that is not an integer ends the loading.
            // The lines before it remain in the table, so the caller has to look at status before
            // using the contents.
            if (!ok) {
                status = lines;
                break;
            }
            // The animal ID selects the column written below, so it must lie within 1 to n before
            // anything is stored.
            if (v[0] <= 0 || v[0] > n) {
                qc_message(v[0] <= 0 ? fio::format("(A,I10,A,I0)", "   [Error]   Line", lines,
                                                   ": 0 or negative animal ID = ", v[0])
                                     : fio::format("(A,I10,A,I0,A,I0)", "   [Error]   Line", lines,
                                                   ": animal ID outside 1 to ", n, " = ", v[0]),
                           sl, log);
                status = lines;
                break;
            }
            // Both parents are tested before leaving, so that one line with two negative IDs gives
            // both messages.
            if (v[1] < 0 || v[2] < 0) {
                if (v[1] < 0)
                    qc_message(fio::format("(A,I10,A,I0)", "   [Error]   Line", lines, ": negative sire ID = ", v[1]), sl,
                               log);
                if (v[2] < 0)
                    qc_message(fio::format("(A,I10,A,I0)", "   [Error]   Line", lines, ": negative dam ID = ", v[2]), sl,
                               log);
                status = lines;
                break;
            }
            for (int r = 1; r <= 2; ++r) {
                const i4 p = v[r];
                // With n = 100, a sire ID of 250 is stored as 0 by default and as 250 if
                // zero_out_of_range is false. In the second case, later users of the table must
                // expect numbers beyond its columns.
                table(r, v[0]) = (p >= 1 && p <= n) || !zero ? p : 0;
            }
        }
        qc_message("   number of lines             = " + num(lines), sl, log);
        u.close();
    }
    qc_message("   elapsed time                = " + real_text(qc_timer("end", timer)) + " sec.", sl, log);
}

// Builds the reverse map from entry number to slot, with 0 for an entry that has none. Entries
// outside the bounds of id_slot are left out. It must be rebuilt after insertions, because growth
// of the table can move the slots.
void qc_pedigree_slot_index(const Hashtable& h, Vec<i8>& id_slot) {
    id_slot.fill(0);
    if (!table_ready(h)) return;
    for (i8 s = 1; s <= h.table.cols(); ++s) {
        const i4 e = entry_word(h, s);
        if (e > 0 && e >= id_slot.lb() && e <= id_slot.ub()) id_slot(e) = s;
    }
}

void qc_pedigree_parent_table(const Hashtable& h, Mat<i4>& parents) {
    parents.fill(0);
    if (!table_ready(h)) return;
    for (i8 s = 1; s <= h.table.cols(); ++s) {
        const i4 e = entry_word(h, s);
        if (e < 1 || e > parents.cols()) continue;
        // A negative word, as found in an entry without a line of its own, becomes 0, so the
        // parent table shows such an animal as having unknown parents.
        parents(1, e) = std::max(sire_word(h, s), 0);
        parents(2, e) = std::max(dam_word(h, s), 0);
    }
}

// ---- checks -----------------------------------------------------------------------------------

void qc_pedigree_check_missing(const Hashtable& h, i4 screen_level, i4& count, std::optional<i4> log_channel) {
    const i4 sl = screen_level, log = log_channel.value_or(-1);
    qc_message("* Checking missing entry in pedigree", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    WarningCounter warnings(sl, log);
    if (table_ready(h))
        for (i8 s = 1; s <= h.table.cols(); ++s) {
            // The loader stores 0 or a positive entry in both words, so a -1 left in a used slot
            // means that no line was entered for this animal. Words of 0 and 0 belong to an animal
            // with its own line and unknown parents, and give no warning.
            if (entry_word(h, s) == 0 || (sire_word(h, s) != -1 && dam_word(h, s) != -1)) continue;
            warnings.write(" Warning parent not present as animal = " + slot_id(h, s));
            // Reached only straight after a warning was written, so the count equals 50 once and
            // the note is printed a single time.
            if (warnings.count() == 50)
                fio::print("...I won't print more warnings about this, check the log file");
        }
    count = warnings.count();
    qc_message("   elapsed time                = " + real_text(qc_timer("end", timer)) + " sec.", sl, log);
}

namespace {

/// The ID of entry (or code) e: the key of its slot with a table, the code without one; 0
/// for an unknown parent.
std::string entry_id(const Hashtable* h, const Vec<i8>& id_slot, i4 e) {
    if (!h) return num(e);
    // An entry outside the index gets slot 0 and is shown as "0", the same as an unknown parent.
    // This lets callers pass parent numbers without checking them first.
    const i8 slot = e >= id_slot.lb() && e <= id_slot.ub() && e > 0 ? id_slot(e) : 0;
    if (slot < 1 || !table_ready(*h) || slot > h->table.cols()) return "0";
    return slot_id(*h, slot);
}
// Without a table, any positive code is a known parent; with one, the entry must also have a slot.
// The loop check uses this to keep unknown parents out of the graph.
bool parent_known(const Hashtable* h, const Vec<i8>& id_slot, i4 e) {
    if (!h) return e > 0;
    return e > 0 && e >= id_slot.lb() && e <= id_slot.ub() && id_slot(e) > 0;
}

}  // namespace

void qc_pedigree_check_siredam(const Hashtable* h, const Mat<i4>& parents, const Vec<i8>& id_slot, i4 screen_level,
                               i4& count, std::optional<i4> log_channel) {
    const i4 sl = screen_level, log = log_channel.value_or(-1);
    qc_message("* Checking sire-dam inconsistency in pedigree", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    fio::print("warnings on sd out limited to 50 lines, check your log file");
    const i4 n = static_cast<i4>(parents.cols());
    // The role is 0 for not yet seen, 1 for used as sire, 2 for used as dam and 3 for finished. If
    // animal 5 is first a sire and later a dam, it goes from 1 to 3 with one warning, and further
    // uses stay silent.
    Vec<i4> role = Vec<i4>::bounds(0, n, 0);
    // Element 0 collects unknown and out-of-range parents. Starting it as finished keeps it from
    // ever being reported as both sire and dam.
    role(0) = 3;
    WarningCounter warnings(sl, log);
    const auto code = [&](i4 e) { return e >= 0 && e <= n ? e : 0; };
    for (i4 i = 1; i <= n; ++i) {
        // The sire is handled before the dam, so an animal named as both parents on one row is
        // first set to 1 and then reported by the dam branch.
        const i4 s = code(parents(1, i)), d = code(parents(2, i));
        if (role(s) == 0) {
            role(s) = 1;
        } else if (role(s) == 2) {
            warnings.write("   [Warning]   sire found as dam = " + entry_id(h, id_slot, s));
            role(s) = 3;
        }
        if (role(d) == 0) {
            role(d) = 2;
        } else if (role(d) == 1) {
            warnings.write("   [Warning]   dam found as sire = " + entry_id(h, id_slot, d));
            role(d) = 3;
        }
    }
    count = warnings.count();
    qc_message("   elapsed time                = " + real_text(qc_timer("end", timer)) + " sec.", sl, log);
}

// Puts the ID in quotes and sets a backslash before each quote or backslash inside it, so that
// such characters do not end the name early in the DOT graph.
std::string qc_dot_id(std::string_view id) {
    std::string t = "\"";
    for (char c : id) {
        if (c == '"' || c == '\\') t.push_back('\\');
        t.push_back(c);
    }
    t.push_back('"');
    return t;
}

void qc_pedigree_check_loops(const Hashtable* h, const Mat<i4>& parents, const Vec<i8>& id_slot, i4 screen_level,
                             i4& result, std::optional<i4> log_channel, std::optional<i4> dot_channel) {
    const i4 sl = screen_level, log = log_channel.value_or(-1);
    qc_message("* Checking loops in pedigree", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    const i4 n = static_cast<i4>(parents.cols());
    Vec<i4> start, progeny, gen;
    // The progeny lists must be built first, since the generation walk takes them as input.
    ped::progeny_lists(n, parents, start, progeny);
    const int dot = dot_channel.value_or(io::NO_UNIT);
    const bool with_dot = dot_channel.has_value();
    if (with_dot) io::write_text(dot, "digraph pedigreeloop{");
    result = 0;
    i4 loop = 0;
    Vec<char> complete;
    ped::pedigree_generations(n, parents, start, progeny, gen, loop, &complete);
    // An animal in a loop never receives a generation, also when no founder starts the walk.
    bool any = false;
    // The result rests on the completion marks of the animals; the loop value filled in by the
    // call above is not consulted.
    for (i4 i = 1; i <= n; ++i) any = any || complete(i) == 0;
    if (any) {
        result = 1;
        qc_message(" Loops found - Problematic animals:", sl, log);
        for (i4 i = 1; i <= n; ++i) {
            if (complete(i) != 0) continue;
            const i4 s = parents(1, i), d = parents(2, i);
            const std::string a = h ? entry_id(h, id_slot, i) : num(i);
            const std::string st = entry_id(h, id_slot, s), dt = entry_id(h, id_slot, d);
            qc_message("  " + a + " " + st + " " + dt, sl, log);
            if (with_dot) {
                // Edges run from parent to progeny and are written only for known parents.
                // Otherwise all unknown parents would meet in one node named "0" and join
                // unrelated animals.
                if (parent_known(h, id_slot, s)) io::write_text(dot, "  " + qc_dot_id(st) + " -> " + qc_dot_id(a));
                if (parent_known(h, id_slot, d)) io::write_text(dot, "  " + qc_dot_id(dt) + " -> " + qc_dot_id(a));
            }
        }
        if (with_dot) io::write_text(dot, "}");
    } else if (with_dot) {
        // The graph is closed in this branch too, so the output is a complete but empty digraph
        // when no loop exists.
        io::write_text(dot, "// no loops found.");
        io::write_text(dot, "}");
    }
    qc_message("   elapsed time                = " + real_text(qc_timer("end", timer)) + " sec.", sl, log);
}

void qc_pedigree_print(const Mat<i4>& parents, std::optional<i4> head, std::optional<i4> tail) {
    const i4 n = static_cast<i4>(parents.cols());
    const i4 hd = head.value_or(n), tl = tail.value_or(n);
    fio::write(io::STDOUT, "(A,I0,A)", "Pedigree with ", n, " entries:");
    const auto row = [&](i4 i) { fio::write(io::STDOUT, "(3I8)", i, parents(1, i), parents(2, i)); };
    // The sum is formed in 8 bytes so that two large arguments cannot overflow. With n = 10, head
    // 3 and tail 2 print rows 1 to 3 and 9 to 10; head 6 and tail 4 cover everything, so all rows
    // are printed without a gap. Leaving out either argument sets it to n, which also prints all
    // rows.
    if (static_cast<i8>(hd) + tl < n) {
        for (i4 i = 1; i <= hd; ++i) row(i);
        io::write_text(io::STDOUT, " skip...");
        for (i4 i = n - tl + 1; i <= n; ++i) row(i);
    } else {
        for (i4 i = 1; i <= n; ++i) row(i);
    }
}

}  // namespace kx::qc
