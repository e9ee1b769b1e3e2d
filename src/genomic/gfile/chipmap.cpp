// Reading the SNP map with chip columns: header, list files, data pass, duplicate checks,
// usable-SNP choice, chip tables and sex-chromosome sets, with their report.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "genomic/gfile/chipmap.hpp"
#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile_kind.hpp"
#include "util/lines.hpp"
#include "util/db_hash.hpp"
#include "util/fio.hpp"
#include "util/whole_file.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::gfile {

namespace {

// Reads the map twice: once to count its rows, so that tables and arrays can be sized, and again
// after a rewind to fill the per-SNP arrays of SnpChipMap. The row number after the header is the
// SNP index throughout, so list-file flags, chromosomes and chip positions line up by it.
// choose_usable then reduces the flags to snp_usable, and chip_tables reads that to build position
// lists for chips, pairs and triples, so the two must run in that order. Input errors found on the
// way stop the run, while a chromosome and position met twice is reported as a warning.
constexpr int kOut = io::STDOUT;
constexpr std::size_t kMaxFields = 150;
constexpr std::size_t kWordLen = 50;

void blank_line() { io::write_text(kOut, ""); }
void line(std::string_view s) { io::write_text(kOut, s); }
void line_num(std::string_view s, i8 v) { fio::write(kOut, "(A,I0)", s, v); }

void require_file(std::string_view name) {
    if (!io::exists(kx::text::trim(name)))
        kx::stop("Error in open \"" + std::string(kx::text::trim(name)) + "\" file not exist");
}

// One line of the map: count = -1 at the end of the file.
struct Words {
    std::vector<i4> ints = std::vector<i4>(kMaxFields, 0);
    std::vector<std::string> words = std::vector<std::string>(kMaxFields);
    int count = 0;
    // A line without words still returns true, with count 0, so callers must look at count before
    // taking a word. The buffers are reused from line to line.
    bool next(int unit) {
        lines::read_line_words(unit, ints, words, count, false, kWordLen);
        return count >= 0;
    }
    // Columns are 1-based and not checked against count. The view points into the line buffer, so
    // it must be used or copied before the next call of next.
    std::string_view word(i4 col) const { return kx::text::trim(words[static_cast<std::size_t>(col - 1)]); }
};

// Leading "-" and decimal digits up to the first other character; 0 when no digit leads.
i4 leading_int(std::string_view w) {
    // A sign counts only when a digit follows it, so "-7" gives -7, while "-" and "+5" give 0.
    // Text after the digits is ignored: "12abc" gives 12.
    bool neg = !w.empty() && w[0] == '-';
    std::size_t i = neg ? 1 : 0;
    if (i >= w.size() || w[i] < '0' || w[i] > '9') return 0;
    i8 v = 0;
    // The clamp is applied at each digit, so v * 10 + 9 stays far inside 64 bits however long the
    // word is. "3000000000" reaches 300000000, then 3000000000, and is held at 2147483647; further
    // digits leave it there.
    for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) v = std::min<i8>(v * 10 + (w[i] - '0'), 2147483647);
    return static_cast<i4>(neg ? -v : v);
}

