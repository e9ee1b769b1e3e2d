/*
 * Keeps records of integer, real and text fields in an open-addressing hash table whose columns
 * are slots and whose rows are 32-bit words. Fields are declared and one is made the index, then
 * align_db lays out the record and allocates zeroed slots. Storing the index field finds or makes
 * a record and marks it current, and the other fields are then written to or read from that
 * current record. An all-zero key marks an empty slot, a rule that searching, walking, growing and
 * the file operations share. Sorting gives up the hash order until expand_db rebuilds it.
 */
#include "util/db_hash.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "util/fio.hpp"
#include "util/hash.hpp"
#include "util/io.hpp"
#include "util/sort_mat.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx {

// ---- policies ----------------------------------------------------------------------------
// jenkins(sw): key search by the MurmurHash3 probe and growth at 0.8 of the slots.
// pow2(sw):    align_db rounds the size up to a power of two.
// kJenkinsModule: the second module's own rules (no text limits, its insert_el_char
//            messages).
struct DbHashSwitchable {
    static bool jenkins(const DbHashSwitches& sw) { return sw.use_jenkins_hash; }
    static bool pow2(const DbHashSwitches& sw) { return sw.use_power_of_two_size; }
    static constexpr bool kJenkinsModule = false;
};
// The switches are ignored here, so set_hash_function has no effect on tables handled by this
// policy.
struct DbHashJenkins {
    static bool jenkins(const DbHashSwitches&) { return true; }
    static bool pow2(const DbHashSwitches&) { return true; }
    static constexpr bool kJenkinsModule = true;
};

DbHashSwitches& db_hash_switches() {
    static DbHashSwitches s;
    return s;
}

namespace {

// These codes stand in info(1,f) and are written to set-up files, so new values would make
// existing files unreadable.
constexpr i4 kTypeText = 1, kTypeInt = 2, kTypeReal = 3;
constexpr i4 kMaxText = 80;
// Counts words, not fields: one text field of 80 characters takes 20 words and uses up the whole
// limit.
constexpr int kMaxSortKeys = 20;
constexpr i4 kPrimes[10] = {5813, 1039, 6679, 16603, 9803, 2063, 887, 389, 277, 97};

// Callers go on after a check as if it had passed, for example by indexing with the field number,
// so this must not return.
template <class... Args>
[[noreturn]] void fail(const Args&... items) {
    stop(fio::list_text(items...));
}

std::string quoted(std::string_view s) {
    std::string q(1, '"');
    q.append(text::trim(s));
    q.push_back('"');
    return q;
}

// Text packed into w words: trailing blanks dropped, blank-padded or cut to 4w characters,
// four characters to a word with the first in the lowest-order byte.
std::vector<i4> pack_text(std::string_view s, i4 w) {
    // Blank padding makes "AB" and "AB  " the same key. A blank text packs to words of 0x20202020,
    // which are not zero, so it can be stored as a key.
    const std::string padded = text::assign_padded(static_cast<std::size_t>(w) * 4, text::trim(s));
    std::vector<i4> out(static_cast<std::size_t>(w));
    for (i4 k = 0; k < w; ++k) {
        std::uint32_t v = 0;
        // "ABCDE" in two words gives 0x44434241 and 0x20202045.
        for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(padded[4 * k + b]);
        out[k] = static_cast<i4>(v);
    }
    return out;
}

// The inverse of pack_text. It gives back all 4w characters with their padding, so a caller that
// wants the declared length has to cut the result.
std::string unpack_text(const i4* words, i4 w) {
    std::string s(static_cast<std::size_t>(w) * 4, ' ');
    for (i4 k = 0; k < w; ++k) {
        std::uint32_t v = static_cast<std::uint32_t>(words[k]);
        for (int b = 0; b < 4; ++b) s[4 * k + b] = static_cast<char>((v >> (8 * b)) & 0xFFu);
    }
    return s;
}

// The bits are kept unchanged, so a real key matches by its bit pattern: 0.0 and -0.0 are
// different keys, and 0.0, whose word is zero, is refused by insert_key.
i4 real_bits(r4 v) {
    i4 w;
    std::memcpy(&w, &v, 4);
    return w;
}
r4 bits_real(i4 w) {
    r4 v;
    std::memcpy(&v, &w, 4);
    return v;
}

// Text is rounded up to whole words: length 5 takes (5 + 3) / 4 = 2 words.
i4 field_words(i4 type, i4 length) { return type == kTypeText ? (length + 3) / 4 : 1; }

// The test for an occupied slot. It relies on new storage being zeroed and on insert_key and
// read_data refusing keys of zero words.
bool key_filled(const i4* col, i4 n) {
    for (i4 k = 0; k < n; ++k)
        if (col[k] != 0) return true;
    return false;
}

// Lays the fields out as align_db does: index first, then the others in order.
// Returns the word count; pos1/pos2 go to the given matrix (4 x nfields layout of info).
i4 compute_layout(const db_hash& t, Mat<i4>& info) {
    // With an integer, a text of 10 characters as index and a real, the index gets words 1 to 3,
    // the integer word 4, the real word 5, and 5 is returned. Since the key starts at word 1, a
    // search can compare from the top of a column, and info(4, index) is also the number of key
    // words.
    const i4 x = t.index;
    i4 last = field_words(t.info(1, x), t.info(2, x));
    info(3, x) = 1;
    info(4, x) = last;
    for (i4 f = 1; f <= t.nfields; ++f) {
        if (f == x) continue;
        info(3, f) = last + 1;
        last += field_words(t.info(1, f), t.info(2, f));
        info(4, f) = last;
    }
    return last;
}

// The unit returned is open and belongs to the caller, who puts it in a Channel so that it is
// released on every way out.
int open_file(const std::string& file, bool binary, io::Status status) {
    io::OpenOpts o;
    o.status = status;
    o.form = binary ? io::Form::Unformatted : io::Form::Formatted;
    const int u = io::new_unit();
    io::open(u, file, o);
    return u;
}

// The first letter alone decides, so "binary" and "b" are alike; a missing or empty form means
// text.
bool binary_form(std::optional<std::string_view> form) { return form && !form->empty() && form->front() == 'b'; }

// The channel of a file operation: a writer closes it (checked: the file is put in place);
// left to the destructor, a channel is given up (a file not finished keeps its earlier
// content; a file read has nothing to report), which never throws.
struct Channel {
    int unit;
    explicit Channel(int u) : unit(u) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        if (unit != io::NO_UNIT) io::discard(unit);
    }
    // The unit is cleared before io::close runs, so the destructor does not discard it a second
    // time if the close fails by throwing.
    void close() { io::close(std::exchange(unit, io::NO_UNIT)); }
};

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------

