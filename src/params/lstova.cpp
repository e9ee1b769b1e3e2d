// Renumbering side files: field file, table file and renumbered pedigrees.
#include "params/lstova.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "params/detail/common.hpp"
#include "params/fileutil.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

using detail::ff;
using detail::rtrim;

namespace {

// Gives renumbered codes their original IDs back, using side files that read_original_ids reads in
// turn. The field file fills one entry per data-file column, so an entry's place in the vector is
// the column number less one. The table file and the pedigree files then fill the ID tables inside
// those entries, keyed by the renumbered code. get_original_id turns effect, trait and level into
// a column and leaves the look-up to get_original_id_by_field. Side files that do not fit together
// stop the run with a message, while a code missing from its table gives NA with found false.
constexpr int out = io::STDOUT;

// Opens an existing file for reading on a system-picked channel; NO_UNIT on failure (its
// reason: io::open_failure_reason).
int open_read(std::string_view file) {
    // open_new reports through this variable because iostat points at it. A nonzero value becomes
    // NO_UNIT, which each caller turns into a message of its own.
    int st = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.iostat = &st;
    const int u = io::open_new(std::string(file), o);
    return st == 0 ? u : io::NO_UNIT;
}

// The first eight free-format items of a field-file line (cut to 128 characters).
bool field_words(const std::string& line, std::array<std::string, 8>& w) {
    // All eight items must lie within the first 512 characters; when the list cannot be filled
    // from them, the callers stop the run.
    const std::string l(detail::head(line, 512));
    // The names are references into w, so the list read fills the array directly.
    auto& [a, b, c, d, e, f, g, h] = w;
    if (fio::read_list_str(l, a, b, c, d, e, f, g, h) != io::ReadStatus::Ok) return false;
    for (auto& x : w) x = std::string(detail::head(x, 128));
    return true;
}

// Sets a field's id table up afresh for n codes.
void setup_id_table(db_hash& t, i8 n, int id_len) {
    dbh::init_db(t);
    dbh::add_fields(t, "ren", "int");
    dbh::add_fields(t, "orig", "char", id_len);
    dbh::add_fields(t, "sol", "real");
    dbh::set_index(t, "ren");
    // Leaves room so that n codes fill about 70 percent of the table, with 1000 places at least:
    // 1400 codes give 2000 + 1 = 2001 places, while 100 codes would give 143 and get 1000.
    const i8 size = std::max<i8>(1000, static_cast<i8>(std::trunc(static_cast<double>(n) / 0.7)) + 1);
    dbh::align_db(t, static_cast<i4>(size));
}

// ren is the field the table is indexed on, so the code stored here is what find_key_int later
// searches for; sol starts at 0.
void store_id(db_hash& t, i4 code, std::string_view id) {
    dbh::insert_el_int(t, "ren", code);
    dbh::insert_el_char(t, "orig", rtrim(id));
    dbh::insert_el_real(t, "sol", 0.0f);
}

std::string where(std::string_view file, int line) {
    return " (file " + std::string(file) + ", line " + std::to_string(line) + ")";
}

// An original ID read from line `line` of `file`, for a table whose ID field holds id_len
// characters: a longer ID stops the run rather than being cut (cut IDs could coincide).
std::string_view checked_id(std::string_view id, int id_len, std::string_view file, int line) {
    // Trailing blanks go first, so they do not count towards the length. With id_len 40, an ID of
    // 40 characters is taken and one of 41 stops the run.
    id = rtrim(id);
    if (id.size() > static_cast<std::size_t>(id_len))
        kx::stop("original ID of " + std::to_string(id.size()) + " characters, longer than the " +
                 std::to_string(id_len) + " an ID may have" + where(file, line));
    return id;
}

}  // namespace

[[noreturn]] void stop_with_message(std::string_view text) { kx::stop(text); }

// Gives 0 also for a file that cannot be opened, as count_file_records does; where the difference
// matters, use try_count_file_records.
int count_file_lines(std::string_view file) { return count_file_records(file); }

