// Option parsing of ZETQON: the option table, the two sources and the combination checks.
#include "qc/qc_args.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "params/cmdargs.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/detail/qc_options.hpp"
#include "util/atomic_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

namespace {

/// Every spelling of every row of the option table, its off spellings among them.
std::vector<std::string_view> table_names() {
    std::vector<std::string_view> v;
    for (const detail::qc_option_row& r : detail::kOptionRows) {
        for (std::string_view n : r.names)
            if (!n.empty()) v.push_back(n);
        if (!r.off.empty()) v.push_back(r.off);
    }
    return v;
}

const std::vector<std::string_view>& known_names() {
    static const std::vector<std::string_view> names = table_names();
    return names;
}

bool known_option(std::string_view w) {
    return std::find(known_names().begin(), known_names().end(), w) != known_names().end();
}

bool starts_with_dashes(std::string_view w) { return w.size() >= 2 && w[0] == '-' && w[1] == '-'; }

constexpr std::string_view kNotRegular = " : Not a regular file; a pipe or a device cannot be read more than once.";

/// The name of an input as an option gives it: the word without its trailing blanks.  The
/// channel layer opens a name so; taken once here, where the option is read, it is the one
/// name that is checked, stored in the record and looked up, counted and opened by every
/// later step, so that no step sees another spelling of it.
std::string input_name(std::string_view word) { return std::string(text::trim(word)); }

/// Why an input cannot be taken ("" when it can): not_found for a name that is not there;
/// kNotRegular for one that is not a regular file (or a link to one), since an input is read
/// more than once (the checks, the count, the read) and a pipe or a device cannot be.
std::string_view input_refusal(const std::string& name, std::string_view not_found) {
    if (!io::exists(name)) return not_found;
    if (io::file_kind(name) != io::FileKind::Regular) return kNotRegular;
    return {};
}

ArgValues make_values(std::vector<std::string> words) {
    ArgValues a;
    a.status = static_cast<i4>(words.size());
    a.values.assign(words.size(), 0.0f);
    for (std::size_t i = 0; i < words.size(); ++i) {
        r4 v = 0;
        if (fio::read_list_str(words[i], v) == io::ReadStatus::Ok) a.values[i] = v;
    }
    a.words = std::move(words);
    return a;
}

/// The warning on the screen now, and kept for the log (not open yet).
void warn_unknown(qc_context& s, std::string_view word) {
    const std::string line = "   [Warning] Unknown option ignored: " + std::string(word);
    fio::write(io::STDOUT, "(A)", line);
    s.early_warnings.push_back(line);
}

/// Every field of every word, split at commas.
std::vector<std::string> fields_of(const ArgValues& a, std::vector<std::size_t>* owner = nullptr) {
    std::vector<std::string> out;
    for (std::size_t w = 0; w < a.words.size(); ++w) {
        const auto parts = text::split_words(a.words[w], " ,");
        for (auto p : parts) {
            out.emplace_back(p);
            if (owner) owner->push_back(w);
        }
    }
    return out;
}

/// A word that is one number and nothing else (blanks around it aside), in double precision
/// (NaN and the infinities are numbers here; their ranges refuse them).
bool read_number(std::string_view word, r8& x) {
    const std::string_view t = text::strip(word);
    if (t.empty() || t.find_first_of(" ,/*") != std::string_view::npos) return false;
    return fio::read_list_str(t, x) == io::ReadStatus::Ok;
}

/// How a whole number is written: an integer word, or any number (its fraction dropped).
enum class whole_rule { integer_word, fraction_dropped };

/// The one reader of whole numbers, exact over the whole 32-bit range and beyond it.
/// integer_word: the word must be an integer, nothing else (blanks around it aside), within
/// the 32-bit range.  fraction_dropped: the word must be a number (read_number), its fraction
/// dropped (NaN stays NaN).  Nothing when the word is not one of these.
std::optional<r8> whole_number(std::string_view word, whole_rule rule) {
    if (rule == whole_rule::fraction_dropped) {
        r8 x = 0;
        if (!read_number(word, x)) return std::nullopt;
        return std::trunc(x);
    }
    int x = 0;
    fio::ListReader r(word);
    if (word.empty() || r.get(x) != io::ReadStatus::Ok || r.slashed()) return std::nullopt;
    // the whole word must be the integer (a list read would stop at a comma or blank)
    const std::string_view t = text::strip(word);
    if (t.find_first_of(" ,/*") != std::string_view::npos) return std::nullopt;
    return x;
}

/// An integer word within the range, into v.
bool read_integer(std::string_view word, const detail::qc_range& range, i4& v) {
    const std::optional<r8> x = whole_number(word, whole_rule::integer_word);
    if (!x || !range.holds(*x)) return false;
    v = static_cast<i4>(*x);
    return true;
}
bool read_integer(std::string_view word, i4& v) { return read_integer(word, {}, v); }

/// A word that is one real number and nothing else, in single precision (as it is held) and
/// in double precision (as it is given).
bool read_real(std::string_view word, r4& single, r8& given) {
    return read_number(word, given) && fio::read_list_str(text::strip(word), single) == io::ReadStatus::Ok;
}

/// A real value checked as given, against its range in double precision, then held in single
/// precision (widened), as every threshold is.  Where the rounding puts the value on a bound
/// that the range leaves out (0.99999999 for 0<x<1), the next single-precision number inward
/// is held.  False for a value given outside the range or one that single precision cannot
/// hold (NaN, an infinity, a value past its largest).
bool held_in_range(r4 single, r8 given, const detail::qc_range& range, r8& held) {
    if (!std::isfinite(single) || !range.holds(given)) return false;
    constexpr r4 up = std::numeric_limits<r4>::infinity();
    r4 x = single;
    if (!range.holds(static_cast<r8>(x))) x = std::nextafter(x, static_cast<r8>(x) <= range.low ? up : -up);
    held = static_cast<r8>(x);
    return range.holds(held);
}

using detail::qc_action;
using detail::qc_form;
using detail::qc_option_row;

/// The parser of one source: the look-up of a row's spellings and what it found.
class Parser {
public:
    explicit Parser(const ArgLookup& lookup) : lookup_(lookup) {}
    i4 count = 0;

