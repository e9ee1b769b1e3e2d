// Clean files: the marker file without the removed markers and animals (plain or gzip), the
// lists of removed markers and animals, and the clean XrefID and map files.
//
// A clean marker line is the part before the genotypes, then the kept genotypes (digits, or
// values of the input's width and precision); a line without kept markers is the ID alone.
// The part before the genotypes depends on where the IDs come from:
//   - from memory (a checking run): the ID, left-adjusted in a field of w = 4 x (key words
//     of the ID table) characters, and one blank, plain or gzip.  The key is as wide as the
//     widest ID of the marker file (and of the pedigree), so the field holds every ID whole;
//   - from the marker file read again (a run on a status file), the line's leading
//     genotype_offset characters as read: the plain file puts them right-justified in the
//     w-character field, then one blank; a leading part wider than the field (further
//     columns before the genotypes) is written whole, then the blank, so that no ID or
//     column is cut; the gzip file writes them unchanged, with no blank added.
// The removed-animal list writes the ID text as it is: the key text from memory, the line's
// leading genotype_offset characters when read again.  Header lines of the marker file are
// not copied.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "genomic/gfile/gzip_marker.hpp"
#include "genomic/gpack/gpack.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/qc_genomic.hpp"
#include "qc/qc_steps.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

void out(std::string_view line) { io::write_text(io::STDOUT, line); }
using detail::quoted;
std::string num(long long v) { return text::itoa(v); }

i4 count_true(const Vec<i4>& m) {
    i4 n = 0;
    for (i4 v : m) n += is_true(v) ? 1 : 0;
    return n;
}

/// Code k (1 on) is removed: chosen for removal and checked.
template <std::size_t N>
bool selected(const std::array<i4, N - 1>& cleanup, const std::array<i4, N>& checked, i4 k) {
    // The two arrays are offset by one: cleanup starts at code 1, while checked also has an entry
    // for code 0. Code 2 therefore reads cleanup[1] and checked[2], and k must lie in 1..N-1. A
    // flag that was requested for removal but whose check never ran selects nothing.
    return is_true(cleanup[static_cast<std::size_t>(k - 1)]) && is_true(checked[static_cast<std::size_t>(k)]);
}

/// The part of a clean line before its genotypes (see the file's head): id is the ID text
/// as the source gives it, w the field's width; alone for a line without genotypes.
std::string clean_line_head(std::string_view id, i4 w, bool from_memory, bool gzip, bool alone) {
    // With no genotypes to align, neither padding nor the separating blank is added, so the line
    // is exactly what qc_marker_line_id returns.
    if (alone) return std::string(qc_marker_line_id(id));
    const std::size_t field = static_cast<std::size_t>(std::max(w, 0));
    // Left-adjusted case: with w = 8 the ID "AB12" becomes "AB12", four padding blanks and the
    // separator, 9 characters. The max keeps an ID longer than the field whole instead of letting
    // resize cut it.
    if (from_memory) {
        std::string part(qc_marker_line_id(id));
        part.resize(std::max(part.size(), field), ' ');
        return part + ' ';
    }
    if (gzip) return std::string(id);
    // Right-justified case: with w = 8 a leading part of 4 characters gets 4 blanks before it and
    // one after. The comparison comes before the subtraction because the sizes are unsigned, and a
    // part wider than the field would otherwise wrap to a huge padding count.
    return std::string(field > id.size() ? field - id.size() : 0, ' ').append(id) + ' ';
}

