// Private: the table of the genomic option reader.
//
// Every key the module knows is one option_key: its spellings, its places in the reading
// order and in the registry, its form, the field it sets, its echo line, for the irregular
// keys a function that does the rest, and its entry in the genomic help.  The key tables of
// the areas (keys_*.cpp) are the one source: the registry of names (registry.cpp) and the
// reader's order (read_options.cpp) are made from their places, the echo lines from their
// texts, the sections of the genomic help (registry.cpp) from their help entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "genomic/grm/grm.hpp"
#include "util/fio.hpp"

namespace kx::grm::detail {

/// What a look-up of a key found: count -1 when absent, else the number of values after
/// the key; values and words beyond the count are 0 and blank.  1-based accessors.
struct key_hit {
    std::string_view key;  ///< the first spelling (named in messages)
    i4 count = -1;
    std::vector<r4> x;
    std::vector<std::string> w;

    bool present() const { return count >= 0; }
    r4 value(std::size_t i) const { return i <= x.size() ? x[i - 1] : 0.0f; }
    const std::string& word(std::size_t i) const;
};

/// The look-up of one key (up to 150 values and words of 100 characters) or of a pair of
/// spellings (up to 10; both present stop the run).
key_hit look_up(std::string_view key);
key_hit look_up_pair(std::string_view key, std::string_view key2);

// ---- values of a hit ----------------------------------------------------------------------
/// w as an integer from a 10-character field (blanks ignored): false for an empty word, a
/// word longer than the field, anything but an optional sign and digits, or a value outside
/// the 32-bit range.
bool int_of_word(std::string_view w, i4& v);
/// Word i read as an integer from a 10-character field; a word that is not one stops the run
/// with a message naming the option and the word.
i4 int_word(const key_hit& h, std::size_t i);
/// Word i read in free format as an integer (the same stop).
i4 int_free(const key_hit& h, std::size_t i);
/// Word i read in free format as a double (the same stop when it is not a number).
r8 real_free(const key_hit& h, std::size_t i);
/// Value i truncated toward zero (a value outside the 32-bit range stops as above).
i4 int_value(const key_hit& h, std::size_t i);
/// Value i widened to double.
inline r8 real_value(const key_hit& h, std::size_t i) { return static_cast<r8>(h.value(i)); }
/// The stop for a word that is not the number the key needs.
[[noreturn]] void not_a_number(const key_hit& h, std::string_view word);

// ---- the table ----------------------------------------------------------------------------
/// The field a key sets.
using field = std::variant<bool*, i4*, r8*, std::string*>;
using locate = field (*)(option_targets&);
/// The irregular part of a key: after the form took effect, or all of it (form custom).
using action = void (*)(option_targets&, const key_hit&);

enum class form {
    flag,       ///< present (count >= 0) sets the flag
    bare,       ///< only the key with nothing after it (count 0) sets the flag
    flag01,     ///< present sets the flag; a first word "1" sets it, "0" clears it
    integer,    ///< at least one value: word 1 as an integer
    int_value,  ///< at least one value: value 1 truncated
    real,       ///< at least one value: value 1 widened
    file,       ///< at least one value: word 1 as a file name
    value,      ///< at least one value: the action takes it
    custom,     ///< present: the action does everything
    source,     ///< a genotype source: read by the reader before every other key
    unread,     ///< registered for the family's other programs; the reader passes it by
};

/// Where a key stands.  read: its place in the reader's order (in steps of ten, so that a
/// new key can go between two; 0 for a key the reader takes outside the order or not at
/// all); reg and reg2: the places of its first and of its second spelling in the registry of
/// names (1, 2, ...; 0 when not registered; a new name goes at the end).  No two keys share
/// a place, and the registry places of all tables number 1..n (a test holds them to that).
struct key_place {
    std::uint16_t read = 0, reg = 0, reg2 = 0;
};
constexpr key_place at(std::uint16_t read, std::uint16_t reg, std::uint16_t reg2 = 0) { return {read, reg, reg2}; }

enum class echo { none, text, text_value };

/// The entry of a key in the genomic help: its place (the help's section times 1000 plus
/// its place in the section, in steps of ten; 0 for a key the help leaves out), the option
/// line after "OPTION ", and the lines under it, '\n' between two, a line starting with
/// ". " one of the values the option takes.
struct key_help {
    std::uint16_t place = 0;
    std::string_view option;
    std::string_view lines;
};

struct option_key {
    std::string_view key;
    std::string_view key2;  ///< second spelling of a pair key, empty otherwise
    key_place place;
    form f = form::custom;
    locate where = nullptr;
    echo e = echo::none;
    std::string_view text;
    action then = nullptr;
    key_help help{};
};

/// The keys of each area, in any order.
std::span<const option_key> input_keys();   // genotype input, matrices and files
std::span<const option_key> g_keys();       // G, blending, the A22 inverse and APY
std::span<const option_key> qc_keys();      // quality control
std::span<const option_key> snp_keys();     // SNP post-processing, analyses, exports, plots, threads

/// Every key of the four tables.
std::vector<const option_key*> all_keys();
/// The keys the reader walks after the genotype source, by their read places (later keys
/// overwrite earlier ones).
std::vector<const option_key*> reading_order();

/// Looks the key up and applies it; returns the hit.
key_hit apply_key(option_targets& t, const option_key& k);

// ---- shared pieces of the key actions -------------------------------------------------------
/// The program name, left-adjusted and trimmed.
std::string program_name(const option_targets& t);
/// Free-format line on standard output.
template <class... Args>
void say(const Args&... items) {
    fio::print(items...);
}
/// Free-format message, then the stop.
[[noreturn]] void refuse(std::string_view text);
[[noreturn]] void refuse_lines(std::initializer_list<std::string_view> lines);

}  // namespace kx::grm::detail