    /// Looks up the spellings of a row in order (or its off spelling); false when none is
    /// present.
    bool find(const qc_option_row& row, bool off) {
        for (std::string_view n : off ? std::array<std::string_view, 3>{row.off} : row.names) {
            if (n.empty()) continue;
            ArgValues a = lookup_(n);
            if (a.status >= 0) {
                name_ = std::string(n);
                a_ = std::move(a);
                return true;
            }
        }
        return false;
    }
    const ArgValues& args() const { return a_; }
    bool has_value() const { return a_.status > 0; }
    const std::string& word() const { return a_.words.front(); }
    r4 value() const { return a_.values.front(); }
    const std::string& name() const { return name_; }

    [[noreturn]] void missing(std::string_view text) const { qc_error_stop(name_ + std::string(text)); }
    [[noreturn]] void bad(std::string_view w, std::string_view text) const {
        qc_error_stop(name_ + " " + std::string(w) + std::string(text));
    }
    void need_value(std::string_view missing_text) const {
        if (!has_value()) missing(missing_text);
    }
    /// A file name: a value that is not blank (an empty or blank word names no file).
    bool blank_word() const { return has_value() && text::strip(word()).empty(); }
    void need_name(std::string_view missing_text) const {
        if (!has_value() || blank_word()) missing(missing_text);
    }
    void echo() {
        qc_echo_option(name_, a_.status, a_.words);
        ++count;
    }

private:
    const ArgLookup& lookup_;
    std::string name_;
    ArgValues a_;
};

/// The text of a word that is not a value of the row.
std::string_view malformed(const qc_option_row& r) { return r.malformed.empty() ? r.refused : r.malformed; }

/// An input file's word: its name (input_name) checked and stored; refusals name the word.
void take_input(const Parser& p, qc_context& s, const qc_option_row& r) {
    const std::string name = input_name(p.word());
    if (const std::string_view why = input_refusal(name, r.not_found); !why.empty()) p.bad(p.word(), why);
    if (r.other_file && s.*r.other_given && name == s.*r.other_file) p.bad(p.word(), r.refused);
    s.*r.text = name;
}

void take_file(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_name(r.missing);
    take_input(p, s, r);
    if (r.flag) s.*r.flag = true;
}

void take_optional_file(const Parser& p, qc_context& s, const qc_option_row& r) {
    s.*r.flag = true;
    if (!p.has_value()) return;
    if (p.blank_word()) p.missing(r.missing);
    take_input(p, s, r);
}

void take_optional_name(const Parser& p, qc_context& s, const qc_option_row& r) {
    s.*r.flag = true;
    if (!p.has_value()) return;
    if (text::strip(p.word()).empty()) qc_error_stop(p.name() + " \"" + p.word() + std::string(r.refused));
    s.*r.text = p.word();
}

/// A whole number in the row's range (a word that is not a number refused with the row's
/// malformed text, or its range text; a value below the range, or NaN, refused; above it with
/// the row's own text when it has one).
void take_whole(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    const std::optional<r8> x = whole_number(p.word(), whole_rule::fraction_dropped);
    if (!x) p.bad(p.word(), malformed(r));
    if (std::isnan(*x) || *x < r.range.low) p.bad(p.word(), r.refused);
    if (*x > r.range.high) p.bad(p.word(), r.above.empty() ? r.refused : r.above);
    s.*r.number = static_cast<i4>(*x);
}

void take_integer(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    i4 n = 0;
    if (!read_integer(p.word(), r.range, n)) p.bad(p.word(), r.refused);
    s.*r.number = n;
}

/// A real number in the row's range (a word that is not a number refused with the row's
/// malformed text, or its range text).
void take_real(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    r8 given = 0;
    if (!read_number(p.word(), given)) p.bad(p.word(), malformed(r));
    if (!held_in_range(p.value(), given, r.range, s.*r.real)) p.bad(p.word(), r.refused);
    if (r.flag) s.*r.flag = true;
}

void take_choice(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    const std::string& w = p.word();
    const std::string_view compared =
        r.choice_length == 0 ? std::string_view(w) : std::string_view(w).substr(0, r.choice_length);
    for (const detail::qc_choice& c : r.choices)
        if (compared == c.word) {
            s.*r.text = c.stored;
            return;
        }
    qc_error_stop(w + std::string(r.refused));
}

/// A word of a list that holds no field: empty, blank, or commas alone.
bool holds_no_field(std::string_view w) { return text::split_words(w, " ,").empty(); }

/// The values of a list of numbers: a word that holds no field is refused, as a word that is
/// not a number.
void refuse_blank_words(const Parser& p, std::string_view refused) {
    for (const std::string& w : p.args().words)
        if (holds_no_field(w)) p.bad(w, refused);
}

/// Integers of every field of the values; a field that is not one stops naming the whole word
/// that holds it.
std::vector<i4> integer_fields(const Parser& p, std::string_view refused) {
    refuse_blank_words(p, refused);
    std::vector<std::size_t> owner;
    const auto fields = fields_of(p.args(), &owner);
    std::vector<i4> v;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        i4 x = 0;
        if (!read_integer(fields[k], x)) p.bad(p.args().words[owner[k]], refused);
        v.push_back(x);
    }
    return v;
}