/// Source of the animals' lines: memory (id_slot set) or the marker file read again.
class AnimalSource {
public:
    // An empty id_slot is the sign that no animals are held in memory, so the marker file is
    // opened again with its header lines passed to the opener. The constructor does not report a
    // failed open; the caller has to test ok() before the first next(). The record is kept by
    // reference and must outlive this object.
    AnimalSource(const qc_context& s) : s_(s), memory_(!s.id_slot.empty()) {
        // At least one element is kept, so data() points at real storage even with no markers.
        values_.resize(static_cast<std::size_t>(std::max(s.n_markers, 1)));
        reals_.resize(values_.size());
        if (!memory_) stream_ = detail::gz_open_input(s.marker_file, s.marker_header_lines);
    }
    // The stream is closed here on every way out of the writer, the early return in write_animals
    // included. The close status is dropped because the stream was only read.
    ~AnimalSource() {
        if (stream_ != 0) {
            i4 st = 0;
            gfile::gz_close(stream_, st);
        }
    }
    // The object owns the open stream; a copy would close the same handle a second time.
    AnimalSource(const AnimalSource&) = delete;
    AnimalSource& operator=(const AnimalSource&) = delete;
    bool ok() const { return memory_ || stream_ != 0; }
    bool from_memory() const { return memory_; }

    /// Animal i: its ID text as read (the table's key text from memory, the line's leading
    /// genotype_offset characters from the file) and values (digits: values(), real:
    /// reals()).  False when the marker file ends early or a line cannot be read.
    bool next(i4 i, std::string& id) {
        const i4 n = s_.n_markers;
        // Memory can be addressed by i directly. The file branch below ignores i and takes the
        // next line, so the calls must run through i = 1, 2, 3 and so on without a gap for both
        // sources to give the same animal.
        if (memory_) {
            id = qc_animal_id_text(i, s_);
            const std::string storage(text::trim(s_.storage));
            // Both buffers are filled, because genotype_text chooses between them by
            // real_genotypes and not by the storage kind. The integer copy drops the fraction:
            // 1.75 is kept as 1.75 in reals_ and as 1 in values_.
            if (storage == "real64") {
                for (i4 j = 1; j <= n; ++j) {
                    const r8 v = s_.genotypes_real64(i, j);
                    reals_[static_cast<std::size_t>(j - 1)] = v;
                    values_[static_cast<std::size_t>(j - 1)] = static_cast<i1>(v);
                }
            } else if (storage == "int8") {
                std::copy(s_.genotypes_int8.col(i), s_.genotypes_int8.col(i) + n, values_.begin());
            } else {
                // Every storage name other than real64 and int8 ends here and is read as packed
                // 32-bit words, words_per_animal of them for one animal.
                gpack::unpack_genotypes_32(n, VecView<gpack::g1>(values_.data(), n), s_.words_per_animal,
                                           VecView<const gpack::w32>(s_.genotypes_pack32.col(i), s_.words_per_animal));
            }
            return true;
        }
        i4 st = 0;
        // The reader fills this string with the line's leading characters; clearing it first keeps
        // the previous animal's text out.
        id.clear();
        if (s_.real_genotypes) {
            gfile::gz_read_gene_content_string(stream_, s_.genotype_offset, s_.genotype_width, s_.genotype_precision,
                                               n, id, reals_.data(), st);
        } else {
            gfile::gz_read_genotype_string(stream_, s_.genotype_offset, n, id, values_.data(), st);
            // Any code outside 0..2 is folded into 5, so that each marker stays one printable
            // digit. A negative or two-digit value would otherwise give a wrong character when
            // genotype_text adds it to '0'.
            for (i1& g : values_) g = g >= 0 && g <= 2 ? g : 5;
        }
        return st == 0;
    }
    // Both accessors return the object's own buffers, which the following next() overwrites; use
    // them before moving to another animal.
    const std::vector<i1>& values() const { return values_; }
    const std::vector<r8>& reals() const { return reals_; }

private:
    const qc_context& s_;
    bool memory_;
    gfile::GzStream stream_ = 0;
    std::vector<i1> values_;
    std::vector<r8> reals_;
};