// First of two passes over the field file: the count sizes the vector that read_field_file fills.
// Each line is parsed here too, so one without eight readable items stops the run before anything
// is stored.
int count_field_file(std::string_view file) {
    const int u = open_read(file);
    if (u == io::NO_UNIT) io::stop_not_opened("No field file found: " + std::string(rtrim(file)), file);
    std::string line;
    // The first line is passed over whatever it holds and is not counted; a file without even that
    // line is refused.
    if (io::read_line(u, line) != io::ReadStatus::Ok) kx::stop("Invalid field file");
    int count = 0;
    std::array<std::string, 8> w;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        if (!field_words(line, w)) kx::stop("Invalid field file");
        ++count;
    }
    io::close(u);
    return count;
}

// fields must already have an entry for each line after the first, since the vector is filled but
// not enlarged. A listing is written only when listing_channel is not 0.
void read_field_file(std::string_view file, std::vector<lstova_field>& fields, int listing_channel) {
    const int u = open_read(file);
    if (u == io::NO_UNIT) io::stop_not_opened("No field file found: " + std::string(rtrim(file)), file);
    std::string line;
    if (io::read_line(u, line) != io::ReadStatus::Ok) kx::stop("Invalid field file");
    if (listing_channel != 0)
        fio::write(listing_channel, "(A5,1X,A12,1X,3A10,1X,2A10,1X,A)", "field", "    variable", "origfield",
                   "     group", "    column", "random    ", "effect    ", "file");
    std::array<std::string, 8> w;
    std::size_t k = 0;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        ++k;
        if (!field_words(line, w)) kx::stop("Invalid field file");
        // Keeps the index below inside the vector. When the file has fewer lines than there are
        // entries, the remaining entries keep what they had.
        if (k > fields.size()) kx::stop("Field file too big");
        lstova_field& f = fields[k - 1];
        // Only the first letter counts, in either case, and m and c share type 2. An empty word is
        // taken as a blank and so ends in the default stop.
        switch (w[1].empty() ? ' ' : w[1][0]) {
            case 't': case 'T': f.variable_type = 3; break;
            case 'r': case 'R': f.variable_type = 1; break;
            case 'm': case 'M': case 'c': case 'C': f.variable_type = 2; break;
            case 'p': case 'P': f.variable_type = 4; break;
            case 'w': case 'W': f.variable_type = 5; break;
            default: kx::stop("Unknown variable type");
        }
        const auto of = detail::list_int(w[2]);
        if (!of) kx::stop("Invalid original field");
        f.origfield = *of;
        // Nine characters hold at most 999999999, which fits an i4. A longer word is cut, not
        // refused; the same goes for the column below.
        const auto g = detail::list_int(detail::head(w[3], 9));
        if (!g) kx::stop("Invalid group field");
        f.group = *g;
        const auto c = detail::list_int(detail::head(w[4], 9));
        if (!c) kx::stop("Invalid column field");
        f.column = *c;
        switch (w[5].empty() ? ' ' : w[5][0]) {
            case '*': f.random_type = 0; break;
            case 'd': case 'D': f.random_type = 1; break;
            case 's': case 'S': f.random_type = 2; break;
            case 'a': case 'A': f.random_type = 3; break;
            case 'i': case 'I': f.random_type = 4; break;
            default: kx::stop("Unknown random type");
        }
        // Two letters are needed because both names begin with c: "cross" gives 1 and "cov" gives
        // 2. Unlike the types above, capitals are not accepted.
        const std::string_view et = detail::head(w[6], 2);
        if (et == "cr")
            f.effect_type = 1;
        else if (et == "co")
            f.effect_type = 2;
        else
            kx::stop("Unknown effect type");
        // A star leaves file as it was, which is empty in a fresh entry; read_lstova_pedigree_len
        // passes over such fields.
        if (w[7].empty() || w[7][0] != '*') f.file = std::string(rtrim(w[7]));
        if (listing_channel != 0)
            fio::write(listing_channel, "(I5,1X,A12,1X,3I10,1X,2A10,1X,A)", static_cast<i4>(k), w[1], f.origfield,
                       f.group, f.column, w[5], w[6], w[7]);
    }
    io::close(u);
}

namespace {
// The field of data-file column col of effect e; a column without a field stops.
const lstova_field& field_of_column(const std::vector<lstova_field>& fields, i8 col, int e) {
    // Columns count from 1, so column 1 is fields[0]. The range is tested before the index is
    // used; e serves only for the message.
    if (col < 1 || col > static_cast<i8>(fields.size()))
        kx::stop(ff("ERROR: data-file column ", static_cast<i4>(col), " of effect ", e,
                    " has no line in the field file (", static_cast<i4>(fields.size()), " lines)"));
    return fields[static_cast<std::size_t>(col - 1)];
}
}  // namespace