void take_integers(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    const std::vector<i4> v = integer_fields(p, malformed(r));
    s.*r.list = Vec<i4>::from(v);
    s.*r.number = static_cast<i4>(v.size());
}

void take_codes(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    refuse_blank_words(p, malformed(r));
    const std::span<i4> flags = r.codes(s);
    std::fill(flags.begin(), flags.end(), qc_false);
    std::vector<std::size_t> owner;
    const auto fields = fields_of(p.args(), &owner);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k] == "all") {
            std::fill(flags.begin(), flags.end(), qc_true);
            continue;
        }
        i4 x = 0;
        if (!read_integer(fields[k], x)) p.bad(p.args().words[owner[k]], malformed(r));
        if (x < 1 || x > static_cast<i4>(flags.size()))
            p.bad(p.args().words[owner[k]], std::string(r.refused) + std::to_string(flags.size()));
        flags[static_cast<std::size_t>(x - 1)] = qc_true;
    }
}

/// The checks --qc names (all of them for --no-qc).  Items that name no check (an empty or
/// blank word, commas alone) are missing, as an unset variable of a script gives them: they
/// do not turn every check off.
void qc_items(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    for (const std::string& w : p.args().words)
        if (holds_no_field(w)) p.missing(r.missing);
    s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = s.qc_hwe = s.qc_par = false;
    for (const auto& f : fields_of(p.args())) {
        if (f == "crm") s.qc_crm = true;
        else if (f == "cra") s.qc_cra = true;
        else if (f == "maf") s.qc_maf = true;
        else if (f == "mono") s.qc_mono = true;
        else if (f == "hwe") s.qc_hwe = true;
        else if (f == "par") s.qc_par = true;
        else if (f == "h2gc") s.qc_h2gc = true;
        else if (f == "all") s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = s.qc_hwe = true;
        else if (f == "dalc" || f == "Dalc" || f == "dalcrow" || f == "Dalcrow")
            s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = true;
        else p.bad(f, r.refused);
    }
}