i4 next_power_of_two(i4 n) {
    // Values up to 1, zero and negative ones included, come back unchanged. 1000 gives 1024, and
    // 1024 stays 1024.
    if (n <= 1) return n;
    i8 p = 1;
    while (p < n) p *= 2;
    return static_cast<i4>(p);
}

// Sets the probe and the size rule together. Tables already filled are not rehashed, so the choice
// belongs before the first insert: a search with the other hash would start from a different slot.
void set_hash_function(std::string_view choice, DbHashSwitches& s) {
    const std::string_view c = text::trim(choice);
    if (c == "new" || c == "NEW" || c == "JEN" || c == "jen" || c == "Jen") {
        fio::print();
        fio::print(" Using Jenkins hash function");
        s.use_jenkins_hash = s.use_power_of_two_size = true;
    } else if (c == "old" || c == "OLD") {
        fio::print();
        fio::print(" Using prime hash function");
        s.use_jenkins_hash = s.use_power_of_two_size = false;
    } else {
        fail("wrong parameter");
    }
}

// Returns the key's slot counted from 1, or 0 when there is none. On reaching an empty slot, mode
// 0 reports the key absent, mode 1 stores the key there and counts it in filled, and another mode
// returns the slot untouched.
i4 hash_search_prime(const i4* key, i4 n, Mat<i4>& data, const db_hash& table, i4 words, i4 mode, i4& filled) {
    const i4 size = table.size;
    if (size < 1) return 0;
    // The sum is unsigned so that it wraps modulo 2^32 instead of overflowing.
    std::uint32_t h = 0;
    for (i4 k = 0; k < n; ++k)
        h += static_cast<std::uint32_t>(key[k]) * static_cast<std::uint32_t>(kPrimes[k % 10]);
    // The sum is read as a signed number and the sign of the remainder dropped. With 100 slots the
    // key 1 gives 5813, remainder 13, slot 14; the key -1 gives -5813, remainder -13, and slot 14
    // too, so the two collide and the probe parts them.
    const i8 rem = static_cast<i8>(static_cast<i4>(h)) % size;
    i4 slot = static_cast<i4>(rem < 0 ? -rem : rem) + 1;
    // Bounds the probing, so that a full table ends the run with a message instead of looping
    // forever.
    const i4 limit = std::max({i4{10000}, n, words, size});
    for (i4 examined = 1;; ++examined) {
        i4* col = data.col(slot);
        // An empty slot ends the search, which is why a single record must not be removed by
        // zeroing its key: keys that were stored further along the same probe path would no longer
        // be found.
        if (!key_filled(col, n)) {
            if (mode == 0) return 0;
            if (mode == 1) {
                std::copy(key, key + n, col);
                ++filled;
            }
            return slot;
        }
        if (std::equal(key, key + n, col)) return slot;
        if (examined >= limit) fail("hash table search too slow");
        // Each step moves 17 slots on and wraps at the end: with 100 slots, 14 is followed by 31,
        // and 95 by (95 + 16) % 100 + 1 = 12.
        slot = (slot + 16) % size + 1;
    }
}

// ---- DbHashOps ------------------------------------------------------------------------

namespace {

template <class P>
struct Impl {
    using Ops = DbHashOps<P>;

    // Tested after an insert. Under the MurmurHash3 probe a table of 1024 slots has its limit at
    // 819.2, so the 820th record makes it grow.
    static bool over_threshold(const db_hash& t, const DbHashSwitches& sw) {
        const float share = P::jenkins(sw) ? 0.8f : 0.7f;
        return static_cast<float>(t.filled) > share * static_cast<float>(t.size);
    }

    // The table's key search.  Returns the slot, 0 (absent in mode 0) or -1 (probe limit
    // of the MurmurHash3 probe, which has written its line).
    static i4 search(db_hash& t, const i4* key, i4 n, i4 mode, const DbHashSwitches& sw) {
        // A table may have no slots, for instance after align_db with 0. The hash would then be
        // reduced modulo zero, so the answer is given here.
        if (t.size < 1) return mode == 0 ? 0 : -1;
        if (P::jenkins(sw)) return hash_intkey_murmur(key, n, t.data.data(), t.data.ld(), t.size, mode, t.filled);
        return hash_search_prime(key, n, t.data, t, t.words, mode, t.filled);
    }