/// The kept genotypes of a line as text.
std::string genotype_text(const qc_context& s, const AnimalSource& src, const std::vector<i4>& kept,
                          const std::string& real_fmt) {
    std::string g;
    if (s.real_genotypes) {
        // Markers are numbered from 1 and the buffers from 0, hence j - 1. Values are appended
        // without a separator, so the columns stay apart only through the fixed width in real_fmt.
        for (i4 j : kept) g += fio::format(real_fmt, src.reals()[static_cast<std::size_t>(j - 1)]);
    } else {
        g.reserve(kept.size());
        // This gives one character per marker and is correct only for values 0..9: a stored 2
        // becomes '2'.
        for (i4 j : kept) g += static_cast<char>('0' + src.values()[static_cast<std::size_t>(j - 1)]);
    }
    return g;
}

/// The common work of the two writers (gzip: the gzip writer's layout, without the progress
/// report): line(part before the genotypes, genotypes) writes a clean line.
template <class Line>
void write_animals(qc_context& s, const Vec<i4>& marker_removed, const Vec<i4>& animal_removed, int removed_list,
                   bool gzip, Line&& line) {
    // The kept marker numbers are collected once, since the same selection applies to every
    // animal. With 5 markers of which 2 and 4 are removed the list is 1, 3, 5, and each genotype
    // string follows that order.
    std::vector<i4> kept;
    for (i4 j = 1; j <= s.n_markers; ++j)
        if (!is_true(marker_removed(j))) kept.push_back(j);
    // A key word holds 4 characters, so a key of 3 words gives a 12-character field. The max gives
    // a field of 4 when the table has no key length.
    const i4 w = 4 * std::max(s.id_table.keylen, 1);
    // A width of 5 and a precision of 2 give "(F5.2)". The format is built even when the genotypes
    // are digits, where genotype_text ignores it.
    const std::string real_fmt = "(F" + num(s.genotype_width) + "." + num(s.genotype_precision) + ")";
    AnimalSource src(s);
    if (!src.ok()) qc_explain_error(s, "qc_write_clean_files", -9, qc_failed_open(s.marker_file));
    i4 written = 0;
    double last = clk::cpu_seconds(), total = 0;
    std::string id;
    for (i4 i = 1; i <= s.n_genotyped; ++i) {
        // Removed animals are read too. When the source is a file, skipping the read would shift
        // every later animal onto the wrong line and so onto the wrong removal flag.
        if (!src.next(i, id)) {
            qc_explain_error(s, "qc_write_clean_files", -10);
            return;
        }
        if (is_true(animal_removed(i))) {
            // The length passed is the text's own size, so qc_removed_animal_line adds no padding
            // and the ID appears as the source gave it.
            qc_removed_animal_line(s, removed_list, i, id, static_cast<i4>(id.size()));
        } else {
            ++written;
            const std::string g = genotype_text(s, src, kept, real_fmt);
            // An empty genotype string means that no marker was kept, which selects the ID-only
            // form of the line.
            line(clean_line_head(id, w, src.from_memory(), gzip, g.empty()), g);
        }
        if (!gzip) {
            // The interval is measured in processor time, not wall time. A line appears once more
            // than 60 seconds have passed since the last one, and total adds up those intervals;
            // 61 and then 64 seconds are shown as 1 and then 2 minutes, because the cast drops the
            // fraction.
            const double now = clk::cpu_seconds();
            if (now - last > 60.0) {
                total += now - last;
                last = now;
                fio::write(io::STDOUT, "(A,I0,A,I0,A)", "   elapsed ", static_cast<long long>(total / 60.0), " min. ",
                           written, " written");
            }
        }
    }
    qc_message("   number of qualified animals = " + num(written), s.screen_level, s.log_channel);
}

}  // namespace

// Writes one entry of the removed-animal list: position in the marker file, renumbered ID, ID text
// and the name of the flag. id_length is a minimum width: a shorter ID is padded with blanks, a
// longer one is not cut.
void qc_removed_animal_line(const qc_context& s, int channel, i4 position, std::string_view id, i4 id_length) {
    // A position outside the flag table falls back to code 0 instead of reading past its end. The
    // renumbered ID likewise becomes 0 when there is no XrefID file or its list is too short.
    const i4 code = s.animal_flags.size() >= position && position >= 1 ? s.animal_flags(position) : 0;
    const i4 xref = s.xrefid_file_given && s.xrefid_numbers.size() >= position ? s.xrefid_numbers(position) : 0;
    std::string field(id);
    if (static_cast<i4>(field.size()) < id_length) field.resize(static_cast<std::size_t>(id_length), ' ');
    fio::write(channel, "(A,2I10,1X,A,1X,A)", "Animal removed", position, xref, field,
               flag_name(animal_flag_names, code));
}

