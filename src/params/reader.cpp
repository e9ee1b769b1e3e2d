// Parameter-file reader.
#include <array>
#include <iostream>

#include "params/cmdargs.hpp"
#include "params/detail/common.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

using detail::ff;
using detail::padded;
using detail::rtrim;

// Parses a parameter file section by section in a fixed order and fills a parameter_data, stopping
// the run with a message at the first thing it cannot accept. Control starts in
// read_parameter_file, which settles the name, opens the file, counts the RANDOM_GROUP lines in a
// first pass and then walks the sections through one Reader, whose current line all the checks
// share. The trait and effect counts come early because they size the tables and decide how many
// words the later lines must hold. The keyword of a random group becomes a numeric code through a
// small lookup table.
int random_type_code(std::string_view word) {
    struct Entry {
        std::string_view text;
        int code;
        bool whole;  // compared with the whole word instead of its first 11 characters
    };
    // The order matters for the two bees entries: they share their first 11 characters, so the
    // whole-word add_an_bees_inb must be tried first, or it would come out as code 11. The -1 of
    // add_an_mf marks a keyword that is recognised but refused by the caller with its own message.
    static constexpr std::array<Entry, 17> table{{
        {"diagonal", 2, false},       {"AR(1)", 16, false},        {"add_animal", 3, false},
        {"add_an_mf", -1, false},     {"add_an_meta", 14, false},  {"add_an_upg", 4, false},
        {"add_an_upgi", 5, false},    {"add_sire", 6, false},      {"par_domin", 7, false},
        {"user_file", 8, false},      {"user_file_i", 9, false},   {"add_an_usym", 10, false},
        {"add_an_bees_inb", 12, true}, {"add_an_bees", 11, false}, {"add_an_auto", 15, false},
        {"add_an_exact", 15, true},   {"add_an_self", 17, false},
    }};
    // Padding both sides to 11 characters makes short keywords match exactly and long ones by
    // their start: add_an_upginb is cut to add_an_upgi and gives 5, while add_an_upg has a blank
    // in place 11 and gives 4.
    const std::string w11 = padded(word, 11);
    for (const auto& en : table) {
        if (en.whole) {
            if (rtrim(word) == en.text) return en.code;
        } else if (w11 == padded(en.text, 11)) {
            return en.code;
        }
    }
    // Zero stands for an unknown word; the caller turns it into a stop that lists the accepted
    // keywords.
    return 0;
}

// Counts the announced groups ahead of the parse, so that read_parameter_file can compare the
// number with what it managed to read. The channel is rewound on both sides of the scan, which
// leaves the caller at the first line.
int count_random_groups(int channel) {
    int count = 0;
    io::rewind(channel);
    std::string line;
    while (io::read_line(channel, line) == io::ReadStatus::Ok) {
        if (line.size() > static_cast<std::size_t>(line_length)) line.resize(line_length);
        // The first free-format item of the line: it ends at a blank or a comma.
        std::size_t i = line.find_first_not_of(' ');
        if (i == std::string::npos) continue;
        std::size_t j = line.find_first_of(" ,", i);
        std::string_view item = std::string_view(line).substr(i, j == std::string::npos ? std::string::npos : j - i);
        // Both tests look only at the start of the item, and groups after the first OPTION line
        // are not counted.
        if (item.substr(0, 6) == "OPTION") break;
        if (item.substr(0, 12) == "RANDOM_GROUP") ++count;
    }
    io::rewind(channel);
    return count;
}