    static void check_key_length(const db_hash& t, i4 n) {
        // A key longer than a record would be compared and copied past the end of its column.
        if (n < 1 || n > t.words) fail("db_hash: key of", n, "words does not fit records of", t.words, "words");
    }

    // Inserts (mode 1) a key that is known to be valid; stops when no slot is found.
    static i4 insert_slot(db_hash& t, const i4* key, i4 n, const DbHashSwitches& sw) {
        // A key already present gives its existing slot, so storing it again makes no second
        // record; the fields written afterwards replace the earlier ones.
        const i4 s = search(t, key, n, 1, sw);
        if (s < 1) {
            if (t.size < 1) fail("db_hash: table has no slots; insert impossible");
            fail("db_hash: no free slot found for the key after", kProbeLimit, "probes");
        }
        return s;
    }

    // Inserts a valid key and applies the growth rule (doubling, then inserting again);
    // the key's slot becomes current.
    static void place(db_hash& t, const i4* key, i4 n, const DbHashSwitches& sw) {
        // key must not point into t.data: expand_db replaces that storage, and key is read again
        // after it.
        t.current = insert_slot(t, key, n, sw);
        if (over_threshold(t, sw)) {
            Ops::expand_db(t, 2 * t.size, sw);
            // The growth has moved the new key to another slot and left current at the last record
            // reinserted. This second insert finds the key already there, so filled does not
            // change, and makes its slot current again.
            t.current = insert_slot(t, key, n, sw);
        }
    }

    static i4 field_or_zero(const db_hash& t, std::string_view name) { return Ops::db_field_number(t, name); }

    static i4* current_col(db_hash& t) { return t.data.col(t.current); }

    // Re-inserts the filled records of `old` (words x oldsize) in slot order, applying the
    // growth rule as every insert does.  The slot of the last record becomes current.
    static void reinsert(db_hash& t, const Mat<i4>& old, const DbHashSwitches& sw) {
        // The number of key words, because the index field starts at word 1.
        const i4 w = t.info(4, t.index);
        for (i8 s = 1; s <= old.cols(); ++s) {
            const i4* col = old.col(s);
            if (!key_filled(col, w)) continue;
            place(t, col, w, sw);
            // The target column is looked up after place, since a growth inside it changes both
            // slot and storage. The source stays valid because old is separate from t.data.
            std::copy(col + w, col + t.words, current_col(t) + w);
        }
    }
};

}  // namespace

template <class P>
void DbHashOps<P>::init_db(db_hash& t) {
    // The status runs from 0 (nothing declared) through 1 (fields being declared) and 2 (laid out,
    // taking entries) to 3 (sorted); the other operations check it before they work.
    t.status = 0;
    t.nfields = 0;
    t.index = 0;
    t.names.fill(std::string(8, ' '));
    t.info.fill(0);
    t.size = t.filled = t.words = t.current = 0;
    t.data = Mat<i4>();
}

template <class P>
void DbHashOps<P>::reset_db(db_hash& t) {
    // Drops the field definitions along with the records. To empty a table and keep its fields,
    // call align_db again instead.
    if (t.status >= 2) t.data.clear();
    init_db(t);
}

template <class P>
void DbHashOps<P>::add_fields(db_hash& t, std::string_view name, std::string_view type, std::optional<i4> length,
                              const DbHashSwitches& sw) {
    if (t.status == 0) t.status = 1;
    if (t.status >= 2) fail("add_fields: all fields already declared; name=", name);
    if (t.nfields == kDbMaxFields) fail("dbhash:maximum number of fields:", kDbMaxFields);
    if (text::len_trim(name) > 8) fail("dbhash: len of field name >8; name=", name);
    // The first three letters decide, in lower case, so "character", "integer" and "real" are
    // accepted as well as their short forms.
    const std::string_view t3 = type.substr(0, std::min<std::size_t>(3, type.size()));
    i4 ftype = 0, flen = 1;
    if (t3 == "cha") {
        if (!length) fail("db_hash: length of field missing for field ", name);
        if (*length < 1) fail("db_hash: length of field must be positive for field ", name, *length);
        // The text limit holds for the prime hash alone; read_setup applies the same condition to
        // a set-up file.
        if (!P::kJenkinsModule && !P::jenkins(sw) && *length > kMaxText)
            fail("db_hash: length of field greater that maximum allowed ", name, *length, kMaxText);
        ftype = kTypeText;
        flen = *length;
    } else if (t3 == "int") {
        ftype = kTypeInt;
    } else if (t3 == "rea") {
        ftype = kTypeReal;
    } else {
        fail("db_hash: unknown field type: ", type);
    }
    // The count goes up after all checks have passed, so a refused field leaves no half-filled
    // entry. The positions stay 0 until compute_layout sets them.
    const i4 f = ++t.nfields;
    t.names(f) = text::assign_padded(8, name);
    t.info(1, f) = ftype;
    // Integer and real fields get length 1 whatever length was passed.
    t.info(2, f) = flen;
    t.info(3, f) = 0;
    t.info(4, f) = 0;
}

template <class P>
void DbHashOps<P>::set_index(db_hash& t, std::string_view name) {
    // The field must have been declared already, and the index can be set once, before the layout
    // is fixed, because the layout puts the index first.
    const i4 f = db_field_number(t, name);
    if (f == 0) fail("db_hash: field ", name, " does not exist");
    if (t.status >= 2) fail("set_index: index already set");
    if (t.index != 0) fail("db_hash: index has already been set to: ", t.names(t.index));
    t.index = f;
}

