// Genotype file kind, PLINK set report, map header lines, text-to-PLINK converters.
#include <new>
#include <string>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile_kind.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::gfile {

namespace {

// Tells .bed files from text marker files, reports how many markers and animals a file holds, and
// converts single-digit text files to the PLINK set. For a .bed file the counts come from the
// companion .bim and .fam files, while for text they come from the layout of the file itself. The
// three converters start from the same layout check, then pass the counts on to the .bed reader
// and writers. Word splitting at the end serves the search for a header line in map files.
void say(std::string_view line) { io::write_text(io::STDOUT, line); }

// Records of a companion file: lines that hold something other than blanks, tabs and a
// carriage return.  A blank line is no animal (or SNP); counting it would size a .bed read
// for one animal too many, which the file size cannot tell from the right count whenever
// both take the same bytes per row.
i4 count_records(const std::string& file) {
    detail::OwnedChannel ch;
    if (!ch.open_text(file)) return 0;
    i4 n = 0;
    std::string_view line;
    while (io::read_line_view(ch.unit(), line) == io::ReadStatus::Ok)
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++n;
    return n;
}

// Records of a companion file (.bim or .fam), with the report's words.
i4 companion_lines(std::string_view file, std::string_view ext, bool verbose) {
    // Replaces the last three characters of the trimmed name, so "data.bed" becomes "data.bim";
    // the old extension is not checked. An undefined name, an absent file and an empty one all
    // give 0.
    const std::string_view name = kx::text::trim(file);
    if (name.size() < 4) {
        if (verbose) say(std::string(" ") + std::string(ext) + " file undefined");
        return 0;
    }
    const std::string other = std::string(name.substr(0, name.size() - 3)) + std::string(ext);
    if (!io::exists(other)) {
        if (verbose) say(std::string(" ") + std::string(ext) + " file not found");
        return 0;
    }
    return count_records(other);
}

// Layout of a digit marker file fit for conversion (markers and lines when asked for).
bool digit_layout(std::string_view file, bool count_lines, TextLayout& t) {
    t = genotype_text_layout(file, count_lines);
    // Width below 2 limits conversion to one-character genotypes. When lines are not asked for,
    // t.lines plays no part in the decision.
    return t.markers > 0 && (!count_lines || t.lines > 0) && t.width < 2;
}

}  // namespace

// The .bed check comes first, and either orientation counts as bed. Results are padded to seven
// characters, which is why genotype_file_report compares only the beginning.
std::string genotype_file_kind(std::string_view file) {
    bool snp_major;
    i8 size;
    i4 st;
    bed_open_check(file, snp_major, size, st);
    if (st == 0) return "bed    ";
    if (gz_first_line_layout(file).offset > 0) return "text   ";
    return "unknown";
}

// A null animals pointer means that the number of animals is not wanted, which saves reading the
// .fam file or counting the text lines. For an unknown kind the report keeps its defaults and
// *animals is 0.
FileReport genotype_file_report(std::string_view file, i4* animals, i4 verbosity) {
    FileReport r;
    if (animals) *animals = 0;
    const std::string kind = genotype_file_kind(file);
    const bool verbose = verbosity > 0;
    if (kind.starts_with("bed")) {
        if (verbose) {
            say(" file format: PLINK bed");
            say(" number of snps estimated from .bim");
        }
        r.markers = companion_lines(file, "bim", verbose);
        if (animals) {
            if (verbose) say(" number of genotypes estimated from .fam");
            *animals = companion_lines(file, "fam", verbose);
        }
    } else if (kind.starts_with("tex")) {
        say(" file format: text snp file");
        const TextLayout t = genotype_text_layout(file, animals != nullptr);
        r.markers = t.markers;
        if (animals) *animals = t.lines;
        // Fields wider than one character are marked by -1 in real.
        if (t.width > 1) r.real = -1;
    }
    return r;
}