namespace {

// Words on one line of the model sections (of 40 characters each): enough for the longest
// line a valid file holds, a nested covariable of maxcorr traits (positions, levels, type,
// nesting columns).
inline constexpr std::size_t par_line_words = 2 * maxcorr + 2;

// One split line, its words numbered from 1. A negative count means the end of the file and 0 a
// line without words. The view returned by word() points into this buffer, so it must be copied if
// it has to outlive the next read, and k is not checked here.
struct ParLine {
    std::array<i4, par_line_words> ints{};
    std::array<std::string, par_line_words> words;
    int count = 0;
    std::string_view word(int k) const { return words[static_cast<std::size_t>(k - 1)]; }
};

class Reader {
public:
    // A line without words still counts as read, which is what lets an empty line after WEIGHT(S)
    // mean no weights.
    bool read() {
        read_par_line(parfile_unit, l_.ints, l_.words, l_.count);
        return l_.count >= 0;
    }
    // A keyword line; at the end of the file or with another first word: stop with msg.
    void keyword(std::string_view key, std::string_view msg) {
        if (!read() || l_.count < 1 || l_.word(1) != key) kx::stop(ff(msg));
    }
    // The value line of a section; the end of the file reports the missing values.
    void values(std::string_view section) {
        if (!read())
            kx::stop(ff("ERROR: end of the parameter file: the values of section ", section, " are missing"));
    }
    // Word k of the current line as an integer; a word that is not one stops the run.
    i4 number(int k, std::string_view section) const {
        // The words array is longer than the line, so a position past count is parsed as empty
        // text instead of whatever the array holds there.
        std::string_view w = k <= l_.count ? l_.word(k) : std::string_view{};
        auto v = detail::strict_int(w);
        if (!v)
            kx::stop(ff("ERROR: a whole number is expected in section ", section, ", found \"", std::string(w),
                        "\""));
        return *v;
    }
    std::vector<i4> numbers(std::string_view section) const {
        std::vector<i4> v;
        for (int k = 1; k <= l_.count; ++k) v.push_back(number(k, section));
        return v;
    }
    const ParLine& line() const { return l_; }

private:
    ParLine l_;
};

// Needs ntrait and neff to be set and range-checked, since they size everything here. The defaults
// carry meaning: ncorr 0 says that an effect starts no random group, and weight position 0 says
// that no weight is used.
void allocate(parameter_data& pd) {
    const i4 nt = pd.ntrait, ne = pd.neff;
    pd.obs_pos.resize(nt, 0);
    pd.weight_pos.resize(nt, 0);
    pd.trait_weight_pos.reset();
    pd.eff_pos.resize(ne, nt, 0);
    pd.nlevels.resize(ne, 0);
    pd.eff_type.resize(ne, 0);
    pd.nested_pos.resize(ne, nt, 0);
    pd.rand_type.resize(ne, 1);
    pd.ncorr.resize(ne, 0);
    pd.rand_file.resize(ne, std::string());
    pd.extra_name.resize(ne, std::string());
    pd.effect_tag.resize(ne, std::string("matrix"));
    pd.r_matrix.resize(nt, nt, 0.0);
    pd.extra_matrix.resize(nt, nt, 0.0);
    pd.g_blocks.assign(static_cast<std::size_t>(ne), Mat<r8>());
    pd.allocated = true;
}

// Takes the name from the argument, else from the first command-line word, else from standard
// input. A first word that begins with -- or is longer than 250 characters is not taken as a name
// and leads to the prompt.
std::string parameter_file_name(std::optional<std::string> name) {
    if (name) return std::string(detail::head(*name, 250));
    if (command_arg_count() >= 1) {
        std::string a = command_arg(1);
        if (a.size() <= 250 && a.rfind("--", 0) != 0) return a;
    }
    fio::write_na(io::STDOUT, "(A)", " name of parameter file?");
    std::string answer;
    if (!std::getline(std::cin, answer)) kx::stop(ff("ERROR: no name of a parameter file was given"));
    return std::string(detail::head(answer, 250));
}

}  // namespace