template <class P>
void DbHashOps<P>::layout_fields(db_hash& t) {
    db_check_state(t, 1, "align_db");
    if (t.index == 0) fail("db_hash: index not defined");
    // Fixes the layout without allocating slots. An align_db after this finds status 2 and
    // allocates them there.
    t.words = compute_layout(t, t.info);
    t.status = 2;
}

template <class P>
void DbHashOps<P>::align_db(db_hash& t, i4 n, const DbHashSwitches& sw) {
    // Rounded before the comparison with t.size below, so a second call with 1000 on a table of
    // 1024 slots reuses the storage.
    if (P::pow2(sw)) n = next_power_of_two(n);
    switch (t.status) {
        case 0:
            fail(" db_hash: fields not defined");
        case 1:
            if (t.index == 0) fail("db_hash: index not defined");
            t.words = compute_layout(t, t.info);
            t.size = n;
            t.status = 2;
            // The zero fill is what marks each slot as empty.
            t.data = Mat<i4>(t.words, std::max(n, 0), 0);
            return;
        case 2:
        case 3:
            // On a table already laid out, the fields stay and all records are dropped, whether or
            // not the size changes.
            t.filled = 0;
            if (n != t.size) {
                t.size = n;
                t.data = Mat<i4>(t.words, std::max(n, 0), 0);
            } else {
                t.data.fill(0);
            }
            return;
        default:
            fail("dbase: status>3 should not happen");
    }
}

template <class P>
i4 DbHashOps<P>::db_field_number(const db_hash& t, std::string_view name) {
    // Stored names have 8 characters, so a longer name cannot match. The result 0 means not found,
    // and callers must test it before using it as an index.
    if (text::len_trim(name) > 8) return 0;
    for (i4 f = 1; f <= t.nfields; ++f)
        if (text::trim_equal(t.names(f), name)) return f;
    return 0;
}

template <class P>
void DbHashOps<P>::db_check_state(const db_hash& t, i4 code, std::string_view routine) {
    if (code == 0) return;
    // A positive code asks for exactly that status, a negative one for at least its absolute
    // value: -2 accepts 2 and 3. Code 0 skips the check.
    const bool ok = code > 0 ? t.status == code : t.status >= -code;
    if (ok) return;
    const std::string l1 = fio::list_text("incorrect state for subroutine/function ", routine);
    const std::string l2 = fio::list_text("the status is ", t.status, code > 0 ? " and should be " : " and should be >", code);
    stop_lines({l1, l2});
}

// ---- keys and element access --------------------------------------------------------------

template <class P>
void DbHashOps<P>::insert_key(db_hash& t, std::span<const i4> key, const DbHashSwitches& sw) {
    // Status 2 exactly: in a sorted table the records have left their hash slots, so a new key
    // could not be placed among them.
    db_check_state(t, 2, "insert_el");
    const i4 n = static_cast<i4>(key.size());
    Impl<P>::check_key_length(t, n);
    if (!key_filled(key.data(), n))
        fail("db_hash: a key whose words are all zero cannot be stored (it reads as an empty slot)");
    Impl<P>::place(t, key.data(), n, sw);
}

namespace {
// The checks every insert_el_* makes before it writes: state, field, type.
template <class P>
i4 insert_field(db_hash& t, std::string_view name, i4 type) {
    // A sorted table passes too, so that number_entries can fill a field after sorting. A value
    // for the index field is still refused there, by insert_key.
    DbHashOps<P>::db_check_state(t, -2, "insert_el");
    const i4 f = DbHashOps<P>::db_field_number(t, name);
    if (type == kTypeText) {
        if constexpr (P::kJenkinsModule) {
            if (f == 0) fail("db_hash: field ", name, " nonexistent");
            if (t.info(1, f) != kTypeText) fail("insert_el_char: field ", name, " not alphanumeric");
        } else {
            if (f == 0) fail("db_hash: field ", quoted(name), " nonexistent");
            if (t.info(1, f) != kTypeText) fail("insert_el_char: field ", quoted(name), " not alphanumeric");
        }
    } else {
        if (f == 0) fail("db_hash: field ", name, " nonexistent");
        if (t.info(1, f) != type)
            fail(type == kTypeInt ? "insert_el_int: field " : "insert_el_real: field ", name,
                 type == kTypeInt ? " not integer" : " not real");
    }
    return f;
}

template <class P>
void store_field(db_hash& t, i4 f, const std::vector<i4>& words, const DbHashSwitches& sw) {
    // The index value selects or creates the record that the following fields go to, so it has to
    // be stored first.
    if (f == t.index) {
        DbHashOps<P>::insert_key(t, words, sw);
        return;
    }
    if (t.current == 0) fail("db_hash: insertion of non-index field before any index entry");
    // Positions in info count from 1, hence the -1 on the pointer.
    std::copy(words.begin(), words.end(), t.data.col(t.current) + (t.info(3, f) - 1));
}

// The checks of the get/set operations: state 2, field, type and a current record.
struct AccessMsgs {
    const char* unknown;     // prefix before the name
    const char* wrong_pre;   // prefix before the name
    const char* wrong_post;  // after the name
    const char* no_current;
};

template <class P>
i4 access_field(db_hash& t, std::string_view name, i4 type, const AccessMsgs& m) {
    // Unlike insert_field this asks for status 2 exactly, so the get and set operations stop on a
    // sorted table.
    DbHashOps<P>::db_check_state(t, 2, "insert_el");
    const i4 f = DbHashOps<P>::db_field_number(t, name);
    if (f == 0) fail(m.unknown, name, " nonexistent");
    if (t.info(1, f) != type) fail(m.wrong_pre, name, m.wrong_post);
    if (t.current == 0) fail(m.no_current);
    return f;
}
}  // namespace