// Chromosome of a CHR field: a whole number, or X / Y; anything else stops the run.
i4 chromosome(std::string_view w, const SnpChipMap& info, i4 line_no) {
    if (w == "X" || w == "x") return info.chrx_number;
    if (w == "Y" || w == "y") return info.chry_number;
    // The whole word must be digits after an optional minus, unlike leading_int, which would take
    // the 1 of "1A". The length limit of 10 includes the sign, and an empty word or a lone "-"
    // fails on w.size() > start.
    const std::size_t start = (!w.empty() && w[0] == '-') ? 1 : 0;
    const bool numeric =
        w.size() > start && w.size() <= 10 && std::all_of(w.begin() + static_cast<std::ptrdiff_t>(start), w.end(),
                                                           [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric)
        kx::stop("Error in snp_info file: chromosome \"" + std::string(w) + "\" is not a number, X or Y in SNP line " +
                 std::to_string(line_no));
    return leading_int(w);
}

// The flag field is left out for list files, where membership is all that is asked; count_key
// needs it. The size is a starting one: the map's two tables are aligned again once the rows are
// counted.
void new_table(db_hash& t, std::string_view key, bool with_flag, i4 size) {
    dbh::init_db(t);
    dbh::add_fields(t, key, "char", static_cast<i4>(kWordLen));
    if (with_flag) dbh::add_fields(t, "flag", "int");
    dbh::set_index(t, key);
    dbh::align_db(t, size);
}

// Counts a key in a table of flags; true when it is met for the second time.
bool count_key(db_hash& t, std::string_view key_field, std::string_view key) {
    // The insert leaves the record of this key current, and the two flag calls work on that
    // record, so the order matters. For a key met four times c is 0, 1, 2, 3: the result is true
    // once, at c == 1, and the flag ends at 4. Callers therefore count repeated keys, not surplus
    // rows, while the flag keeps the full number for write_duplicates.
    dbh::insert_el_char(t, key_field, key);
    i4 c = 0;
    dbh::get_el_int(t, "flag", c);
    dbh::insert_el_int(t, "flag", c + 1);
    return c == 1;
}

// One optional list of SNP names. use and name point into the SnpChipMap being filled, so the
// entry must not outlive it. The table holds the names read from the file, and flags gets one
// value per map row, 1 where the row's name is in the table; both stay unfilled when *use is
// false.
struct ListFile {
    bool* use;
    const std::string* name;
    const char* message;
    const char* closing;
    db_hash table;
    Vec<i4> flags;
};

i4 count_ones(const Vec<i4>& v) { return static_cast<i4>(std::count(v.begin(), v.end(), 1)); }

void print_table_rows(const Mat<i4>& t, i4 nchip) {
    for (i4 a = 1; a <= nchip; ++a) {
        std::vector<i4> row(static_cast<std::size_t>(nchip));
        for (i4 b = 1; b <= nchip; ++b) row[static_cast<std::size_t>(b - 1)] = t(a, b);
        fio::write(kOut, "(A,I3,A,100I8)", "   Chip ", a, ": ", row);
    }
}

// Upper triangle of a chip-by-chip table.
Mat<i4> upper(const Mat<i4>& full, i4 nchip) {
    // Both tables printed this way are symmetric in their two chips, so the zeros below the
    // diagonal hide no information.
    Mat<i4> t(nchip, nchip, 0);
    for (i4 a = 1; a <= nchip; ++a)
        for (i4 b = a; b <= nchip; ++b) t(a, b) = full(a, b);
    return t;
}

// Needs a table filled through count_key, since it walks all records and writes those with a flag
// above 1. With trim_key false the key keeps its 50 characters, so the counts line up in one
// column; with true the count follows the key directly.
void write_duplicates(db_hash& t, std::string_view key_field, std::string_view file, bool trim_key,
                      std::string_view prefix) {
    io::AtomicFile out(std::string(file), detail::text_out());
    if (!out.ok()) kx::stop("Error in open \"" + std::string(file) + "\" file cannot be written");
    try {
        bool more = dbh::move_rec(t, "first");
        while (more) {
            i4 c = 0;
            dbh::get_el_int(t, "flag", c);
            if (c > 1) {
                std::string key;
                dbh::get_el_char(t, key_field, key);
                key = kx::text::assign_padded(kWordLen, key);
                io::write_text(out.unit(), std::string(prefix) +
                                               (trim_key ? std::string(kx::text::trim(key)) : key) + " " +
                                               std::to_string(c));
            }
            more = dbh::move_rec(t, "next");
        }
    } catch (const StopError& e) {
        kx::stop(out.named(e.what()));  // the part written is removed as the stop unwinds
    }
    // The file is committed once every record is written, so a failure on the way does not leave a
    // partial list under the final name.
    out.commit();
}

// The usable-SNP flags (include/exclude chromosome lists, conflicts, common_only, chrX).
void choose_usable(SnpChipMap& info, Vec<i4>& include, Vec<i4>& exclude) {
    const i4 nsnp = info.nsnp;
    // Adds whole chromosomes to a list. Flags set from a list file are kept, so file and
    // chromosomes form a union; without a file the vector is still empty and must be sized first.
    // The printed n counts all SNPs on the chromosome, those already flagged included.
    auto apply_chr = [&](bool use, bool& use_snp, Vec<i4>& flags, const Vec<i4>& chrs, const char* heading) {
        if (!use) return;
        if (!use_snp) flags.resize(nsnp, 0);
        blank_line();
        line(heading);
        for (i4 v : chrs) {
            i4 n = 0;
            for (i4 s = 1; s <= nsnp; ++s)
                if (info.snp_chr(s) == v) {
                    flags(s) = 1;
                    ++n;
                }
            fio::write(kOut, "(A,I4,I6)", "   Chr:", v, n);
        }
        // From here on a chromosome list is treated like a list file. If it names no chromosome
        // present in the map and there is no file, an include list is in force with all flags 0,
        // and no SNP is usable.
        use_snp = true;
    };
    apply_chr(info.use_include_chr, info.use_include_snp, include, info.include_chr, " Include Chr(s)");
    apply_chr(info.use_exclude_chr, info.use_exclude_snp, exclude, info.exclude_chr, " Exclude Chr(s)");
    // Without an include list every SNP starts usable; with one, just the flagged SNPs do. The
    // steps after this can only clear flags, so they must follow it.
    if (!info.use_include_snp) {
        info.snp_usable.fill(1);
    } else {
        if (info.use_exclude_snp) {
            i4 common = 0;
            for (i4 s = 1; s <= nsnp; ++s) common += include(s) == 1 && exclude(s) == 1;
            if (common > 0) {
                auto block = [&](i4 c) {
                    blank_line();
                    line_num(" Include and Exclude files have SNP in common: ", c);
                    line_num("    Include : ", count_ones(include));
                    line_num("    Exclude : ", count_ones(exclude));
                };
                block(common);
                line("    Exclude list will overrides Include list !!!");
                // Clearing include makes the second report show the effective counts. With include
                // on SNPs 1 to 5 and exclude on 4 to 6, the first block gives 2 in common, 5 and
                // 3; the second gives 0, 3 and 3.
                for (i4 s = 1; s <= nsnp; ++s)
                    if (exclude(s) == 1) include(s) = 0;
                block(0);
            }
        }
        for (i4 s = 1; s <= nsnp; ++s) info.snp_usable(s) = include(s) == 1 ? 1 : 0;
    }
    // A position of 0 on one chip is enough to drop the SNP. in_all_chips is set here alone, so
    // without common_only it keeps its initial zeros and says nothing about the chips.
    if (info.common_only) {
        for (i4 s = 1; s <= nsnp; ++s) {
            info.in_all_chips(s) = 1;
            for (i4 j = 1; j <= info.nchip; ++j)
                if (info.chip_pos(s, j) == 0) info.in_all_chips(s) = 0;
            if (info.in_all_chips(s) == 0) info.snp_usable(s) = 0;
        }
    }
    // Needed when there is no include list, since all flags were then set to 1. With an include
    // list the overlap is already gone and this changes nothing.
    if (info.use_exclude_snp)
        for (i4 s = 1; s <= nsnp; ++s)
            if (exclude(s) == 1) info.snp_usable(s) = 0;
    // Sex chromosome SNPs are kept out of the general comparisons: the test is >=, so chromosomes
    // numbered above chrX go too. sex_set selects its own SNPs without snp_usable and is not
    // affected.
    if (info.sex_chr_x)
        for (i4 s = 1; s <= nsnp; ++s)
            if (info.snp_chr(s) >= info.chrx_number) info.snp_usable(s) = 0;
}

// Must run after choose_usable, which may switch on use_include_snp and use_exclude_snp for
// chromosome lists. The chrX and chrY include counts are the names matched in the map, whatever
// chromosome those SNPs are on.
void summary(const SnpChipMap& info, const Vec<i4>& include, const Vec<i4>& exclude, const Vec<i4>& incx,
             const Vec<i4>& incy) {
    auto count_chr = [&](auto pred) {
        i4 n = 0;
        for (i4 s = 1; s <= info.nsnp; ++s) n += pred(info.snp_chr(s)) ? 1 : 0;
        return n;
    };
    if (info.sex_chr_x) {
        line_num(" SNP in chr >= chrX: ", count_chr([&](i4 c) { return c >= info.chrx_number; }));
        line_num(" SNP in chrX: ", count_chr([&](i4 c) { return c == info.chrx_number; }));
    }
    if (info.use_include_snp_chr_x) line_num(" Include SNP chrX: ", count_ones(incx));
    if (info.sex_chr_y) line_num(" SNP in chrY: ", count_chr([&](i4 c) { return c == info.chry_number; }));
    if (info.use_include_snp_chr_y) line_num(" Include SNP chrY: ", count_ones(incy));
    if (info.use_include_snp) line_num(" Include SNP: ", count_ones(include));
    if (info.use_exclude_snp) line_num(" Exclude SNP: ", count_ones(exclude));
    if (info.common_only) line_num(" SNP in common: ", count_ones(info.in_all_chips));
    line_num(" Maximum Available SNP for calculations: ", count_ones(info.snp_usable));
    fio::print();
}

// Positions on chip a of the SNPs whose mask holds, in map order.
template <class Mask>
Vec<i4> positions(const SnpChipMap& info, i4 a, Mask&& mask) {
    std::vector<i4> v;
    // Map order makes lists of the same SNPs on different chips run in parallel. With (chip 1,
    // chip 2) positions (5,2), (0,3), (1,7) and all usable, the pair (1,2) gives 5, 1 and the pair
    // (2,1) gives 2, 7, so entry k is the same SNP in both. The mask must require a positive
    // position on chip a, or zeros would enter the list.
    for (i4 s = 1; s <= info.nsnp; ++s)
        if (mask(s)) v.push_back(info.chip_pos(s, a));
    return Vec<i4>::from(std::move(v));
}

// The X or Y set: flags and per-chip lists.
void sex_set(SnpChipMap& info, i4 chr, bool use_include, const Vec<i4>& include, Vec<i4>& flag, Vec<IndexList>& lists,
             const char* heading) {
    flag.fill(0);
    // An include file replaces the chromosome test for the flag, so it can mark SNPs on other
    // chromosomes. The per-chip lists below test the chromosome again and leave those out.
    for (i4 s = 1; s <= info.nsnp; ++s) flag(s) = use_include ? include(s) : (info.snp_chr(s) == chr ? 1 : 0);
    blank_line();
    line(heading);
    for (i4 a = 1; a <= info.nchip; ++a) {
        lists(a).idx = positions(info, a, [&](i4 s) { return info.snp_chr(s) == chr && info.chip_pos(s, a) > 0 && flag(s) == 1; });
        fio::write(kOut, "(A,I3,A,I8)", "  Chip ", a, ": ", lists(a).idx.size());
    }
}

void chip_tables(SnpChipMap& info, const Vec<i4>& include, const Vec<i4>& exclude, const Vec<i4>& incx,
                 const Vec<i4>& incy) {
    const i4 nc = info.nchip, nsnp = info.nsnp;
    blank_line();
    line(" Chip identification");
    for (i4 a = 1; a <= nc; ++a)
        fio::write(kOut, "(A,I3,A,A)", "   Chip ", a, ": ", kx::text::trim(info.chip_names(a)));
    fio::print();
    blank_line();
    line(" Number of SNP by Chip");
    // Counts SNPs present on both chips whether usable or not, so the diagonal holds the size of
    // each chip; chip_list is sized from it further down.
    for (i4 a = 1; a <= nc; ++a)
        for (i4 b = 1; b <= nc; ++b) {
            i4 n = 0;
            for (i4 s = 1; s <= nsnp; ++s) n += info.chip_pos(s, a) > 0 && info.chip_pos(s, b) > 0;
            info.nshared2(a, b) = n;
        }
    // Positions on a chip must lie within 1..n, where n is the number of SNPs the map places on
    // it. Positions 1, 2 and 5 give n = 3 and m = 1, and the run stops. This bounds the positions
    // but does not test that they differ.
    for (i4 a = 1; a <= nc; ++a) {
        i4 n = 0, m = 0;
        for (i4 s = 1; s <= nsnp; ++s) n += info.chip_pos(s, a) > 0;
        for (i4 s = 1; s <= nsnp; ++s) m += info.chip_pos(s, a) > n;
        if (m > 0)
            kx::stop(fio::format("(A,1X,I0,A,1X,I0,A,1X,I0)", " Chip: ", a, " numbers of SNP with index>0 (#snp): ", n,
                                 " numbers of snp with index > #snp in chip: ", m));
    }
    print_table_rows(upper(info.nshared2, nc), nc);
    fio::print();
    summary(info, include, exclude, incx, incy);

    info.chip_list = Vec<IndexList>(nc);
    info.common2 = Mat<IndexList>(nc, nc);
    info.common2b = Mat<IndexList>(nc, nc);
    info.common3.resize(nc);
    info.chrx_list = Vec<IndexList>(nc);
    info.chry_list = Vec<IndexList>(nc);
    // The lists are sized to the chip here but not filled.
    for (i4 a = 1; a <= nc; ++a) info.chip_list(a).idx = Vec<i4>(info.nshared2(a, a));
    for (i4 a = 1; a <= nc; ++a)
        for (i4 b = 1; b <= nc; ++b) {
            auto mask = [&](i4 s) { return info.snp_usable(s) == 1 && info.chip_pos(s, a) > 0 && info.chip_pos(s, b) > 0; };
            info.common2(a, b).idx = positions(info, a, mask);
            info.common2b(a, b).idx = info.common2(a, b).idx;
            info.ncommon2(a, b) = static_cast<i4>(info.common2(a, b).idx.size());
        }
    // The list holds positions on the first chip, a, so each ordering of the same three chips has
    // its own list, all of equal length and in the same SNP order. The work grows as the cube of
    // the number of chips times the number of SNPs.
    for (i4 a = 1; a <= nc; ++a)
        for (i4 b = 1; b <= nc; ++b)
            for (i4 c = 1; c <= nc; ++c) {
                auto mask = [&](i4 s) {
                    return info.snp_usable(s) == 1 && info.chip_pos(s, a) > 0 && info.chip_pos(s, b) > 0 &&
                           info.chip_pos(s, c) > 0;
                };
                info.common3(a, b, c).idx = positions(info, a, mask);
                info.ncommon3(a, b, c) = static_cast<i4>(info.common3(a, b, c).idx.size());
            }
    blank_line();
    line(" Number of effective SNP by Chip for parent-progeny conflicts");
    print_table_rows(upper(info.ncommon2, nc), nc);
    if (info.sex_chr_x)
        sex_set(info, info.chrx_number, info.use_include_snp_chr_x, incx, info.chrx_flag, info.chrx_list,
                " Number of effective SNP by Chip for sex determination by chrX");
    if (info.sex_chr_y)
        sex_set(info, info.chry_number, info.use_include_snp_chr_y, incy, info.chry_flag, info.chry_list,
                " Number of effective SNP by Chip for sex determination by chrY");
    info.chip_tally = Vec<i4>(nc, 0);
}

}  // namespace

