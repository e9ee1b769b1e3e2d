// db_hash: keyed record table with typed fields.
//
// A caller declares named fields (text, 32-bit integer, single-precision real), chooses
// one as the index (key) field, lays the table out with a number of slots, and then
// inserts records by key, finds them, reads and writes fields of the current record,
// walks, prints, saves, reloads and sorts them.  The table doubles its slots when an
// insert leaves more than 0.7 (0.8 under the MurmurHash3 probe) of them filled.
//
// Record layout: the index field takes the first words of a record, the other fields
// follow in declaration order.  An integer is one word; a real is one word holding its
// IEEE single bit pattern; a text of length L takes (L+3)/4 words, blank-padded and packed
// four characters to a word, the first character in the lowest-order byte.
// A slot is filled when one of its index words is non-zero, so a key whose words are all
// zero cannot be stored: inserting one stops the run (a look-up of it simply misses).
//
// States: 0 uninitialized; 1 accepting field definitions; 2 accepting entries; 3 sorted
// (walks, printing, saving and writes into non-index fields only).
//
// Two modules share one implementation, DbHashOps<Policy>:
//   kx::dbh          the key search chosen by set_hash_function (prime sums by default,
//                    the MurmurHash3 probe and power-of-two sizes when switched);
//   kx::dbh_jenkins  always the MurmurHash3 probe, power-of-two sizes, no text limit.
// Call them as kx::dbh::insert_el_int(t, "ren", 5) and so on.
//
// Growth rebuilds the table in memory (no scratch files, no channel) and prints
// "table expanded from <n> to <m> records".  The set-up and data files are read and
// written on a channel picked by the system for the duration of the call.
// Module switches (DbHashSwitches): every member that reads them takes a
// const DbHashSwitches& as its LAST argument, and set_hash_function takes the block it
// changes.  The forms without it are one-line forwarders passing the process default
// block db_hash_switches().  kx::dbh_jenkins takes the block too but never reads it.
// Thread safety: one table is used by one thread at a time.  The default block is not
// locked: set it once at start-up, or give concurrent users their own blocks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/array.hpp"

namespace kx {

inline constexpr i4 kDbMaxFields = 40;

/// The table record.  Field numbers f run 1..nfields in declaration order;
/// info(1,f) type (1 text, 2 integer, 3 real), info(2,f) length, info(3,f) pos1,
/// info(4,f) pos2 (first and last word of the field within a record).
struct db_hash {
    i4 size = 0;     ///< number of slots
    i4 filled = 0;   ///< number of filled slots
    i4 words = 0;    ///< 32-bit words per record
    i4 status = 0;   ///< state 0..3
    i4 nfields = 0;
    Vec<std::string> names = Vec<std::string>(kDbMaxFields, std::string(8, ' '));  ///< 8 characters each
    Mat<i4> info = Mat<i4>(4, kDbMaxFields, 0);
    i4 index = 0;    ///< number of the index field, 0 while none is chosen
    i4 current = 0;  ///< slot of the current record, 0 when none
    Mat<i4> data;    ///< words x size, one column per slot
};

/// Module switches of kx::dbh, both false at start; changed together by set_hash_function.
struct DbHashSwitches {
    bool use_jenkins_hash = false;       ///< MurmurHash3 probe, growth at 0.8, texts over 80
    bool use_power_of_two_size = false;  ///< align_db rounds sizes up to a power of two
};
/// The process default block, passed by the forms without a DbHashSwitches argument.
DbHashSwitches& db_hash_switches();

/// "new"/"NEW"/"JEN"/"jen"/"Jen" turn both switches of sw on, "old"/"OLD" off; anything
/// else stops with "wrong parameter".
void set_hash_function(std::string_view choice, DbHashSwitches& sw);
inline void set_hash_function(std::string_view choice) { set_hash_function(choice, db_hash_switches()); }

/// Prime-sum key search: first slot |h rem size| + 1 with h = sum key(k) * prime(k)
/// (multipliers 5813, 1039, 6679, 16603, 9803, 2063, 887, 389, 277, 97, cycled for longer
/// keys), then every 17th slot.  Mode 1 inserts a missing key (filled + 1), mode 0 returns
/// 0 for a missing key, other modes return the free slot.  Stops with
/// "hash table search too slow" after max(10000, n, words, size) occupied slots.
i4 hash_search_prime(const i4* key, i4 n, Mat<i4>& data, const db_hash& table, i4 words, i4 mode,
                     i4& filled);

/// Smallest power of two that is at least n (n >= 2); n itself for n <= 1.
i4 next_power_of_two(i4 n);

struct DbHashSwitchable;
struct DbHashJenkins;

template <class Policy>
struct DbHashOps {
    // ---- record, states and fields ---------------------------------------------------
    static void init_db(db_hash& t);
    static void reset_db(db_hash& t);
    static void add_fields(db_hash& t, std::string_view name, std::string_view type, std::optional<i4> length,
                           const DbHashSwitches& sw);
    static void add_fields(db_hash& t, std::string_view name, std::string_view type,
                           std::optional<i4> length = std::nullopt) {
        add_fields(t, name, type, length, db_hash_switches());
    }
    static void set_index(db_hash& t, std::string_view name);
    static void align_db(db_hash& t, i4 n, const DbHashSwitches& sw);
    static void align_db(db_hash& t, i4 n) { align_db(t, n, db_hash_switches()); }
    static void layout_fields(db_hash& t);
    static i4 db_field_number(const db_hash& t, std::string_view name);
    /// code k > 0: status must be k; code -k: at least k; 0 accepts any state.
    static void db_check_state(const db_hash& t, i4 code, std::string_view routine);