template <class P>
void DbHashOps<P>::insert_el_char(db_hash& t, std::string_view field, std::string_view value,
                                  const DbHashSwitches& sw) {
    const i4 f = insert_field<P>(t, field, kTypeText);
    // The Jenkins module accepts longer values, and pack_text cuts them at the field's whole
    // words: a field of length 5 has two words and keeps up to 8 characters, of which get_el_char
    // gives back 5.
    if constexpr (!P::kJenkinsModule) {
        if (static_cast<i4>(text::len_trim(value)) > t.info(2, f))
            fail("insert_el_char: field ", quoted(field), "  value: ", quoted(value), " greater than field size: ",
                 t.info(2, f));
    }
    store_field<P>(t, f, pack_text(value, t.info(4, f) - t.info(3, f) + 1), sw);
}

template <class P>
void DbHashOps<P>::insert_el_int(db_hash& t, std::string_view field, i4 value, const DbHashSwitches& sw) {
    const i4 f = insert_field<P>(t, field, kTypeInt);
    store_field<P>(t, f, {value}, sw);
}

template <class P>
void DbHashOps<P>::insert_el_real(db_hash& t, std::string_view field, r4 value, const DbHashSwitches& sw) {
    const i4 f = insert_field<P>(t, field, kTypeReal);
    store_field<P>(t, f, {real_bits(value)}, sw);
}

template <class P>
bool DbHashOps<P>::find_key_ints(db_hash& t, std::span<const i4> key, const DbHashSwitches& sw) {
    db_check_state(t, 2, "insert_el");
    const i4 n = static_cast<i4>(key.size());
    Impl<P>::check_key_length(t, n);
    const i4 s = Impl<P>::search(t, key.data(), n, 0, sw);
    // A miss clears current, so a get that follows stops with a message instead of reading the
    // record found earlier.
    t.current = s > 0 ? s : 0;
    return t.current != 0;
}

template <class P>
bool DbHashOps<P>::find_key_int(db_hash& t, i4 key, const DbHashSwitches& sw) {
    return find_key_ints(t, std::span<const i4>(&key, 1), sw);
}

template <class P>
bool DbHashOps<P>::find_key_real(db_hash& t, r4 key, const DbHashSwitches& sw) {
    // The key is searched by its bits, as insert_el_real stored it, so a value that differs in the
    // last bit is not found.
    const i4 w = real_bits(key);
    return find_key_ints(t, std::span<const i4>(&w, 1), sw);
}

template <class P>
bool DbHashOps<P>::find_key_char(db_hash& t, std::string_view key, const DbHashSwitches& sw) {
    const i4 w = t.index > 0 ? t.info(4, t.index) - t.info(3, t.index) + 1 : 1;
    // Packed to the width of the index field, as insert_el_char does; with another number of words
    // the hash and the comparison would not match the stored key.
    const std::vector<i4> k = pack_text(key, std::max(w, 1));
    return find_key_ints(t, k, sw);
}

template <class P>
void DbHashOps<P>::get_el_char(db_hash& t, std::string_view field, std::string& value) {
    const i4 f = access_field<P>(t, field, kTypeText,
                                 {"db_hash: field ", "insert_el_char: field ", " not alphanumeric", "get_el_char: current = 0"});
    // The field's first `length` characters, unpacked straight into value (no text between).
    const i4* words = t.data.col(t.current) + (t.info(3, f) - 1);
    const std::size_t n = static_cast<std::size_t>(t.info(2, f));
    // value always gets the field's full length, trailing blanks included. A text field not stored
    // since its record was made reads as null characters, from the zeroed words.
    value.resize(n);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(value.data(), words, n);  // the first character is the lowest-order byte
    } else {
        for (std::size_t k = 0; k < n; ++k)
            value[k] = static_cast<char>((static_cast<std::uint32_t>(words[k / 4]) >> (8 * (k % 4))) & 0xFFu);
    }
}

template <class P>
void DbHashOps<P>::get_el_int(db_hash& t, std::string_view field, i4& value) {
    const i4 f = access_field<P>(t, field, kTypeInt,
                                 {"get_el_int: field ", "get_el_int: field ", " not integer", "get_el_integer: current = 0"});
    // The row is the field's word and the column is the record's slot.
    value = t.data(t.info(3, f), t.current);
}

template <class P>
void DbHashOps<P>::get_el_real(db_hash& t, std::string_view field, r4& value) {
    const i4 f = access_field<P>(t, field, kTypeReal,
                                 {"db_hash: field ", "get_el_real: field ", " not real", "get_el_real: current = 0"});
    value = bits_real(t.data(t.info(3, f), t.current));
}

template <class P>
void DbHashOps<P>::set_el_int(db_hash& t, std::string_view field, i4 value) {
    const i4 f = access_field<P>(t, field, kTypeInt,
                                 {"set_el_int: field ", "set_el_int: field ", " not integer", "set_el_integer: current = 0"});
    // Overwrites the word where it is, without a search. For an index field the record would stay
    // in the slot of its old key, so a key is to be stored through insert_el_int.
    t.data(t.info(3, f), t.current) = value;
}

template <class P>
void DbHashOps<P>::set_el_real(db_hash& t, std::string_view field, r4 value) {
    const i4 f = access_field<P>(t, field, kTypeReal,
                                 {"db_hash: field ", "set_el_real: field ", " not real", "set_el_real: current = 0"});
    // As in set_el_int, the record does not move, so this too is for fields other than the index.
    t.data(t.info(3, f), t.current) = real_bits(value);
}