void read_parameter_file(parameter_data& pd, std::optional<std::string> name, int verbosity) {
    pd.parfile = std::string(detail::trim(parameter_file_name(std::move(name))));
    if (verbosity > 0) {
        fio::print();
        fio::print(pd.parfile);
    }
    if (!io::exists(pd.parfile)) kx::stop(ff("There is no such parameter file.", "\"" + pd.parfile + "\""));
    {
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        io::open(parfile_unit, pd.parfile, o);
    }
    check_text_format(parfile_unit);
    const int groups_expected = count_random_groups(parfile_unit);

    Reader rd;
    // A reference to the reader's own buffer: each call on rd that reads changes what l shows, so
    // values must be taken out before the next one.
    const ParLine& l = rd.line();
    // Tested apart from the keyword so that an empty file and a wrong first section get different
    // messages.
    if (!rd.read()) kx::stop(ff("INPUT FILE EMPTY"));
    if (l.count < 1 || l.word(1) != "DATAFILE") kx::stop(ff("DATAFILE not found"));
    rd.values("DATAFILE");
    pd.datafile = std::string(rtrim(l.count >= 1 ? l.word(1) : std::string_view{}));
    if (!io::exists(pd.datafile)) kx::stop(ff("There is no such data file: ", pd.datafile));
    // An input of the model, whether this program of the family reads it or not: no output
    // of the run may replace it through another name.
    io::note_input(pd.datafile);

    rd.keyword("NUMBER_OF_TRAITS", "NUMBER_OF_TRAITS not found");
    rd.values("NUMBER_OF_TRAITS");
    pd.ntrait = rd.number(1, "NUMBER_OF_TRAITS");
    // The upper bound is maxcorr, but the message spells it as 70; the two have to change
    // together.
    if (pd.ntrait < 1 || pd.ntrait > maxcorr)
        kx::stop(ff("ERROR: NUMBER_OF_TRAITS must lie between 1 and 70, found ", pd.ntrait));
    rd.keyword("NUMBER_OF_EFFECTS", "NUMBER_OF_EFFECTS not found");
    rd.values("NUMBER_OF_EFFECTS");
    pd.neff = rd.number(1, "NUMBER_OF_EFFECTS");
    if (pd.neff < 1) kx::stop(ff("ERROR: NUMBER_OF_EFFECTS must be at least 1, found ", pd.neff));
    // Every effect has a line of at least nt + 2 words: more effects than the file can hold
    // are refused before the per-effect tables are allocated.
    if (const i8 bytes = io::file_size(pd.parfile); bytes >= 0 && pd.neff > bytes / (2 * (pd.ntrait + 2)))
        kx::stop(ff("ERROR: NUMBER_OF_EFFECTS is ", pd.neff, ", more effect lines than the parameter file ",
                    pd.parfile, " can hold"));
    const i4 nt = pd.ntrait, ne = pd.neff;

    // Runs only after the counts passed their limits. The file-size limit takes two bytes for a
    // word and its separator: with one trait a line needs 3 words or 6 bytes, so a file of 600
    // bytes allows at most 100 effects.
    allocate(pd);

    rd.keyword("OBSERVATION(S)", " OBSERVATION(S) not found");
    rd.values("OBSERVATION(S)");
    if (l.count != nt) kx::stop(ff(nt, " numbers expected after OBSERVATION(S)"));
    for (i4 t = 1; t <= nt; ++t) pd.obs_pos(t) = rd.number(t, "OBSERVATION(S)");

    rd.keyword("WEIGHT(S)", " WEIGHT(S) not found");
    rd.values("WEIGHT(S)");
    if (l.count == 0) {
        pd.weight_pos.fill(0);
    } else if (l.count == 1) {
        // With one trait this branch also serves the case of one number per trait.
        pd.weight_pos.fill(rd.number(1, "WEIGHT(S)"));
    } else if (l.count == nt) {
        for (i4 t = 1; t <= nt; ++t) pd.weight_pos(t) = rd.number(t, "WEIGHT(S)");
    } else {
        kx::stop_lines({ff("Values for WEIGHT can be 'empty line' (no weight), a single number (same weight for "
                           "all lines)"),
                        ff("or 'ntrait' numbers (different weights for each trait)")});
    }

    rd.keyword("EFFECTS:", " EFFECTS: not found");
    for (i4 e = 1; e <= ne; ++e) {
        rd.values("EFFECTS:");
        const int n = l.count;
        // With two traits a line has 4 words (two positions, levels, type) or 6, the last two
        // being the nesting columns.
        if (n != nt + 2 && n != 2 * nt + 2) kx::stop(ff("too few or too many numbers for effect ", e, ". Was ", n));
        for (i4 t = 1; t <= nt; ++t) pd.eff_pos(e, t) = rd.number(t, "EFFECTS:");
        pd.nlevels(e) = rd.number(nt + 1, "EFFECTS:");
        const std::string_view type = l.word(nt + 2);
        // Three letters decide the type, so cross and cov are accepted as well as longer
        // spellings.
        const std::string_view t3 = detail::head(type, 3);
        if (t3 == "cro") {
            pd.eff_type(e) = 0;
        } else if (t3 == "cov") {
            pd.eff_type(e) = 1;
            // The nesting columns follow the type word: with two traits they are words 5 and 6.
            // Without them nested_pos keeps the 0 from allocate.
            if (n == 2 * nt + 2)
                for (i4 t = 1; t <= nt; ++t) pd.nested_pos(e, t) = rd.number(nt + 2 + t, "EFFECTS:");
        } else {
            kx::stop(ff("Unknown type of effect: ", padded(type, 40)));
        }
    }

    rd.keyword("RANDOM_RESIDUAL", " RANDOM_RESIDUAL not found");
    {
        std::vector<r8> v(static_cast<std::size_t>(nt) * static_cast<std::size_t>(nt));
        if (fio::read_list(parfile_unit, v) != io::ReadStatus::Ok) kx::stop(ff("error reading RANDOM_RESIDUAL variances"));
        std::size_t k = 0;
        // The first index runs fastest: with two traits the second number goes to row 2, column 1.
        // The summary demands a symmetric matrix, so a valid file gives the same result in either
        // order.
        for (i4 j = 1; j <= nt; ++j)
            for (i4 i = 1; i <= nt; ++i) pd.r_matrix(i, j) = v[k++];
    }

    int groups_read = 0;
    Vec<i4> in_group(ne, 0);  // first effect of the group that covers each effect
    // The first line that does not start a group ends the loop, whether it is an option, the end
    // of the file or a leftover number; the count comparison below tells a proper end from an
    // early one.
    for (;;) {
        if (!rd.read() || l.count < 1 || l.word(1) != "RANDOM_GROUP") break;
        ++groups_read;
        rd.values("RANDOM_GROUP");
        const int s = l.count;
        if (s < 1 || s > ne) kx::stop(ff("line after RANDOM_GROUP has too few or too many numbers"));
        const std::vector<i4> eff = rd.numbers("RANDOM_GROUP");
        const i4 e = eff.front();
        if (e < 1 || eff.back() > ne) kx::stop(ff("number ", eff, " after RANDOM_GROUP out of range"));
        // Together with the range test on the first and last number this proves that every effect
        // of the group lies in 1..ne, so the in_group accesses below stay in bounds.
        for (int k = 0; k < s; ++k)
            if (eff[static_cast<std::size_t>(k)] != e + k) kx::stop(ff(" correlated effects:", eff, " should be consecutive"));
        for (int k = 0; k < s; ++k)
            if (in_group(e + k) != 0)
                kx::stop(ff("ERROR: random effect ", e + k, " of RANDOM_GROUP", eff,
                            " is already in the random group of effect ", in_group(e + k)));
        for (int k = 0; k < s; ++k) in_group(e + k) = e;
        // Only the first effect of a group carries the size: for the group 3 4, ncorr(3) becomes 2
        // and ncorr(4) stays 0. The summary relies on this to print each group once.
        pd.ncorr(e) = s;

        rd.keyword("RANDOM_TYPE", " RANDOM_TYPE not found");
        rd.values("RANDOM_TYPE");
        const std::string type_word(l.count >= 1 ? l.word(1) : std::string_view{});
        const int code = random_type_code(type_word);
        if (code == -1) kx::stop_lines({ff("add_an_mf is not well implemented"), ff("use add_an_meta instead")});
        if (code == 0)
            kx::stop_lines({ff("unknown RANDOM-TYPE: ", padded(type_word, 40)),
                            ff(" Should be diagonal, AR(1), add_animal, add_sire", " add_an_upg, add_an_upginb, add_an_usym, "),
                            ff(" add_an_metafounders, add_an_bees, add_an_bees_inb,"), ff(" add_an_auto, add_an_exact,"),
                            ff(" user_file, user_file_inv, or par_domin")});
        pd.rand_type(e) = code;

        if (!rd.read() || l.count < 1 || l.word(1) != "FILE") kx::stop(ff(" FILE for random effect ", e, " not found"));
        rd.values("FILE");
        pd.rand_file(e) = std::string(rtrim(l.count >= 1 ? l.word(1) : std::string_view{}));
        // Every type except diagonal needs an existing file, AR(1) included. It is left open on a
        // unit derived from the group's first effect, and since groups cannot overlap, no two
        // share a unit.
        if (code != 2) {
            if (!io::exists(pd.rand_file(e)))
                kx::stop_lines({" Error in the FILE statement:", "",
                                " There is no such pedigree/user-supplied file: " + pd.rand_file(e)});
            io::OpenOpts o;
            o.status = io::Status::Old;
            o.action = io::Action::Read;
            io::open(group_file_unit_base + e, pd.rand_file(e), o);
        }

        rd.keyword("(CO)VARIANCES", " (CO)VARIANCES not found");
        // The block covers all traits of all effects in the group: 3 traits and 2 correlated
        // effects give a 6 by 6 matrix, hence 36 numbers.
        const i4 w = nt * s;
        if (w > maxcorr) kx::stop(ff("maxcorr should be increased to at least ", w));
        std::vector<r8> v(static_cast<std::size_t>(w) * static_cast<std::size_t>(w));
        if (fio::read_list(parfile_unit, v) != io::ReadStatus::Ok) kx::stop(ff("error reading variances for effect ", e));
        std::size_t k = 0;
        for (i4 j = 1; j <= w; ++j)
            for (i4 i = 1; i <= w; ++i) pd.g(e, i, j) = v[k++];
    }

    // Catches a matrix larger than its group calls for. If one effect and one trait are followed
    // by a 2 by 2 matrix, a number is left over where RANDOM_GROUP is expected, the loop ends
    // there, and any later group is missing from groups_read.
    if (groups_read != groups_expected)
        kx::stop_lines({"ERROR: The program could not read all RANDOM_GROUP in the parameter file - ",
                        "       just read the first " + std::to_string(groups_read) + " random effect(s) only.",
                        "       There may be a mismatch between the number of effects in a RANDOM_GROUP",
                        "       and the order of (CO)VARIANCES. Please make sure that all the correlated",
                        "       effects are specified in each RANDOM_GROUP."});
}

// Fills the shared object returned by model() instead of one passed by the caller.
void read_parameter_file(std::optional<std::string> name, int verbosity) {
    read_parameter_file(model(), std::move(name), verbosity);
}

}  // namespace kx::params
