// Command line: argument list and long-option registry.
#include "params/cmdargs.hpp"

#include "params/detail/common.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/platform.hpp"
#include "util/stop.hpp"

namespace kx::params {

using detail::ff;
using detail::ltrim;
using detail::rtrim;

namespace {
// Registered names and command arguments both go through this cut before check_command_args
// compares them, so an overlong option still matches its registered form.
constexpr std::size_t arg_len = 250;
std::string arg250(std::string_view a) { return std::string(detail::head(a, arg_len)); }
}  // namespace

command_args_state& command_args() {
    static command_args_state s;
    return s;
}

// The texts follow a program name in slot 0, so args[0] becomes argument 1. The closing null
// pointer mirrors the argv of a C main and is left out of the count passed on.
void set_command_args(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string program = "kalderix";  // set_args copies the texts
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    platform::set_args(static_cast<int>(args.size()) + 1, argv.data());
}

int command_arg_count() { return platform::arg_count(); }

// Position 0 is refused, so the program name never passes for an argument.
std::string command_arg(int n) { return n >= 1 ? platform::arg(n) : std::string(); }

// Name and doc are pushed together, which lets one index address both lists; show_doc relies on
// that.
void register_arg(std::string_view name, std::string_view doc, command_args_state& s) {
    s.arg_names.push_back(std::string(rtrim(arg250(name))));
    s.arg_docs.push_back(std::string(rtrim(arg250(doc))));
}

int find_command_arg(std::string_view text) {
    const int n = command_arg_count();
    for (int i = 1; i <= n; ++i)
        if (rtrim(arg250(command_arg(i))) == rtrim(text)) return i;
    return 0;
}

// The argument after the option is taken as it stands, even when it begins with "--". If the
// option is absent, *value keeps its old content.
void get_arg_value(std::string_view option, bool& found, std::string* value) {
    found = false;
    const int p = find_command_arg(option);
    if (p == 0) return;
    found = true;
    if (value) *value = p < command_arg_count() ? std::string(rtrim(arg250(command_arg(p + 1)))) : std::string();
}

int get_arg_values(std::string_view option, std::span<i4> ints, std::span<std::string> words, std::size_t word_len) {
    for (auto& w : words) w.clear();
    for (auto& v : ints) v = 0;
    const int n = command_arg_count();
    const std::string_view opt = rtrim(ltrim(option));
    int p = 0;
    for (int i = 1; i <= n && p == 0; ++i)
        if (rtrim(ltrim(arg250(command_arg(i)))) == opt) p = i;
    if (p == 0) return -1;
    int count = 0;
    for (int i = p + 1; i <= n; ++i) {
        const std::string a(rtrim(ltrim(arg250(command_arg(i)))));
        // It takes two dashes to end the list, so -5 is kept as a value: "--x 3 -5 --y" gives 2
        // for --x. An option without values gives 0, not the -1 of an absent one.
        if (a.rfind("--", 0) == 0) break;
        ++count;
        const auto k = static_cast<std::size_t>(count - 1);
        std::string text = a;
        if (k < words.size()) {
            words[k] = std::string(rtrim(detail::head(a, word_len)));
            // The integer below is then read from the word as cut to word_len, not from the full
            // argument.
            text = words[k];
        }
        if (k < ints.size()) {
            // A free-format integer: the first item (ended by a blank or comma); anything
            // that is not an integer gives 0.
            std::string_view t = ltrim(text);
            t = t.substr(0, std::min(t.find_first_of(" ,"), t.size()));
            ints[k] = detail::list_int(t).value_or(0);
        }
    }
    return count;
}

void check_command_args(const command_args_state& s) {
    for (int i = 1; i <= command_arg_count(); ++i) {
        const std::string a(rtrim(ltrim(arg250(command_arg(i)))));
        if (a.empty() || a[0] != '-') continue;
        bool ok = false;
        for (const auto& nm : s.arg_names)
            if (rtrim(nm) == a) { ok = true; break; }
        if (!ok) kx::stop(ff("Command argument NOT valid: " + a));
    }
}

// A doc text holds two group marks, an optional value pattern up to the first colon, then the
// description. "ab<n>:text" has c = 6, pattern "<n>" and description "text"; without a colon the
// whole text is the description. An index outside the registry makes at() throw.
void show_doc(int index, char group, int width, bool long_help, const command_args_state& s) {
    const std::string& d = s.arg_docs.at(static_cast<std::size_t>(index - 1));
    const std::string& nm = s.arg_names.at(static_cast<std::size_t>(index - 1));
    const char g1 = d.size() >= 1 ? d[0] : ' ';
    const char g2 = d.size() >= 2 ? d[1] : ' ';
    if (!(g1 == group || (long_help && g2 == group))) return;
    const std::string_view dd = rtrim(d);
    const std::size_t colon = dd.find(':');
    const std::size_t c = colon == std::string_view::npos ? 0 : colon + 1;  // 1-based, 0 = none
    std::string pattern;
    if (c > 3) pattern = std::string(rtrim(dd.substr(2, c - 3)));
    const std::string head = std::string(rtrim(nm)) + " " + pattern;
    int pad = width - static_cast<int>(rtrim(head).size());
    // Without a pattern, head still ends in the blank that rtrim left out of the size. With width
    // 20 and a 6-character name, 7 + 13 characters are printed, so the description starts in the
    // same column as after a pattern.
    if (c <= 3) pad -= 1;
    if (pad < 1) kx::stop(ff("ERROR: show_doc() too small buffer; increase w."));
    const std::string desc = c == 0 ? std::string(dd) : std::string(dd.substr(c));
    fio::write(io::STDOUT, "(TR8,A,A,A)", head, std::string(static_cast<std::size_t>(pad), ' '), desc);
}

void echo_option_values(std::string_view option, int count, std::span<const std::string> words, int channel) {
    const int unit = channel == 0 ? io::STDOUT : channel;
    fio::write_na(unit, "(A,A)", "    ", std::string(rtrim(ltrim(option))));
    // count may exceed the stored words, as get_arg_values also counts values it could not store,
    // hence the second bound.
    if (!words.empty())
        for (int i = 0; i < count && i < static_cast<int>(words.size()); ++i)
            fio::write_na(unit, "(A,A)", " ", std::string(rtrim(ltrim(words[static_cast<std::size_t>(i)]))));
    fio::write(unit, "(A)", "");
}

}  // namespace kx::params