template <class P>
bool DbHashOps<P>::move_rec(db_hash& t, std::string_view direction) {
    if (t.status < 2) {
        const std::string l1 = fio::list_text("incorrect state for move_rec");
        const std::string l2 = fio::list_text("current state ", t.status);
        stop_lines({l1, l2});
    }
    // Occupied slots are recognised by the key words alone; the other fields may well be zero in a
    // real record.
    const i4 w = t.index > 0 ? t.info(4, t.index) : 1;
    const char d = direction.empty() ? ' ' : direction.front();
    auto filled = [&](i4 s) { return key_filled(t.data.col(s), w); };
    if (d == 'f' || d == 'n') {
        // With current at 0, "next" starts at slot 1 and so acts like "first".
        i4 from = d == 'f' ? 1 : t.current + 1;
        for (i4 s = std::max(from, 1); s <= t.size; ++s)
            if (filled(s)) {
                t.current = s;
                return true;
            }
        // A "first" that finds nothing clears current, while a "next" past the last record leaves
        // it on that record.
        if (d == 'f') t.current = 0;
        return false;
    }
    if (d == 'l' || d == 'p') {
        const i4 from = d == 'l' ? t.size : t.current - 1;
        // One past the last slot. The scan below starts at the last slot and moves current to the
        // first filled one it meets going down.
        if (d == 'l') t.current = t.size + 1;
        for (i4 s = std::min(from, t.size); s >= 1; --s)
            if (filled(s)) {
                t.current = s;
                return true;
            }
        return false;
    }
    fio::print("move_rec: unknown direction:", direction);
    return false;
}

// ---- files, growth, printing and sorting --------------------------------------------------

template <class P>
void DbHashOps<P>::write_setup(db_hash& t, const std::string& file) {
    if (t.status < 2) fail("write_setup: status < 2");
    Channel ch{open_file(file, false, io::Status::Replace)};
    // The field count is written twice, and read_setup refuses a file where the two differ. The
    // five numbers take 10 columns each, the width read_i10 relies on.
    fio::write(ch.unit, "(8I10)", t.nfields, t.size, t.words, t.nfields, t.index);
    for (i4 f = 1; f <= t.nfields; ++f) fio::write(ch.unit, "(A8)", t.names(f));
    for (i4 f = 1; f <= t.nfields; ++f) fio::write(ch.unit, "(4I10)", t.info(1, f), t.info(2, f), t.info(3, f), t.info(4, f));
    ch.close();
}

namespace {
// Reads the integer fields of width 10 of a set-up line; false when one is not a number.
bool read_i10(std::string_view line, i4* out, int count) {
    for (int k = 0; k < count; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * 10;
        std::string_view fld = at < line.size() ? line.substr(at, 10) : std::string_view{};
        int v = 0;
        if (fio::read_int_field(fld, v) != io::ReadStatus::Ok) return false;
        out[k] = v;
    }
    return true;
}
}  // namespace

template <class P>
void DbHashOps<P>::read_setup(db_hash& t, const std::string& file, const DbHashSwitches& sw) {
    // A table already in use loses its records but is not otherwise reset, as the fields are
    // overwritten from the file. Status 1 afterwards is what read_data asks for.
    if (t.status < 2) init_db(t);
    else t.data.clear();
    t.status = 1;
    Channel ch{open_file(file, false, io::Status::Old)};
    int lineno = 0;
    std::string line;
    auto bad = [&](std::string_view what) {
        stop("read_setup: file " + file + ", line " + text::itoa(lineno) + ": " + std::string(what));
    };
    auto next_line = [&]() {
        // Counted before the read, so that the message for a missing line names that line.
        ++lineno;
        if (io::read_line(ch.unit, line) != io::ReadStatus::Ok) bad("line missing");
    };
    next_line();
    i4 head[5];
    if (!read_i10(line, head, 5)) bad("expected five integer fields of width 10");
    // Checked before anything is stored: the field count bounds the loops below and the index
    // number selects a column of info.
    const i4 nf = head[0];
    if (nf < 1 || nf > kDbMaxFields) bad("number of fields outside 1 to 40");
    if (head[3] != nf) bad("the two field counts differ");
    if (head[1] < 0) bad("negative table size");
    if (head[4] < 1 || head[4] > nf) bad("index field outside the declared fields");
    t.nfields = nf;
    t.size = head[1];
    t.words = head[2];
    t.index = head[4];
    for (i4 f = 1; f <= nf; ++f) {
        next_line();
        t.names(f) = text::assign_padded(8, line);
    }
    const i4 first_info_line = lineno + 1;
    for (i4 f = 1; f <= nf; ++f) {
        next_line();
        i4 e[4];
        if (!read_i10(line, e, 4)) bad("expected four integer fields of width 10");
        if (e[0] < kTypeText || e[0] > kTypeReal) bad("field type must be 1, 2 or 3");
        if (e[0] == kTypeText && e[1] < 1) bad("text field length must be positive");
        if (e[0] == kTypeText && !P::kJenkinsModule && !P::jenkins(sw) && e[1] > kMaxText)
            bad("text field longer than 80 characters");
        if (e[0] != kTypeText && e[1] != 1) bad("integer and real fields have length 1");
        for (int k = 0; k < 4; ++k) t.info(k + 1, f) = e[k];
    }
    // The layout is worked out again in a copy and compared with the file's. The get and set
    // operations index records by these positions, so a wrong one would reach outside the record
    // or into another field.
    Mat<i4> want = t.info;
    const i4 words = compute_layout(t, want);
    for (i4 f = 1; f <= nf; ++f)
        if (want(3, f) != t.info(3, f) || want(4, f) != t.info(4, f)) {
            lineno = first_info_line + f - 1;
            bad("field positions do not match the record layout");
        }
    if (words != t.words) {
        lineno = 1;
        bad("words per record do not match the fields");
    }
}