// Compares the effects of the parameter file with the field entries without changing either.
// read_original_ids calls it before the table and pedigree files, so a mismatch stops the run
// before they are read.
void check_fields_vs_parfile(const std::vector<lstova_field>& fields, const parameter_data& pd) {
    const i4 nt = pd.ntrait;
    for (i4 e = 1; e <= pd.neff; ++e) {
        std::vector<i4> cols;
        // The largest position over the traits stands for the effect. A trait with position 0
        // drops out, so positions 0, 4, 4 give column 4. cols is kept only for the message.
        i4 col = 0;
        for (i4 t = 1; t <= nt; ++t) {
            cols.push_back(pd.eff_pos(e, t));
            col = std::max(col, pd.eff_pos(e, t));
        }
        if (col <= 0) kx::stop(ff("Error getting column number for random effect", cols));
        const i4 code = pd.rand_type(e);
        switch (code) {
            // For these two codes neither the column nor the file name is compared with the field
            // file.
            case 1: case 2: break;
            case 3: case 4: case 5: case 6: case 11: case 12: case 13: case 14: case 15: case 17: {
                // Effect types other than 0 and 1 are looked up by their nested column, so the
                // search for the largest position is repeated on nested_pos.
                if (pd.eff_type(e) != 0 && pd.eff_type(e) != 1) {
                    col = 0;
                    for (i4 t = 1; t <= nt; ++t) col = std::max(col, pd.nested_pos(e, t));
                    if (col < 1) kx::stop(ff("unknown"));
                }
                const lstova_field& f = field_of_column(fields, col, e);
                const std::string_view rf = rtrim(pd.rand_file(e));
                // The names are compared only when both sides give one; an empty name or the word
                // FILE in the parameter file counts as none.
                if (!rf.empty() && rf != "FILE" && !rtrim(f.file).empty() && rtrim(f.file) != rf)
                    kx::stop_lines({ff(" Pedigree file not match between parameter file and lstova.fields "),
                                    ff("    " + std::string(rtrim(f.file)) + " " + std::string(rf))});
                break;
            }
            default: kx::stop(ff("unimplemented random type", code, "for effect:", e));
        }
    }
}

// Reads blocks until the end of the file, each made of a header, one line that is passed over and
// one line per level. A block fills the ID table of the field with the same group and column.
void read_table_file(std::string_view file, std::vector<lstova_field>& fields, int id_len) {
    const int u = open_read(file);
    if (u == io::NO_UNIT) io::stop_not_opened("no table file: " + std::string(rtrim(file)), file);
    const std::string name(file);
    int lineno = 0;
    std::string line;
    for (;;) {
        // The header: twelve free-format words, which may run over several lines.
        std::string text;
        std::array<std::string, 12> h;
        bool eof = false;
        // Lines are collected and the whole text is parsed again after each one until twelve words
        // come out; a status other than Ok or Error means that more lines are needed. Blank lines
        // before a header are skipped but still counted in lineno.
        for (;;) {
            if (io::read_line(u, line) != io::ReadStatus::Ok) { eof = true; break; }
            ++lineno;
            if (text.empty() && detail::trim(line).empty()) continue;
            text += (text.empty() ? "" : "\n") + line;
            auto& [a, b, c, d, e, f, g, hh, i, j, k, l] = h;
            const auto st = fio::read_list_str(text, a, b, c, d, e, f, g, hh, i, j, k, l);
            if (st == io::ReadStatus::Ok) break;
            if (st == io::ReadStatus::Error) kx::stop("invalid table file");
        }
        if (eof) {
            // The end of the file is normal between two blocks. With part of a header already
            // collected, the last block is incomplete and the run stops.
            if (!detail::trim(text).empty()) kx::stop("invalid table file" + where(name, lineno));
            break;
        }
        for (auto& x : h) x = std::string(detail::head(x, 16));
        // The words are used by position: 0 and 1 must be these labels, 2 is the group, 5 the
        // column and 7 the number of levels. Word 11 must read as an integer but is not kept.
        if (h[0] != "Effect" || h[1] != "group") kx::stop("invalid table file");
        const auto group = detail::list_int(h[2]);
        if (!group) kx::stop("invalid group number");
        const auto column = detail::list_int(h[5]);
        if (!column) kx::stop("invalid column number");
        const auto levels = detail::list_int(h[7]);
        if (!levels) kx::stop("invalid level number");
        if (!detail::list_int(h[11])) kx::stop("invalid effect number");
        // The content of this line is not used. If the file ends here, a block that declares
        // levels stops in the loop below as too short.
        if (io::read_line(u, line) == io::ReadStatus::Ok) ++lineno;  // the line after the header

        // Group and column must both agree; the first field that fits is taken.
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const lstova_field& f) { return f.group == *group && f.column == *column; });
        if (it == fields.end()) kx::stop("table not conformable to the field-list");
        db_hash& t = it->id_table;
        // Each level takes a line of at least six bytes ("x 0 1" and its end): a header that
        // declares more levels than the file can hold is refused before anything is allocated.
        if (*levels < 0 || *levels > io::file_size(name) / 6)
            kx::stop("table file declares " + std::to_string(*levels) + " levels, more than it holds" +
                     where(name, lineno));
        setup_id_table(t, *levels, id_len);
        // Codes must run 1, 2, 3 and so on without gaps, so the code read is compared with the
        // counter before it is stored. The number between the ID and the code is read but not
        // used.
        for (i4 level = 1; level <= *levels; ++level) {
            std::string id;
            long long unused = 0, code = 0;
            // lineno still stands at the last line read, hence the + 1 in the message for the line
            // that is missing or unreadable.
            if (io::read_line(u, line) != io::ReadStatus::Ok ||
                fio::read_list_str(line, id, unused, code) != io::ReadStatus::Ok)
                kx::stop("table file too short" + where(name, lineno + 1));
            ++lineno;
            if (code != level) kx::stop("table not sorted" + where(name, lineno));
            store_id(t, level, checked_id(id, id_len, name, lineno));
        }
        if (!dbh::move_rec(t, "first")) kx::stop("internal error 1");
    }
    io::close(u);
}