// Writes one line in up to three pieces: ID field, genotypes, newline. It returns false as soon as
// a piece is not written in full, and the later pieces are then not attempted. The caller must
// supply at least count characters in digits and newline_length in newline, and id_length must not
// be negative.
bool qc_gzip_write_digit_line(gfile::GzStream h, std::string_view digits, i4 id_length, i4 count, std::string_view id,
                              std::string_view newline, i4 newline_length) {
    // The ID field is made exactly id_length long, by cutting or by padding with blanks. The
    // clean-file writer passes the full size of the line head, so there neither happens and the
    // head goes out unchanged.
    std::string part(id.substr(0, std::min<std::size_t>(id.size(), static_cast<std::size_t>(id_length))));
    part.resize(static_cast<std::size_t>(id_length), ' ');
    bool ok = gfile::zlib_gzwrite(h, part.data(), id_length) == id_length;
    // A line without genotypes skips this write, so digits may then be empty.
    ok = ok && (count == 0 || gfile::zlib_gzwrite(h, digits.data(), count) == count);
    ok = ok && gfile::zlib_gzwrite(h, newline.data(), newline_length) == newline_length;
    return ok;
}

// Formats the values into one string and hands it to the digit-line writer, so both kinds of line
// share the same ID handling and the same success test. values must hold at least count elements.
bool qc_gzip_write_real_line(gfile::GzStream h, const r8* values, i4 id_length, i4 width, i4 count,
                             std::string_view id, std::string_view fmt, std::string_view newline,
                             i4 newline_length) {
    std::string line;
    // Each formatted value is cut to width characters, so none can take more than its column. With
    // width 5 and three values the string has at most 15 characters, and its real size, not count
    // times width, is what gets written.
    for (i4 j = 0; j < count; ++j) line += fio::format(fmt, values[j]).substr(0, static_cast<std::size_t>(width));
    return qc_gzip_write_digit_line(h, line, id_length, static_cast<i4>(line.size()), id, newline, newline_length);
}

// Writes the plain clean marker file and the removed-animal list in one pass over the animals.
// Both outputs are opened and tested before the first animal is read, and both are committed after
// write_animals returns.
void qc_write_clean_markers_plain(qc_context& s, const Vec<i4>& marker_removed, const Vec<i4>& animal_removed,
                                  i4 screen_level, i4 log_channel) {
    detail::OutFile clean(s, detail::qc_output::clean_markers);
    if (!clean.ok()) qc_explain_error(s, "qc_write_clean_files", -1, clean.failure());
    qc_message("   Clean markers will be saved in the file " + quoted(s.clean_marker_file) + ".", screen_level,
               log_channel);
    detail::OutFile removed(s, detail::qc_output::removed_animals);
    if (!removed.ok()) qc_explain_error(s, "qc_write_clean_files", -2, removed.failure());
    qc_message("   Saved as plain text", screen_level, log_channel);
    qc_message("   A list of removed animals will be saved in the file " + quoted(s.removed_animals_file) + ".",
               screen_level, log_channel);
    // The callback receives the head with its separating blank already in place, so joining the
    // two strings completes the line.
    write_animals(s, marker_removed, animal_removed, removed, false,
                  [&](const std::string& part, const std::string& g) { io::write_text(clean, part + g); });
    clean.commit();
    removed.commit();
}