template <class P>
void DbHashOps<P>::write_data(db_hash& t, const std::string& file, std::optional<std::string_view> form) {
    if (t.status < 2) fail("write_data: status < 2");
    const bool bin = binary_form(form);
    Channel ch{open_file(file, bin, io::Status::Replace)};
    const i4 w = t.info(4, t.index);
    // The record count comes first, because read_data uses it to know how many records to expect.
    if (bin) io::write_record(ch.unit, t.filled);
    else fio::write(ch.unit, "(8I10)", t.filled);
    for (i4 s = 1; s <= t.size; ++s) {
        const i4* col = t.data.col(s);
        // Empty slots are left out and no slot numbers are written. read_data hashes each key
        // anew, so a file can be loaded into a table of another size.
        if (!key_filled(col, w)) continue;
        std::span<const i4> rec(col, static_cast<std::size_t>(t.words));
        if (bin) io::write_record(ch.unit, rec);
        else fio::write(ch.unit, "(6I12)", rec);
    }
    ch.close();
}

template <class P>
void DbHashOps<P>::read_data(db_hash& t, const std::string& file, std::optional<std::string_view> form,
                             std::optional<i4> nel, const DbHashSwitches& sw) {
    // Needs the layout from read_setup, since the file holds words without a description of the
    // fields.
    if (t.status != 1) fail("read_setup: setup not read");
    t.status = 2;
    const bool bin = binary_form(form);
    Channel ch{open_file(file, bin, io::Status::Old)};
    i4 count = 0;
    std::optional<fio::ListReader> reader;
    if (bin) {
        if (io::read_record(ch.unit, count) != io::ReadStatus::Ok)
            stop("read_data: cannot read the record count of " + file);
    } else {
        reader.emplace(ch.unit);
        if (reader->get(count) != io::ReadStatus::Ok) stop("read_data: cannot read the record count of " + file);
    }
    if (!nel) fail("nel must be presented.");
    // The size comes from nel and replaces the one read_setup took from the set-up file.
    t.size = *nel;
    t.data = Mat<i4>(t.words, std::max(*nel, 0), 0);
    t.filled = 0;
    const i4 w = t.info(4, t.index);
    std::vector<i4> rec(static_cast<std::size_t>(t.words));
    for (i4 k = 1; k <= count; ++k) {
        bool ok = true;
        if (bin) {
            ok = io::read_record(ch.unit, rec) == io::ReadStatus::Ok;
        } else {
            for (auto& x : rec)
                if (ok) ok = reader->get(x) == io::ReadStatus::Ok;
        }
        if (!ok) {
            const std::string l1 = fio::list_text("read_data unsuccessful");
            const std::string l2 = fio::list_text("read ", k - 1, " instead of ", count, " entries");
            stop_lines({l1, l2});
        }
        // Stored, such a record would look like an empty slot and be lost.
        if (!key_filled(rec.data(), w))
            stop("read_data: record " + text::itoa(k) + " of " + file + " has a key of zero words only");
        // May enlarge the table, so the column for the remaining words is fetched after it. A key
        // that occurs twice in the file keeps the words of its last record.
        Impl<P>::place(t, rec.data(), w, sw);
        std::copy(rec.begin() + w, rec.end(), Impl<P>::current_col(t) + w);
    }
}

template <class P>
void DbHashOps<P>::expand_db(db_hash& t, std::optional<i4> new_size, const DbHashSwitches& sw) {
    if (t.status < 2) fail("write_setup: status < 2");
    const i4 m = new_size ? *new_size : 2 * t.size;
    fio::print("table expanded from ", t.size, " to ", m, " records");
    // The old records are moved out first, so that t.data can be replaced while they are still
    // being read.
    Mat<i4> old = std::move(t.data);
    t.size = m;
    t.data = Mat<i4>(t.words, std::max(m, 0), 0);
    // Reset because reinserting counts each record again.
    t.filled = 0;
    t.current = 0;
    // A sorted table returns to status 2: its records are hashed into slots again, so key searches
    // work once more.
    t.status = 2;
    // When the new size is too small for the records, place doubles it again on the way.
    Impl<P>::reinsert(t, old, sw);
}

template <class P>
void DbHashOps<P>::print_db_status(const db_hash& t) {
    if (t.status == 0) {
        fio::print("db_hash:  uninitialized");
        return;
    }
    static const char* const kState[] = {"", "db_hash: status:accepting field definitions",
                                         "db_hash: status:accepting entries", "db_hash: status:sorted"};
    fio::print(t.status >= 1 && t.status <= 3 ? kState[t.status] : "db_hash: status:unknown");
    fio::write(io::STDOUT, "(A)", " field name  type   length   pos1  pos2");
    static const char* const kType[] = {"    ", "char", "int ", "real"};
    for (i4 f = 1; f <= t.nfields; ++f) {
        const i4 ty = t.info(1, f);
        // An unknown type code prints as blanks instead of indexing outside kType.
        fio::write(io::STDOUT, "(1X,A8,A5,3I8)", t.names(f), kType[ty >= 1 && ty <= 3 ? ty : 0], t.info(2, f),
                   t.info(3, f), t.info(4, f));
    }
    if (t.index == 0) fio::print("index not set");
    else fio::print(" index variable: ", t.names(t.index));
    // This is the number of slots; the line after it gives the records stored.
    fio::print("number of entries:", t.size);
    fio::print("number of filled entries:", t.filled);
}