// Handles each field that names a pedigree file. Animals are stored as they are read. Which parent
// codes lie above the largest animal code is known only after the last line, so parents are
// collected first and entered afterwards.
void read_lstova_pedigree_len(std::vector<lstova_field>& fields, int id_len) {
    for (lstova_field& f : fields) {
        const std::string name(rtrim(f.file));
        if (name.empty()) continue;
        if (!io::exists(name)) kx::stop("pedigree file not found: " + name);
        // A file that cannot be opened is not taken for an empty one.
        const std::optional<int> lines = try_count_file_records(name);
        if (!lines) io::stop_not_opened("pedigree file open error: " + name, name);
        if (*lines == 0) kx::stop("empty pedigree: " + name);
        // Starts the table afresh, so for a field that also had a block in the table file the
        // pedigree IDs take its place. The line count serves as the number of codes.
        setup_id_table(f.id_table, *lines, id_len);
        const int u = open_read(name);
        if (u == io::NO_UNIT) io::stop_not_opened("pedigree file open error: " + name, name);
        i4 amax = 0;
        std::vector<i4> parents;  // parent codes as they occur (sorted and made unique below)
        std::string line;
        int lineno = 0;
        while (io::read_line(u, line) == io::ReadStatus::Ok) {
            ++lineno;
            if (detail::trim(line).empty()) continue;
            // Nine integers come before the original ID, and only the first three, animal, sire
            // and dam, are used further.
            std::array<int, 9> v{};
            std::string id;
            auto& [animal, sire, dam, x4, x5, x6, x7, x8, x9] = v;
            if (fio::read_list_str(line, animal, sire, dam, x4, x5, x6, x7, x8, x9, id) != io::ReadStatus::Ok)
                kx::stop(ff("ERROR: pedigree file ", name, ", line ", lineno,
                            ": nine integers and the original ID expected"));
            if (animal < 1)
                kx::stop(ff("ERROR: pedigree file ", name, ", line ", lineno, ": animal ", animal,
                            " is not a renumbered ID (1 or more)"));
            store_id(f.id_table, animal, checked_id(id, id_len, name, lineno));
            amax = std::max(amax, animal);
            parents.push_back(sire);
            parents.push_back(dam);
        }
        io::close(u);
        // Unknown parent groups: the parent codes above the largest animal code that
        // occur (codes in between that no record names get no entry), in increasing order.
        std::erase_if(parents, [amax](i4 c) { return c <= amax; });
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        // The number is the distance from amax, padded to four digits: 101 and 103 above an amax
        // of 100 become UPG@0001 and UPG@0003, so a gap in the codes stays visible.
        for (i4 c : parents) store_id(f.id_table, c, "UPG@" + fio::format("(I0.4)", c - amax));
        if (!dbh::move_rec(f.id_table, "first")) kx::stop("internal error 2");
    }
}