// Gzip counterpart of the plain writer, with the same order of opening, writing and committing;
// only the clean marker file is compressed, the removed-animal list stays plain text. level is a
// digit character, or a blank for the compression library's default.
void qc_write_clean_markers_gzip(qc_context& s, const Vec<i4>& marker_removed, const Vec<i4>& animal_removed,
                                 i4 screen_level, i4 log_channel, char level) {
    // The level is appended to the open mode as zlib expects it: '6' gives "w6", a blank gives
    // plain "w".
    const std::string mode = level == ' ' ? std::string("w") : std::string("w") + level;
    detail::GzOutFile clean(s, detail::qc_output::clean_markers, mode);
    if (!clean.ok()) qc_explain_error(s, "qc_write_clean_files", -1, clean.failure());
    qc_message("   Clean markers will be saved in the file " + quoted(s.clean_marker_file) + ".", screen_level,
               log_channel);
    detail::OutFile removed(s, detail::qc_output::removed_animals);
    if (!removed.ok()) qc_explain_error(s, "qc_write_clean_files", -2, removed.failure());
    qc_message(level == ' ' ? std::string("   Saved as gzip; comp. level  = default")
                            : std::string("   Saved as gzip; comp. level  = ") + level,
               screen_level, log_channel);
    qc_message("   A list of removed animals will be saved in the file " + quoted(s.removed_animals_file) + ".",
               screen_level, log_channel);
    write_animals(s, marker_removed, animal_removed, removed, true,
                  [&](const std::string& part, const std::string& g) {
                      // Genotypes reach this point as finished text, so the digit-line writer
                      // serves real values as well. A failed write is recorded on the output
                      // object and the loop goes on with the next animal.
                      if (!qc_gzip_write_digit_line(clean.get(), g, static_cast<i4>(part.size()),
                                                    static_cast<i4>(g.size()), part, "\n", 1))
                          clean.failed();
                  });
    clean.commit();
    removed.commit();
}

// ---- map writers --------------------------------------------------------------------------------

void qc_copy_clean_map(int map, int clean, bool has_header, const Vec<i4>& marker_removed, i4& status) {
    // This variant copies lines without interpreting them, so it has no failure of its own to
    // report and the status stays 0.
    status = 0;
    io::rewind(map);
    std::string line;
    if (has_header && io::read_line(map, line) == io::ReadStatus::Ok) io::write_text(clean, text::trim(line));
    // Only data lines are counted, the header having been taken off before the loop; line i
    // therefore belongs to marker i. Lines beyond the last marker are read but not copied.
    i4 i = 0;
    while (io::read_line(map, line) == io::ReadStatus::Ok) {
        ++i;
        if (i <= marker_removed.size() && !is_true(marker_removed(i))) io::write_text(clean, text::trim(line));
    }
}