template <class P>
void DbHashOps<P>::print_entry(db_hash& t, std::optional<std::string_view> format, std::optional<int> unit) {
    if (t.status < 2) {
        fio::print("print_entry: empty table");
        return;
    }
    const int u = unit ? *unit : io::STDOUT;
    if (t.current < 1 || t.current > t.size) {
        fio::print("print_entry: no current record");
        return;
    }
    const i4* col = t.data.col(t.current);
    if (format) {
        // A caller's format gets the whole record as integer words in storage order, index first,
        // so real and text fields arrive as their stored bits.
        fio::write(u, *format, std::span<const i4>(col, static_cast<std::size_t>(t.words)));
        return;
    }
    // Each field followed by one blank: text without trailing blanks, integer as I0,
    // real as G0.4.
    std::string line;
    // Fields appear in the order they were declared, which need not be their order in the record.
    for (i4 f = 1; f <= t.nfields; ++f) {
        const i4* w = col + (t.info(3, f) - 1);
        switch (t.info(1, f)) {
            case kTypeText: {
                const std::string s = unpack_text(w, t.info(4, f) - t.info(3, f) + 1);
                // The padding up to the whole word is cut off first, then the trailing blanks.
                line += text::trim(std::string_view(s).substr(0, static_cast<std::size_t>(t.info(2, f))));
                break;
            }
            case kTypeInt:
                line += fio::format("(I0)", *w);
                break;
            default:
                line += fio::format("(G0.4)", bits_real(*w));
                break;
        }
        line += ' ';
    }
    io::write_text(u, line);
}

template <class P>
void DbHashOps<P>::print_db(db_hash& t, std::optional<std::string_view> format, std::optional<int> unit,
                            std::optional<bool> header) {
    const int u = unit ? *unit : io::STDOUT;
    if (header && *header) {
        std::string line;
        for (i4 f = 1; f <= t.nfields; ++f) {
            line += text::trim(t.names(f));
            line += ' ';
        }
        io::write_text(u, line);
    }
    // Walks by move_rec, so records come in slot order, or in sorted order after sort_db. The
    // caller's current record is lost: it ends at the last one printed, or at 0 for an empty
    // table.
    for (bool more = move_rec(t, "first"); more; more = move_rec(t, "next")) print_entry(t, format, u);
}

template <class P>
void DbHashOps<P>::sort_db(db_hash& t, std::optional<std::string_view> fields, std::optional<std::string_view> order) {
    if (t.status < 2) fail("sort_db: database not set yet");
    std::vector<std::string> names(kMaxSortKeys, std::string(50, ' '));
    i4 count = 0;
    if (fields) {
        split_words(*fields, names, count);
        if (count > kMaxSortKeys) fail("sort_db: more than", kMaxSortKeys, "sort fields given");
    } else {
        // Without a field list the table is sorted by the first declared field, which need not be
        // the index.
        names[0] = text::assign_padded(50, t.names(1));
        count = 1;
    }
    std::vector<i4> keys;
    std::string types;
    for (i4 k = 0; k < count; ++k) {
        const std::string_view name = text::trim(names[k]);
        const i4 f = db_field_number(t, name);
        if (f == 0) fail("sort_db: field " + std::string(name) + " not found");
        const char letter = t.info(1, f) == kTypeText ? 'a' : (t.info(1, f) == kTypeInt ? 'i' : 'r');
        const i4 last = t.info(1, f) == kTypeText ? t.info(4, f) : t.info(3, f);
        // A text field becomes one sort key per word, in order: length 10 adds three keys of type
        // 'a'. Integer and real fields add one.
        for (i4 w = t.info(3, f); w <= last; ++w) {
            keys.push_back(w);
            types += letter;
        }
    }
    // Checked again after the fields are split into words: two text fields of 44 characters pass
    // the count above but take 22 words.
    if (static_cast<int>(keys.size()) > kMaxSortKeys)
        fail("sort_db: the sort fields take", static_cast<i4>(keys.size()), "words; at most", kMaxSortKeys, "allowed");
    sortmat(t.data, keys, std::nullopt, order, types);
    // The records are no longer where their hashes point, so from here the key searches and
    // inserts stop on the status check.
    t.status = 3;
}

template <class P>
bool DbHashOps<P>::number_entries(db_hash& t, std::string_view field, std::optional<std::string_view> option,
                                  const DbHashSwitches& sw) {
    // Any option that begins with "so" sorts first, by the first declared field, so the numbers
    // follow that order.
    if (option && option->substr(0, std::min<std::size_t>(2, option->size())) == "so") {
        sort_db(t);
        fio::print("table with ", t.filled, " elements sorted");
    }
    i4 k = 0;
    bool more = move_rec(t, "first");
    // move_rec makes each record current and insert_el_int writes the number into it. The field
    // must not be the index, whose insertion would add records during the walk.
    for (; more; more = move_rec(t, "next")) insert_el_int(t, field, ++k, sw);
    return more;
}

// The member templates are defined in this source file, so other sources can link against these
// two policies alone; a new policy needs its own line here.
template struct DbHashOps<DbHashSwitchable>;
template struct DbHashOps<DbHashJenkins>;

}  // namespace kx