/// --bound-h2gc: the first two values are the bounds (the second 0 when one is given);
/// further ones are checked and left.  A value refused is the one named.
void h2gc_bounds(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    refuse_blank_words(p, r.malformed);
    s.h2gc_bounds = {0.0, 0.0};
    std::size_t i = 0;
    for (const auto& f : fields_of(p.args())) {
        r4 x = 0;
        r8 given = 0, held = 0;
        if (!read_real(f, x, given)) p.bad(f, r.malformed);
        if (!held_in_range(x, given, r.range, held)) p.bad(f, r.refused);
        if (i < 2) s.h2gc_bounds[i] = held;
        ++i;
    }
}

void ped_positions(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    refuse_blank_words(p, r.malformed);
    std::vector<i4> v;
    for (const auto& f : fields_of(p.args())) {
        i4 x = 0;
        if (!read_integer(f, x)) p.bad(f, r.malformed);
        v.push_back(x);
    }
    if (v.size() < 3) p.missing(" : three positions must be specified.");
    if (v[0] == v[1] || v[0] == v[2] || v[1] == v[2]) p.missing(" : all positions should be different.");
    s.pedigree_columns = {v[0], v[1], v[2]};
}

/// --num-threads: a count from 1, or "all" or "max" (their first three characters) for the
/// runtime's default.
void threads(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    const std::string w(text::strip(p.word()));
    const std::string_view w3 = std::string_view(w).substr(0, std::min<std::size_t>(3, w.size()));
    i4 n = 0;
    if (w3 == "all" || w3 == "max")
        s.*r.number = std::max(omp_get_max_threads(), 1);
    else if (read_integer(w, r.range, n))
        s.*r.number = n;
    else
        p.bad(p.word(), r.refused);
}

/// --ped-depth: a depth, 0 or "all" for every generation.
void ped_depth(const Parser& p, qc_context& s, const qc_option_row& r) {
    p.need_value(r.missing);
    i4 n = 0;
    if (text::strip(p.word()) != "all" && !read_integer(p.word(), n)) p.bad(p.word(), r.refused);
    s.*r.number = n == 0 ? 2147483647 : n;
}

void act(const Parser& p, qc_context& s, const qc_option_row& r, qc_action a) {
    switch (a) {
        case qc_action::none: break;
        case qc_action::qc_items: qc_items(p, s, r); break;
        case qc_action::no_checks: s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = s.qc_hwe = s.qc_par = s.qc_h2gc = false; break;
        case qc_action::h2gc_bounds: h2gc_bounds(p, s, r); break;
        case qc_action::ped_positions: ped_positions(p, s, r); break;
        case qc_action::threads: threads(p, s, r); break;
        case qc_action::ped_depth: ped_depth(p, s, r); break;
        case qc_action::integer_ids: s.pedigree_integer_ids = true; break;
        case qc_action::subset_by_file: s.identity_subset_mode = "file"; break;
        case qc_action::log_off:
            s.log_channel = -1;
            s.log_file.clear();
            break;
        case qc_action::no_log_channel: s.log_channel = -1; break;
        case qc_action::status_off:
            s.save_status = false;
            s.status_file.clear();
            break;
    }
}