// Sets the ID width to 40 characters; a longer ID stops the run in checked_id.
void read_lstova_pedigree(std::vector<lstova_field>& fields) { read_lstova_pedigree_len(fields, 40); }

// The order of the steps matters: the field file creates the entries that the others fill, and it
// also names the pedigree files. Earlier contents of fields are dropped at the start.
void read_original_ids(std::vector<lstova_field>& fields, const parameter_data& pd, std::string_view field_file,
                       std::string_view table_file) {
    fields.clear();
    fio::write(out, "(A)", " Reading original IDs information");
    fio::write(out, "(A)", "  Reading the field file: " + std::string(rtrim(field_file)));
    const int n = count_field_file(field_file);
    fields.assign(static_cast<std::size_t>(n), lstova_field{});
    read_field_file(field_file, fields);
    check_fields_vs_parfile(fields, pd);
    fio::write(out, "(A)", "  Reading the table file: " + std::string(rtrim(table_file)));
    read_table_file(table_file, fields);
    fio::write(out, "(A)", "  Reading the pedigree file");
    read_lstova_pedigree(fields);
    fio::write(out, "(A)", "");
}

void get_original_id_by_field(const std::vector<lstova_field>& fields, int field, int code, std::string& id,
                              bool& found, std::size_t id_len) {
    // Each answer passes through here, so all of them are cut to id_len characters and freed of
    // trailing blanks.
    auto answer = [&](std::string_view s, bool f) {
        id = std::string(rtrim(detail::head(s, id_len)));
        found = f;
    };
    // Column 0 gets an answer of its own, because field_of_column would stop the run on it.
    if (field == 0) return answer("NA", false);
    const lstova_field& f = field_of_column(fields, field, 0);
    // Separates a table that was never set up, which stops the run, from a table that lacks this
    // one code, which gives NA.
    if (f.id_table.status < 2)
        kx::stop(ff("ERROR: no original IDs are known for data-file column ", field,
                    ": the side files give it neither a table block nor a pedigree"));
    // The look-up also makes the found record the current one, from which get_el_char then takes
    // orig. Keep the two calls together, with no other access to the table between them.
    if (!dbh::find_key_int(f.id_table, code)) return answer("NA", false);
    std::string orig;
    dbh::get_el_char(f.id_table, "orig", orig);
    answer(orig, true);
}

// Chooses the column that carries the level codes for this effect and trait, then looks the level
// up there. A position outside the model stops the run, while an effect without such a column gets
// a fixed word.
void get_original_id(const std::vector<lstova_field>& fields, const parameter_data& pd, int effect, int level,
                     int trait, std::string& id, bool& found, std::size_t id_len) {
    if (effect < 1 || effect > pd.neff || trait < 1 || trait > pd.ntrait)
        kx::stop(ff("ERROR: original ID asked for effect ", effect, " and trait ", trait, " outside the model"));
    i4 c = 0;
    // A nonzero effect type takes its codes from the nested column. Without one there is no code
    // to look up, so the answer is "reg" with found true, unlike the NA cases.
    if (pd.eff_type(effect) != 0) {
        c = pd.nested_pos(effect, trait);
        if (c <= 0) {
            id = std::string(detail::head("reg", id_len));
            found = true;
            return;
        }
    } else {
        // Position 0 means that this trait has no column for the effect, so the answer is NA and
        // found is false.
        c = pd.eff_pos(effect, trait);
        if (c == 0) {
            id = std::string(detail::head("NA", id_len));
            found = false;
            return;
        }
    }
    // field_of_column would stop on such a column too, but get_original_id_by_field passes it
    // effect 0; testing here lets the message name the real effect.
    if (c < 0 || c > static_cast<i4>(fields.size()))
        kx::stop(ff("ERROR: data-file column ", c, " of effect ", effect, " has no line in the field file (",
                    static_cast<i4>(fields.size()), " lines)"));
    get_original_id_by_field(fields, c, level, id, found, id_len);
}

}  // namespace kx::params