    // ---- keys and element access -----------------------------------------------------
    static void insert_key(db_hash& t, std::span<const i4> key, const DbHashSwitches& sw);
    static void insert_el_char(db_hash& t, std::string_view field, std::string_view value, const DbHashSwitches& sw);
    static void insert_el_int(db_hash& t, std::string_view field, i4 value, const DbHashSwitches& sw);
    static void insert_el_real(db_hash& t, std::string_view field, r4 value, const DbHashSwitches& sw);
    static bool find_key_int(db_hash& t, i4 key, const DbHashSwitches& sw);
    static bool find_key_ints(db_hash& t, std::span<const i4> key, const DbHashSwitches& sw);
    static bool find_key_real(db_hash& t, r4 key, const DbHashSwitches& sw);
    static bool find_key_char(db_hash& t, std::string_view key, const DbHashSwitches& sw);
    static void insert_key(db_hash& t, std::span<const i4> key) { insert_key(t, key, db_hash_switches()); }
    static void insert_el_char(db_hash& t, std::string_view field, std::string_view value) {
        insert_el_char(t, field, value, db_hash_switches());
    }
    static void insert_el_int(db_hash& t, std::string_view field, i4 value) {
        insert_el_int(t, field, value, db_hash_switches());
    }
    static void insert_el_real(db_hash& t, std::string_view field, r4 value) {
        insert_el_real(t, field, value, db_hash_switches());
    }
    static bool find_key_int(db_hash& t, i4 key) { return find_key_int(t, key, db_hash_switches()); }
    static bool find_key_ints(db_hash& t, std::span<const i4> key) { return find_key_ints(t, key, db_hash_switches()); }
    static bool find_key_real(db_hash& t, r4 key) { return find_key_real(t, key, db_hash_switches()); }
    static bool find_key_char(db_hash& t, std::string_view key) { return find_key_char(t, key, db_hash_switches()); }
    /// The field's `length` characters of the current record (blank-padded).
    static void get_el_char(db_hash& t, std::string_view field, std::string& value);
    static void get_el_int(db_hash& t, std::string_view field, i4& value);
    static void get_el_real(db_hash& t, std::string_view field, r4& value);
    static void set_el_int(db_hash& t, std::string_view field, i4 value);
    static void set_el_real(db_hash& t, std::string_view field, r4 value);
    /// Direction by its first character: f(irst), l(ast), n(ext), p(revious).
    static bool move_rec(db_hash& t, std::string_view direction);

    // ---- files, growth, printing and sorting -------------------------------------------
    static void write_setup(db_hash& t, const std::string& file);
    static void read_setup(db_hash& t, const std::string& file, const DbHashSwitches& sw);
    static void read_setup(db_hash& t, const std::string& file) { read_setup(t, file, db_hash_switches()); }
    /// form beginning with "b": binary records; anything else or none: text.
    static void write_data(db_hash& t, const std::string& file,
                           std::optional<std::string_view> form = std::nullopt);
    static void read_data(db_hash& t, const std::string& file, std::optional<std::string_view> form,
                          std::optional<i4> nel, const DbHashSwitches& sw);
    static void read_data(db_hash& t, const std::string& file, std::optional<std::string_view> form,
                          std::optional<i4> nel) {
        read_data(t, file, form, nel, db_hash_switches());
    }
    static void expand_db(db_hash& t, std::optional<i4> new_size, const DbHashSwitches& sw);
    static void expand_db(db_hash& t, std::optional<i4> new_size = std::nullopt) {
        expand_db(t, new_size, db_hash_switches());
    }
    static void print_db_status(const db_hash& t);
    static void print_entry(db_hash& t, std::optional<std::string_view> format = std::nullopt,
                            std::optional<int> unit = std::nullopt);
    static void print_db(db_hash& t, std::optional<std::string_view> format = std::nullopt,
                         std::optional<int> unit = std::nullopt, std::optional<bool> header = std::nullopt);
    static void sort_db(db_hash& t, std::optional<std::string_view> fields = std::nullopt,
                        std::optional<std::string_view> order = std::nullopt);
    static bool number_entries(db_hash& t, std::string_view field, std::optional<std::string_view> option,
                               const DbHashSwitches& sw);
    static bool number_entries(db_hash& t, std::string_view field,
                               std::optional<std::string_view> option = std::nullopt) {
        return number_entries(t, field, option, db_hash_switches());
    }
};

extern template struct DbHashOps<DbHashSwitchable>;
extern template struct DbHashOps<DbHashJenkins>;

using dbh = DbHashOps<DbHashSwitchable>;
using dbh_jenkins = DbHashOps<DbHashJenkins>;

}  // namespace kx