/// What a row found does to the record: its form's part, then its action.
void apply(const Parser& p, qc_context& s, const qc_option_row& r) {
    switch (r.form) {
        case qc_form::early:
        case qc_form::custom: break;
        case qc_form::flag: s.*r.flag = r.flag_on; break;
        case qc_form::file: take_file(p, s, r); break;
        case qc_form::file_optional: take_optional_file(p, s, r); break;
        case qc_form::name:
            p.need_name(r.missing);
            s.*r.text = p.word();
            if (r.flag) s.*r.flag = true;
            break;
        case qc_form::name_optional: take_optional_name(p, s, r); break;
        case qc_form::whole: take_whole(p, s, r); break;
        case qc_form::integer: take_integer(p, s, r); break;
        case qc_form::real: take_real(p, s, r); break;
        case qc_form::choice: take_choice(p, s, r); break;
        case qc_form::integers: take_integers(p, s, r); break;
        case qc_form::codes: take_codes(p, s, r); break;
    }
    act(p, s, r, r.then);
}

/// The off spelling: the row's off action, or its flag cleared.
void apply_off(const Parser& p, qc_context& s, const qc_option_row& r) {
    if (r.off_then != qc_action::none)
        act(p, s, r, r.off_then);
    else
        s.*r.flag = false;
}

}  // namespace

std::span<const std::string_view> qc_option_names() { return known_names(); }

// ---- sources ---------------------------------------------------------------------------------

ArgValues qc_get_arg(std::string_view option) {
    const int n = params::command_arg_count();
    for (int i = 1; i <= n; ++i) {
        if (text::strip(params::command_arg(i)) != text::strip(option)) continue;
        std::vector<std::string> words;
        for (int j = i + 1; j <= n; ++j) {
            const std::string w = params::command_arg(j);
            if (starts_with_dashes(w)) break;
            words.push_back(w);
        }
        return make_values(std::move(words));
    }
    return {};
}

ArgValues qc_get_arg_synonyms(std::span<const std::string_view> names) {
    for (auto n : names) {
        ArgValues a = qc_get_arg(n);
        if (a.status >= 0) return a;
    }
    return {};
}

ArgValues qc_script_getarg(std::string_view option, int script_channel) {
    if (!io::is_open(script_channel)) return {};
    io::rewind(script_channel);
    std::string line;
    while (detail::read_text_line(script_channel, line)) {
        const auto f = text::split_words(line, " ");
        if (f.empty() || f[0] != text::strip(option)) continue;
        return make_values(std::vector<std::string>(f.begin() + 1, f.end()));
    }
    return {};
}

void qc_echo_option(std::string_view option, i4 n, std::span<const std::string> words, i4 channel) {
    std::string line = "    " + std::string(text::strip(option));
    for (i4 i = 0; i < n && static_cast<std::size_t>(i) < words.size(); ++i)
        line.append(" ").append(text::strip(words[static_cast<std::size_t>(i)]));
    qc_message(line, 1, channel);
}

// ---- the option table ----------------------------------------------------------------------------

void QC_GET_CMDARG_KERNEL(qc_context& s, const ArgLookup& lookup, i4& count) {
    Parser p(lookup);
    for (const qc_option_row& row : detail::kOptionRows) {
        if (row.form == qc_form::early) continue;  // qc_get_cmdarg's own
        if (p.find(row, false)) {
            apply(p, s, row);
            p.echo();
        }
        if (!row.off.empty() && p.find(row, true)) {
            apply_off(p, s, row);
            p.echo();
        }
    }
    count = p.count;
}