// Counts data lines without the header. Status is -1 for an absent file, -2 if it cannot be
// opened, 1 if no data line is found and 0 otherwise. Unlike count_records, blank lines after the
// first are counted.
void count_map_lines(std::string_view file, i4& lines, bool& header, i4& status) {
    lines = 0;
    header = false;
    status = -1;
    if (!io::exists(file)) return;
    status = -2;
    detail::OwnedChannel own;
    // A file already connected is read through its existing channel instead of being opened twice.
    // It is rewound first because its position may be anywhere, and it is left at the end of the
    // data.
    int unit = io::unit_of(file);
    if (unit == io::NO_UNIT) {
        if (!own.open_text(file)) return;
        unit = own.unit();
    }
    io::rewind(unit);
    std::string_view line;
    if (detail::next_line(unit, line)) {
        std::vector<std::string> words(4);
        // Only four words from the first 128 characters are examined, each brought to length 10,
        // so the comparison below has to ignore padding.
        split_four_words(line.substr(0, 128), words, 10);
        static constexpr std::string_view keys[] = {"SNPID", "SNP_ID", "NAME", "POS", "BPPOS", "LOCATION", "CHR"};
        for (const auto& w : words)
            for (auto k : keys)
                if (kx::text::trim_equal(upper_case(w), k)) header = true;
        // A header plus three lines gives 3; without a keyword the first line is data and counts
        // as well.
        lines = header ? 0 : 1;
        while (io::read_line_view(unit, line) == io::ReadStatus::Ok) ++lines;
    }
    status = lines == 0 ? 1 : 0;
}

// Status names the stage that failed: 1 layout, 2 memory, 3 reading, 4 writing. Each value is set
// before its stage, and the calls report into st so that they cannot overwrite it.
void text_to_bed(std::string_view marker_file, std::string_view bed_file, i4& status) {
    status = 1;
    TextLayout t;
    if (!digit_layout(marker_file, true, t)) return;
    status = 2;
    Mat<u4> m;
    try {
        // One column per animal and 16 markers per word, the shape bed_write_packed32 expects; 20
        // markers need two rows.
        m.resize((t.markers - 1) / 16 + 1, t.lines, 0u);
    } catch (const std::bad_alloc&) {
        return;
    }
    status = 3;
    i4 st = 0;
    gz_read_genotypes_pack32(marker_file, "T", "N", t.offset, t.markers, t.lines, m, st);
    if (st != 0) return;
    status = 4;
    bed_write_packed32(t.markers, t.lines, m, true, bed_file, st);
    if (st != 0) return;
    status = 0;
}

// Status 1 covers both an unsuitable marker file and a failed write.
void text_to_fam(std::string_view marker_file, std::string_view fam_file, i4& status) {
    status = 1;
    TextLayout t;
    if (digit_layout(marker_file, true, t) && write_numbered_fam(t.lines, fam_file) == 0) status = 0;
}

// Only the number of markers is needed, so the lines are not counted and a file is not rejected
// for their number.
void text_to_bim(std::string_view marker_file, std::string_view bim_file, i4& status) {
    status = 1;
    TextLayout t;
    if (digit_layout(marker_file, false, t) && write_numbered_bim(t.markers, bim_file) == 0) status = 0;
}

// Separators are turned into blanks first, so repeated ones produce no empty words: "A,,B" split
// at a comma gives two. Tabs do not separate. Splitting stops when words is full, and entries
// beyond the returned count keep their old content.
i4 split_words(std::string_view text, std::vector<std::string>& words, i4 word_length, std::optional<char> separator) {
    std::string copy(text);
    if (separator)
        for (char& c : copy)
            if (c == *separator) c = ' ';
    i4 count = 0;
    std::size_t pos = 0;
    while (static_cast<std::size_t>(count) < words.size()) {
        pos = copy.find_first_not_of(' ', pos);
        if (pos == std::string::npos) break;
        std::size_t end = copy.find(' ', pos);
        if (end == std::string::npos) end = copy.size();
        std::string w = copy.substr(pos, end - pos);
        // A positive word_length stores the word at that fixed length; zero or less keeps it as
        // found.
        words[static_cast<std::size_t>(count++)] =
            word_length > 0 ? kx::text::assign_padded(static_cast<std::size_t>(word_length), w) : w;
        pos = end;
    }
    return count;
}

// Splits into a separate vector of at most four entries, so a longer words vector gets no more
// than four, and only those found are copied back.
i4 split_four_words(std::string_view text, std::vector<std::string>& words, i4 word_length) {
    std::vector<std::string> four(std::min<std::size_t>(4, words.size()));
    const i4 n = split_words(text, four, word_length);
    for (i4 i = 0; i < n; ++i) words[static_cast<std::size_t>(i)] = four[static_cast<std::size_t>(i)];
    return n;
}

std::string upper_case(std::string_view text) { return kx::text::upper(text); }

}  // namespace kx::gfile