// Makes a clean map whose first field is a new running number, in two passes over the file. The
// first reads chromosome and position of the kept markers, the ranking is then done in memory, and
// the second writes the lines in their old order with the new numbers. status holds the stage
// reached (-1 reading, -2 ranking, -3 writing) and becomes 0 at the end, so the early return in
// the reading loop leaves -1. Nothing is written to clean before the reading loop has succeeded.
void qc_renumber_clean_map(int map, int clean, bool has_header, const Vec<i4>& marker_removed, i4& status) {
    const i4 m = static_cast<i4>(marker_removed.size());
    std::vector<i4> chr(static_cast<std::size_t>(m), -1), pos(static_cast<std::size_t>(m), -1);
    status = -1;
    io::rewind(map);
    std::string line, header;
    if (has_header) (void)io::read_line(map, header);
    const auto field_int = [](std::string_view f, i4& v) {
        // In list-directed input a comma separates values, a slash ends the input and a star
        // repeats a value, so "3*5" could be accepted as a number. Fields with these characters
        // are refused before the conversion.
        return f.find_first_of(",/*") == std::string_view::npos && fio::read_list_str(f, v) == io::ReadStatus::Ok;
    };
    for (i4 i = 1; i <= m && io::read_line(map, line) == io::ReadStatus::Ok; ++i) {
        // Lines of removed markers are not parsed, so unreadable fields in them do not stop the
        // renumbering. Their chromosome and position keep the initial -1.
        if (is_true(marker_removed(i))) continue;
        const auto f = text::split_words(line, " ");
        if (f.size() < 3 || !field_int(f[1], chr[static_cast<std::size_t>(i - 1)]) ||
            !field_int(f[2], pos[static_cast<std::size_t>(i - 1)]))
            return;
    }
    status = -2;
    // Kept markers ranked by chromosome, then position; ties keep the map's order.
    std::vector<i4> order(static_cast<std::size_t>(m));
    // order holds positions counted from 0, while marker_removed counts from 1; this is why the
    // ranking loop below asks for k + 1.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](i4 a, i4 b) {
        return std::pair(chr[static_cast<std::size_t>(a)], pos[static_cast<std::size_t>(a)]) <
               std::pair(chr[static_cast<std::size_t>(b)], pos[static_cast<std::size_t>(b)]);
    });
    // Ranks go to kept markers only, so the numbers run without gaps. For three kept lines with
    // (chromosome, position) of (2,100), (1,500) and (1,200), the sorted order is third, second,
    // first, and number becomes 3, 2, 1.
    std::vector<i4> number(static_cast<std::size_t>(m), 0);
    i4 rank = 0;
    for (i4 k : order)
        if (!is_true(marker_removed(k + 1))) number[static_cast<std::size_t>(k)] = ++rank;
    status = -3;
    // The reading loop has moved through the file, so the writing loop has to start from the top
    // again to match line i with number[i - 1].
    io::rewind(map);
    if (has_header && io::read_line(map, header) == io::ReadStatus::Ok) io::write_text(clean, text::trim(header));
    for (i4 i = 1; i <= m && io::read_line(map, line) == io::ReadStatus::Ok; ++i) {
        if (is_true(marker_removed(i))) continue;
        const auto f = text::split_words(line, " ");
        // The old first field is replaced and the remaining ones are joined with single blanks, so
        // column alignment is not kept. A line "7 2 100" with new number 3 becomes " 3 2 100".
        std::string rebuilt(" ");
        rebuilt.append(num(number[static_cast<std::size_t>(i - 1)]));
        for (std::size_t k = 1; k < f.size(); ++k) rebuilt.append(" ").append(f[k]);
        io::write_text(clean, rebuilt);
    }
    status = 0;
}

// ---- the step ------------------------------------------------------------------------------------