void read_snp_chip_map(SnpChipMap& info, std::string_view map_file_name, i4 maxsnp) {
    const std::string map_file(kx::text::trim(map_file_name));
    require_file(map_file);
    detail::OwnedChannel map;
    if (!map.open_text(map_file)) kx::stop("Error in open \"" + map_file + "\" file not exist");
    lines::check_text_format(map.unit());

    // Header.
    Words w;
    // An empty file becomes a header without columns, which then stops at the column checks below.
    if (!w.next(map.unit())) w.count = 0;
    i4 snp_col = 0, pos_col = 0, chr_col = 0;
    std::vector<i4> chip_cols;
    std::vector<std::string> chip_words;
    for (i4 k = 1; k <= w.count; ++k) {
        // Header names match in any letter case, and when several columns fit the same role the
        // last one wins. Chips are numbered in header order by the CHIP prefix alone: in "snp_id
        // chr pos chipA chipB" chip 1 is column 4 and chip 2 is column 5.
        const std::string u = upper_case(w.word(k));
        if (u == "SNP_ID" || u == "NAME" || u == "SNPNAME" || u == "SNPID") snp_col = k;
        if (u == "POS" || u == "POSITION" || u == "LOCATION" || u == "BPPOS") pos_col = k;
        if (u == "CHR" || u == "CHROMOSOME" || u == "CHROME") chr_col = k;
        if (u.starts_with("CHIP")) {
            chip_cols.push_back(k);
            chip_words.push_back(u);
        }
    }
    info.nchip = static_cast<i4>(chip_cols.size());
    // Past these two checks nchip is 0 exactly when mapfile_mode is set, and the chip loops and
    // tables below are then empty.
    if (info.nchip > 0 && info.mapfile_mode) {
        blank_line();
        kx::stop_lines({" Chip Information present in mapfile. No valid with option --mapfile",
                        "    Use the option --chips "});
    }
    if (info.nchip == 0 && !info.mapfile_mode) kx::stop(fio::list_text("CHIP column not found"));
    if (info.nchip > 0) {
        info.chip_names = Vec<std::string>(info.nchip);
        for (i4 j = 1; j <= info.nchip; ++j)
            info.chip_names(j) = kx::text::assign_padded(kWordLen, chip_words[static_cast<std::size_t>(j - 1)]);
    }
    if (snp_col == 0 || chr_col == 0 || pos_col == 0)
        kx::stop(fio::list_text("SNP_ID, CHR or POS  column not found"));
    if (info.print_level > 0) {
        line("  Columns");
        line_num("    SNP_ID ", snp_col);
        line_num("    CHR    ", chr_col);
        line_num("    POS    ", pos_col);
        for (i4 j = 1; j <= info.nchip; ++j)
            fio::write(kOut, "(A,2(I6,1X))", "    Chip ", j, chip_cols[static_cast<std::size_t>(j - 1)]);
    }
    // Chip columns were collected from left to right, so the last is the largest. Each data row
    // must have at least this many words before any of them is taken.
    const i4 needed = std::max({snp_col, chr_col, pos_col, chip_cols.empty() ? 0 : chip_cols.back()});

    // Tables and count.
    db_hash snpid, chr_pos;
    new_table(snpid, "snpid", true, 10000);
    if (info.print_level > 0) dbh::print_db_status(snpid);
    new_table(chr_pos, "chr_pos", true, 10000);
    if (info.print_level > 0) dbh::print_db_status(chr_pos);
    info.nsnp = 0;
    while (w.next(map.unit())) ++info.nsnp;
    // Room for 1.7 times the rows keeps the tables partly empty even when all keys differ: 1000
    // rows give 1700. The lower bound of 1 covers a map with a header alone.
    const i4 size = std::max(1, static_cast<i4>(1.7f * static_cast<float>(info.nsnp)));
    dbh::align_db(snpid, size);
    dbh::align_db(chr_pos, size);
    blank_line();
    line_num(" Number of SNP from snp_info file: ", info.nsnp);
    // Checked before the per-SNP arrays are allocated.
    if (maxsnp < info.nsnp)
        kx::stop(fio::format("(A,I0)", "Number of SNPs greater than \"maxsnp\": ", maxsnp));

    const i4 nsnp = info.nsnp, nc = info.nchip;
    info.nshared2 = Mat<i4>(nc, nc, 0);
    info.in_all_chips = Vec<i4>(nsnp, 0);
    info.chip_pos = Mat<i4>(nsnp, nc, 0);
    info.snp_usable = Vec<i4>(nsnp, 0);
    info.chrx_flag = Vec<i4>(nsnp, 0);
    info.chry_flag = Vec<i4>(nsnp, 0);
    info.ncommon2 = Mat<i4>(nc, nc, 0);
    info.ncommon3.resize(nc);
    info.snp_chr = Vec<i4>(nsnp, 0);
    info.snp_names = Vec<std::string>(nsnp, std::string(kWordLen, ' '));
    info.nsnp_copy = nsnp;

    // List files.
    std::array<ListFile, 4> lists = {{
        {&info.use_include_snp, &info.include_snp_file, " Read include_snp file ", "  SNP to use in calculations", {}, {}},
        {&info.use_include_snp_chr_x, &info.include_snp_chr_x_file, " Read include_snp_chr_x file ",
         "  SNP to use in calculations for CHR X", {}, {}},
        {&info.use_include_snp_chr_y, &info.include_snp_chr_y_file, " Read include_snp_chr_y file ",
         "  SNP to use in calculations for CHR Y", {}, {}},
        {&info.use_exclude_snp, &info.exclude_snp_file, " Read exclude_snp file ", "  SNP to use in calculations", {}, {}},
    }};
    for (auto& l : lists) {
        if (!*l.use) continue;
        l.flags = Vec<i4>(nsnp, 0);
        const std::string name(kx::text::trim(*l.name));
        require_file(name);
        detail::OwnedChannel ch;
        if (!ch.open_text(name)) kx::stop("Error in open \"" + name + "\" file not exist");
        new_table(l.table, "snpid", false, 10000);
        i4 k = 0;
        Words lw;
        while (lw.next(ch.unit())) {
            // Just the first word of a line is used. k counts lines, so a name listed twice adds
            // two to the reported number.
            dbh::insert_el_char(l.table, "snpid", lw.count > 0 ? lw.word(1) : std::string_view());
            ++k;
        }
        blank_line();
        fio::write(kOut, "(5A,I0,A)", l.message, "\"", name, "\"", " - ", k, l.closing);
    }

    // Data pass.
    io::rewind(map.unit());
    // Skips the header again, so that row i of the data is SNP i.
    w.next(map.unit());
    i4 ndup = 0, ndup_pos = 0;
    for (i4 i = 1; i <= nsnp && w.next(map.unit()); ++i) {
        if (i <= 10 && info.print_level > 0) {
            std::vector<std::string> first;
            for (i4 k = 1; k <= std::min(w.count, 20); ++k) first.emplace_back(w.word(k));
            fio::print(first);
        }
        if (w.count < needed)
            kx::stop("Error in snp_info file: SNP line " + std::to_string(i) + " has " + std::to_string(w.count) +
                     " fields, " + std::to_string(needed) + " needed");
        const std::string name = kx::text::assign_padded(kWordLen, w.word(snp_col));
        // Lists are looked up from the map side, so a listed name that the map lacks has no effect
        // and is not reported.
        for (auto& l : lists)
            if (*l.use && dbh::find_key_char(l.table, name)) l.flags(i) = 1;
        if (count_key(snpid, "snpid", name)) ++ndup;
        const i4 chr = chromosome(w.word(chr_col), info, i);
        const i4 pos = leading_int(w.word(pos_col));
        // Rows with position 0 or below are not entered in the table, so SNPs without a known
        // position do not count as duplicates of each other. Three rows at chromosome 1, position
        // 500 raise ndup_pos by one and are listed as 1_500 with count 3.
        if (pos > 0 && count_key(chr_pos, "chr_pos", std::to_string(chr) + "_" + std::to_string(pos))) ++ndup_pos;
        info.snp_chr(i) = chr;
        info.snp_names(i) = name;
        for (i4 j = 1; j <= nc; ++j) info.chip_pos(i, j) = leading_int(w.word(chip_cols[static_cast<std::size_t>(j - 1)]));
        if (i <= 10 && info.print_level > 0) {
            std::vector<i4> row(static_cast<std::size_t>(nc));
            for (i4 j = 1; j <= nc; ++j) row[static_cast<std::size_t>(j - 1)] = info.chip_pos(i, j);
            fio::print(row);
        }
    }
    // Tested after the whole pass, so the file lists every repeated name and not just the first. A
    // repeated name stops the run because names identify the SNPs; a shared position below is a
    // warning.
    if (ndup > 0) {
        blank_line();
        line_num(" Number of duplicate SNP: ", ndup);
        write_duplicates(snpid, "snpid", "duplicate_snp", false, "Duplicate SNP: ");
        kx::stop("List of duplicate SNP: \"duplicate_snp\"");
    }
    if (ndup_pos > 0) {
        blank_line();
        line_num(" ***** WARNING *****  Number of duplicate SNP by chr_pos: ", ndup_pos);
        write_duplicates(chr_pos, "chr_pos", "duplicate_snp_chr_pos", true, "Duplicate SNP chr_pos: ");
        line(" ***** List of duplicate SNP: \"duplicate_snp_chr_pos\"");
    }
    choose_usable(info, lists[0].flags, lists[3].flags);
    chip_tables(info, lists[0].flags, lists[3].flags, lists[1].flags, lists[2].flags);
}

}  // namespace kx::gfile