// ---- the two sources ----------------------------------------------------------------------------

namespace {

/// The options of the script file named by the command line's --script, the words of the
/// script that name no option warned of.
void parse_script(qc_context& s, const std::string& word) {
    const std::string name = input_name(word);
    if (const std::string_view why = input_refusal(name, " : Script file not found."); !why.empty())
        qc_error_stop("--script " + word + std::string(why));
    io::Unit u = detail::open_input(name);
    if (!u)
        qc_error_stop(qc_with_reason("--script " + word + " : Script file not opened correctly.", qc_failed_open(name)));
    s.script_file = name;
    fio::write(io::STDOUT, "(A,A)", "Options from the script file: ", word);
    const int ch = u.get();
    i4 count = 0;
    QC_GET_CMDARG_KERNEL(s, [ch](std::string_view opt) { return qc_script_getarg(opt, ch); }, count);
    io::rewind(ch);
    std::string line;
    while (detail::read_text_line(ch, line)) {
        const auto f = text::split_words(line, " ");
        if (!f.empty() && starts_with_dashes(f[0]) && !known_option(f[0])) warn_unknown(s, f[0]);
    }
    if (count > 0) {
        fio::write(io::STDOUT, "(A)", "The above options may be overwritten by the command-line options.");
        fio::write(io::STDOUT, "(A)", "");
    }
    u.close();
}

}  // namespace

void qc_get_cmdarg(qc_context& s) {
    using detail::qc_option;
    const auto on_command_line = [](detail::qc_option_key key) { return qc_get_arg(detail::qc_option_name(key)); };
    if (on_command_line(qc_option("--help")).status >= 0) {
        qc_show_help(s, false);
        kx::stop_ok();
    }
    if (on_command_line(qc_option("--long-help")).status >= 0) {
        qc_show_help(s, true);
        kx::stop_ok();
    }
    if (on_command_line(qc_option("--version")).status >= 0) {
        qc_show_version();
        kx::stop_ok();
    }
    const ArgValues script = on_command_line(qc_option("--script"));
    if (script.status == 0 || (script.status > 0 && text::strip(script.words.front()).empty()))
        qc_error_stop("--script : No script file supplied.");
    if (script.status > 0) parse_script(s, script.words.front());
    fio::write(io::STDOUT, "(A)", "Options from the command-line:");
    i4 count = 0;
    QC_GET_CMDARG_KERNEL(s, [](std::string_view opt) { return qc_get_arg(opt); }, count);
    for (int i = 1; i <= params::command_arg_count(); ++i) {
        const std::string w = params::command_arg(i);
        if (starts_with_dashes(w) && !known_option(w)) warn_unknown(s, w);
    }
    if (count == 0) {
        fio::write(io::STDOUT, "(A)", "    No options specified.");
        fio::write(io::STDOUT, "(A)", "");
    }
}

namespace {

std::string trimmed(const std::string& t) { return std::string(text::trim(t)); }

/// A file of the run with the option (or the output's role) that names it.
struct RunFile {
    std::string option, name;
};

/// The inputs of the run.
std::vector<RunFile> run_inputs(const qc_context& s) {
    std::vector<RunFile> v;
    const auto add = [&](bool given, std::string_view option, const std::string& name) {
        if (given && !trimmed(name).empty()) v.push_back({std::string(option), trimmed(name)});
    };
    add(s.marker_file_given, "--snpfile", s.marker_file);
    add(s.xrefid_file_given, "--xrefid", s.xrefid_file);
    add(s.map_file_given, "--mapfile", s.map_file);
    add(s.maf_file_given, "--maffile", s.maf_file);
    add(s.pedigree_file_given, "--pedfile", s.pedigree_file);
    add(s.status_file_given, "--statfile", s.status_input_file);
    add(s.exclude_marker_list_given, "--exclude-marker-list", s.exclude_marker_list_file);
    add(s.exclude_animal_list_given, "--exclude-animal-list", s.exclude_animal_list_file);
    add(s.skip_marker_list_given, "--skip-marker-list", s.skip_marker_list_file);
    add(s.skip_animal_list_given, "--skip-animal-list", s.skip_animal_list_file);
    add(s.check_identity, "--check-identity", s.identity_marker_file);
    add(s.identity_subset_mode == "file", "--subset-file-identity", s.identity_subset_file);
    add(true, "--script", s.script_file);
    return v;
}

/// A name that even an open to write whole writes in place (a device, a pipe or the process's
/// own standard output or error named as that stream): never replaced, so that two outputs may
/// share it (/dev/null, say).
bool shared_in_place(const std::string& name) { return !io::written_whole(io::look_up(name), detail::kWrittenWhole); }

}  // namespace