void qc_write_clean_files(qc_context& s) {
    if (!s.save_clean) return;
    // The timer is not started in a dry run, so elapsed() is called only on paths where dry_run is
    // off.
    if (!s.dry_run) qc_timer("start", s.timer);
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Write clean files without unqualified markers and animals", sl, log, 1);
    const auto elapsed = [&] {
        const std::string seconds(text::strip(qc_real_to_text(qc_timer("end", s.timer))));
        qc_message("   elapsed time                = " + seconds + " sec.", sl, log);
    };
    if (!s.marker_file_given) {
        if (!s.dry_run) elapsed();
        return;
    }
    // The dry run reports and returns before any flag array is resized or any output is opened.
    if (s.dry_run) {
        out("  (Dry run) Check which markers and animals to be removed");
        // The first loop only finds out whether any code is selected, because the heading must
        // come before the list. Code 0 is skipped: it is never a reason for removal. These lines
        // name the chosen flags, not how many markers carry them.
        bool any = false;
        for (i4 k = 1; k < marker_flag_count; ++k)
            any = any || selected(s.cleanup_marker_flags, s.marker_flag_checked, k);
        if (!any) out("            No markers will be removed.");
        else out("            Markers:");
        for (i4 k = 1; k < marker_flag_count; ++k)
            if (selected(s.cleanup_marker_flags, s.marker_flag_checked, k))
                fio::write(io::STDOUT, "(A,I3,A,A)", "               flag =", k, ": ",
                           marker_flag_names[static_cast<std::size_t>(k)]);
        any = false;
        for (i4 k = 1; k < animal_checked_count; ++k)
            any = any || selected(s.cleanup_animal_flags, s.animal_flag_checked, k);
        if (!any) out("            No animals will be removed.");
        else out("            Animals:");
        for (i4 k = 1; k < animal_checked_count; ++k)
            if (selected(s.cleanup_animal_flags, s.animal_flag_checked, k))
                fio::write(io::STDOUT, "(A,I3,A,A)", "               flag =", k, ": ",
                           animal_flag_names[static_cast<std::size_t>(k)]);
        out("  (Dry run) Write a clean marker file: " + quoted(s.clean_marker_file));
        out("            Write a list of removed markers: " + quoted(s.removed_markers_file));
        out("            Write a list of removed animals: " + quoted(s.removed_animals_file));
        if (s.xrefid_file_given) out("  (Dry run) Write a clean XrefID file: " + quoted(s.clean_xrefid_file));
        if (s.map_file_given) out("  (Dry run) Write a clean map file: " + quoted(s.clean_map_file));
        return;
    }
    // A flag array of the wrong size, such as an empty one when no check filled it, is replaced by
    // zeros. Code 0 matches none of the codes tested below, so every marker or animal is then
    // kept, and the later loops can index the arrays over their full range.
    if (s.marker_flags.size() != s.n_markers) s.marker_flags = Vec<i4>(s.n_markers, 0);
    if (s.animal_flags.size() != s.n_genotyped) s.animal_flags = Vec<i4>(s.n_genotyped, 0);

    Vec<i4> mremoved(s.n_markers, qc_false), aremoved(s.n_genotyped, qc_false);
    const auto itext = [](i4 v) { return std::string(text::strip(qc_int_to_text(v))); };
    qc_message("   Marker flags", sl, log);
    i4 mtotal = 0;
    for (i4 k = 1; k < marker_flag_count; ++k) {
        if (!selected(s.cleanup_marker_flags, s.marker_flag_checked, k)) continue;
        i4 c = 0;
        // A marker carries one flag code, so it can match at most one k and mtotal counts each
        // removed marker once. With 10 markers, two flagged 1 and three flagged 3, and only code 1
        // selected, 2 are removed and 8 kept.
        for (i4 j = 1; j <= s.n_markers; ++j)
            if (s.marker_flags(j) == k) mremoved(j) = qc_true, ++c;
        mtotal += c;
        qc_message("     flag " + itext(k) + ": " + itext(c) + " markers to be removed by " +
                       std::string(marker_flag_names[static_cast<std::size_t>(k)]),
                   sl, log);
    }
    if (s.skip_marker_list_given || s.n_skip_chromosomes >= 1)
        qc_message("     Skipped markers will be saved as normal (" + itext(count_true(s.marker_skipped)) + " markers)",
                   sl, log);
    if (mtotal >= 1)
        qc_message("     number of removed markers   = " + itext(mtotal) + " / " + itext(s.n_markers), sl, log);
    const i4 kept_markers = s.n_markers - count_true(mremoved);
    qc_message("   Animal flags", sl, log);
    i4 atotal = 0;
    // Codes of animal_checked_count and above are not tested here, so an animal carrying one stays
    // in the clean files.
    for (i4 k = 1; k < animal_checked_count; ++k) {
        if (!selected(s.cleanup_animal_flags, s.animal_flag_checked, k)) continue;
        i4 c = 0;
        for (i4 i = 1; i <= s.n_genotyped; ++i)
            if (s.animal_flags(i) == k) aremoved(i) = qc_true, ++c;
        atotal += c;
        qc_message("     flag " + itext(k) + ": " + itext(c) + " animals to be removed by " +
                       std::string(animal_flag_names[static_cast<std::size_t>(k)]),
                   sl, log);
    }
    if (s.skip_animal_list_given)
        qc_message("     Skipped animals will be saved as normal (" + itext(count_true(s.animal_skipped)) + " animals)",
                   sl, log);
    if (atotal >= 1)
        qc_message("     number of removed animals   = " + itext(atotal) + " / " + itext(s.n_genotyped), sl, log);
    if (mtotal == 0 && atotal == 0) {
        qc_message("   All markers and animals are qualified.", sl, log);
        qc_message("   The clean files will be the same to the existing files.", sl, log);
    }

    if (text::trim(s.file_format) != "text") {
        qc_explain_error(s, "qc_write_clean_files", 1);
    } else if (text::trim(s.container) == "gzip") {
        // Levels 0..9 become the matching digit character; any other number becomes a blank, which
        // the gzip writer takes as the default level.
        const char level = s.gzip_level >= 0 && s.gzip_level <= 9 ? static_cast<char>('0' + s.gzip_level) : ' ';
        qc_write_clean_markers_gzip(s, mremoved, aremoved, sl, log, level);
    } else {
        qc_write_clean_markers_plain(s, mremoved, aremoved, sl, log);
    }

    {
        detail::OutFile f(s, detail::qc_output::removed_markers);
        if (!f.ok()) qc_explain_error(s, "qc_write_clean_files", -3, f.failure());
        qc_message("   A list of removed markers will be saved in the file " + quoted(s.removed_markers_file) + ".",
                   sl, log);
        // The list gives marker numbers as they were in the input, not the renumbered ones of the
        // clean map, together with the name of the flag that caused the removal.
        for (i4 j = 1; j <= s.n_markers; ++j)
            if (is_true(mremoved(j))) {
                const i4 c = s.marker_flags(j);
                io::write_text(f, text::trim(fio::list_text(j, marker_flag_names[static_cast<std::size_t>(c)])));
            }
        f.commit();
        qc_message("   number of qualified markers = " + itext(kept_markers), sl, log);
    }

    if (detail::run_writes(s, detail::qc_output::clean_xrefid)) {
        qc_message("   Clean XrefID file will be saved in the file " + quoted(s.clean_xrefid_file) + ".", sl, log);
        io::Unit in = detail::open_input(s.xrefid_file);
        if (!in) qc_explain_error(s, "qc_write_clean_files", -4, qc_failed_open(s.xrefid_file));
        detail::OutFile f(s, detail::qc_output::clean_xrefid);
        if (!f.ok()) qc_explain_error(s, "qc_write_clean_files", -5, f.failure());
        std::string line;
        i4 i = 0, written = 0;
        // Line i of the XrefID file is taken as animal i, so the file must have the same order as
        // the marker file. Reading stops after n_genotyped lines, and anything beyond them is not
        // copied.
        while (i < s.n_genotyped && io::read_line(in, line) == io::ReadStatus::Ok) {
            ++i;
            if (is_true(aremoved(i))) continue;
            io::write_text(f, text::trim(line));
            ++written;
        }
        in.close();
        f.commit();
        qc_message("   the number of lines written = " + itext(written), sl, log);
    }
    if (detail::run_writes(s, detail::qc_output::clean_map)) {
        qc_message("   Clean map file will be saved in the file " + quoted(s.clean_map_file) + ".", sl, log);
        io::Unit in = detail::open_input(s.map_file);
        if (!in) qc_explain_error(s, "qc_write_clean_files", -6, qc_failed_open(s.map_file));
        detail::OutFile f(s, detail::qc_output::clean_map);
        if (!f.ok()) qc_explain_error(s, "qc_write_clean_files", -7, f.failure());
        i4 st = 0;
        // A map with a header is copied line by line with its fields as they are. One without a
        // header gets its first field renumbered, which can fail on a line with fewer than three
        // fields or with a chromosome or position that is not an integer; st is then not 0.
        if (s.map_has_header)
            qc_copy_clean_map(in, f, true, mremoved, st);
        else
            qc_renumber_clean_map(in, f, false, mremoved, st);
        if (st != 0) qc_explain_error(s, "qc_write_clean_files", -8);
        in.close();
        f.commit();
        qc_message("   the number of lines written = " + itext(kept_markers), sl, log);
    }
    elapsed();
}

}  // namespace kx::qc