std::vector<qc_run_output> qc_run_outputs(const qc_context& s) {
    std::vector<qc_run_output> v;
    for (const detail::qc_output_row& r : detail::kOutputRows) {
        std::string name = detail::output_name(s, r.id);
        if (!name.empty() && detail::run_writes(s, r.id))
            v.push_back({std::string(r.role), std::move(name), r.opens});
    }
    return v;
}

void qc_check_output_names(const qc_context& s) {
    const std::vector<qc_run_output> out = qc_run_outputs(s);
    const std::vector<RunFile> in = run_inputs(s);
    // Every input is known before the first output, whenever the run reads it.
    for (const RunFile& i : in) io::note_input(i.name);
    for (const qc_run_output& o : out) {
        const io::Refusal r = io::write_refusal(o.name, o.write());
        if (!r) continue;
        for (const RunFile& i : in)
            if (!r.input.empty() && i.name == r.input)
                qc_error_stop(o.role + " " + o.name + " : Same file as the input of " + i.option + " " + i.name +
                              "; an output must not replace an input.");
        qc_error_stop(o.role + " " + o.name + " : " + r.text + ".");
    }
    for (std::size_t b = 0; b < out.size(); ++b) {
        if (shared_in_place(out[b].name)) continue;
        for (std::size_t a = 0; a < b; ++a)
            if (io::same_file(out[a].name, out[b].name))
                qc_error_stop(out[b].role + " " + out[b].name + " : Same file as the output of " + out[a].role + " " +
                              out[a].name + "; two outputs must not share a file.");
    }
}

void qc_check_cmdarg(qc_context& s) {
    if (!s.pedigree_file_given && !s.marker_file_given) qc_error_stop("No pedigree nor marker files are specified.");
    if (s.status_file_given && !s.marker_file_given) qc_error_stop("No marker files is specified.");
    if (s.n_exclude_chromosomes > 0 && !s.map_file_given && !s.status_file_given)
        qc_error_stop("Map file is not supplied but it is required to exclude the markers on specific chromosomes.");
    if (s.qc_h2gc && !s.pedigree_file_given)
        qc_error_stop("No pedigree files is specified for testing heritability of gene content (h2gc).");
    if (s.identity_subset_mode == "file" && s.identity_random_markers > 0)
        qc_error_stop(
            "The subset of markers should be defined either by file or by random sampling. Must not use both.");
    if (s.save_clean) {
        const std::string suffix = trimmed(s.clean_suffix);
        if (s.marker_file_given) {
            const std::string m = trimmed(s.marker_file);
            if (m.size() > 3 && m.ends_with(".gz"))
                s.clean_marker_file = m.substr(0, m.size() - 3) + suffix + ".gz";
            else
                s.clean_marker_file = m + suffix;
            s.removed_markers_file = m + "_SNPs_removed";
            s.removed_animals_file = m + "_Animals_removed";
        }
        if (s.map_file_given) s.clean_map_file = trimmed(s.map_file) + suffix;
        if (s.xrefid_file_given) s.clean_xrefid_file = trimmed(s.xrefid_file) + suffix;
    }
    qc_check_output_names(s);
    if (s.status_file_given) {
        fio::write(io::STDOUT, "(A)", "NOTE: The option --qcfile is specified. All quality-control will be skipped.");
        fio::write(io::STDOUT, "(A)", "      Just read the QC file and write clean files.");
    }
}

}  // namespace kx::qc
