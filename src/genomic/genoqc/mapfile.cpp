// Map files of the genomic module: the map with a header line naming its columns and the
// older map without header, into snp_map (marker number or rank, chromosome, position)
// and snp_names, ranked by chromosome, position and name.
//
// Each file is read in one pass: the lines are checked in order (the first bad line stops
// the run), held, then counted against the markers of the genotype input.  Row k of the
// map always describes marker k; the sort only writes ranks into column 1.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "genomic/grm/relfile.hpp"
#include "params/fileutil.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/sort_mat.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::grm {

namespace {

struct map_line {
    i4 index = 0, chr = 0, pos = 0;
    std::string name;
};

constexpr i4 name_words = 13;  // 52 characters as 4-character words

io::Unit open_map(const std::string& file) {
    file_exists_or_stop(file);
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    return io::Unit::open_free(file, o);
}

[[noreturn]] void chr_below_one() { stop(" CHR Number equal 0, and should be > 0"); }
[[noreturn]] void real_position(i4 chr, std::string_view pos) {
    stop_lines({" POS sould be integer not real", fio::list_text(chr, std::string(pos))});
}

/// Integer value of a position word (no point): false when it is not an integer.
bool position_value(std::string_view w, i4& v) {
    const char* b = w.data();
    if (!w.empty() && w.front() == '+') ++b;
    const auto r = std::from_chars(b, w.data() + w.size(), v);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

/// The " Reading MAP file: " line, then the count against the markers.
void check_count(const std::string& file, i4 n, i4 nsnp) {
    fio::write(io::STDOUT, "(/,A,A,A,I0,A,I0)", " Reading MAP file: ", "\"" + file, "\" - ", n, " SNPs out of ", nsnp);
    if (n != nsnp) stop(fio::list_text("Error in reading CHRINFO: different number of SNP ", n, nsnp));
}

/// snp_map and snp_names from the lines, the two "Min and max" lines.
void store_map(const std::vector<map_line>& lines, bool names, genotype_state& g) {
    const i4 n = static_cast<i4>(lines.size());
    g.snp_map = Mat<i4>(n, 3);
    g.snp_names = names ? Vec<std::string>(n) : Vec<std::string>();
    for (i4 k = 1; k <= n; ++k) {
        const map_line& l = lines[static_cast<std::size_t>(k - 1)];
        g.snp_map(k, 1) = l.index;
        g.snp_map(k, 2) = l.chr;
        g.snp_map(k, 3) = l.pos;
        if (names) g.snp_names(k) = l.name;
    }
}

void print_min_max(const genotype_state& g) {
    const Mat<i4>& m = g.snp_map;
    const i4 n = static_cast<i4>(m.rows());
    if (n < 1) return;
    auto range = [&](i4 c) {
        i4 lo = m(1, c), hi = m(1, c);
        for (i4 k = 2; k <= n; ++k) lo = std::min(lo, m(k, c)), hi = std::max(hi, m(k, c));
        return std::pair<i4, i4>{lo, hi};
    };
    const auto [cmin, cmax] = range(2);
    const auto [smin, smax] = range(1);
    fio::write(io::STDOUT, "(/,A,2(I0,1X))", "    Min and max # of chromosome: ", cmin, cmax);
    fio::write(io::STDOUT, "(/,A,2(I0,1X))", "    Min and max # of SNP: ", smin, smax);
}

/// Column 1 of snp_map := rank of each marker by chromosome, position (and name).
void rank_markers(bool by_name, genotype_state& g) {
    const i4 n = static_cast<i4>(g.snp_map.rows());
    const i4 rank_row = 4 + name_words;
    Mat<i4> t(rank_row, n);
    for (i4 k = 1; k <= n; ++k) {
        t(1, k) = k;
        t(2, k) = g.snp_map(k, 2);
        t(3, k) = g.snp_map(k, 3);
        char text[4 * name_words];
        std::memset(text, ' ', sizeof text);
        if (by_name) {
            const std::string& s = g.snp_names(k);
            std::memcpy(text, s.data(), std::min(s.size(), sizeof text));
        }
        std::memcpy(&t(4, k), text, sizeof text);
    }
    std::vector<i4> keys{2, 3};
    std::string types = "ii";
    if (by_name) {
        for (i4 w = 0; w < name_words; ++w) keys.push_back(4 + w);
        types.append(name_words, 'a');
    }
    sortmat(t, keys, n, "a", types);
    for (i4 m = 1; m <= n; ++m) {
        t(rank_row, m) = m;
        g.snp_map(t(1, m), 1) = m;
    }
}

}  // namespace

void read_map_file(input_options& in, i4 msg, genotype_state& g) {
    in.map_snp_names = true;
    in.sort_chrinfo = true;
    const std::string file = std::string(detail::rtrim(in.map_file));
    io::Unit u = open_map(file);
    constexpr std::size_t max_words = 50, width = 52;
    std::vector<i4> ints(max_words, 0);
    std::vector<std::string> words(max_words);
    int count = 0;
    params::read_line_words(u, ints, words, count, false, width);
    i4 cname = 0, cchr = 0, cpos = 0;
    for (int k = 1; k <= count; ++k) {
        const std::string w = params::to_upper(words[static_cast<std::size_t>(k - 1)]);
        if (w == "SNPID" || w == "SNP_ID" || w == "NAME") cname = k;
        if (w == "CHR" || w == "CHROMOSOME") cchr = k;
        if (w == "POS" || w == "BPPOS" || w == "LOCATION" || w == "POSITION") cpos = k;
    }
    if (cname == 0 || cchr == 0 || cpos == 0) stop("SNP_ID, CHR or POS  column not found");
    if (msg > 0) fio::print("Columns", " SNP_ID ", cname, " CHR ", cchr, " POS ", cpos);
    const i4 need = std::max({cname, cchr, cpos});
    std::vector<map_line> lines;
    for (;;) {
        std::fill(ints.begin(), ints.end(), 0);
        params::read_line_words(u, ints, words, count, false, width);
        if (count < 0) break;
        const i4 k = static_cast<i4>(lines.size()) + 1;
        if (count < need) stop(fio::format("(A,I0)", "Error in reading MAP file: too few columns at line ", k + 1));
        map_line l;
        l.index = k;
        l.chr = ints[static_cast<std::size_t>(cchr - 1)];
        if (l.chr < 1) chr_below_one();
        const std::string& pw = words[static_cast<std::size_t>(cpos - 1)];
        if (pw.find('.') != std::string::npos) real_position(l.chr, pw);
        if (!position_value(pw, l.pos)) l.pos = ints[static_cast<std::size_t>(cpos - 1)];
        l.name = words[static_cast<std::size_t>(cname - 1)];
        lines.push_back(std::move(l));
    }
    u.close();
    check_count(file, static_cast<i4>(lines.size()), g.nsnp);
    store_map(lines, true, g);
    if (msg > 0)
        for (std::size_t k = 0; k < std::min<std::size_t>(20, lines.size()); ++k)
            fio::write(io::STDOUT, "(3(I10,1X),A)", lines[k].index, lines[k].chr, lines[k].pos, lines[k].name);
    print_min_max(g);
    rank_markers(true, g);
}

void read_chrinfo_file(const input_options& in, i4 msg, genotype_state& g) {
    const bool names = in.map_snp_names;
    const std::string file = std::string(detail::rtrim(in.map_file));
    io::Unit u = open_map(file);
    std::vector<map_line> lines;
    std::string text;
    while (io::read_line(u, text) == io::ReadStatus::Ok) {
        map_line l;
        std::string pw;
        const io::ReadStatus st = names ? fio::read_list_str(text, l.index, l.chr, pw, l.name)
                                        : fio::read_list_str(text, l.index, l.chr, pw);
        if (st != io::ReadStatus::Ok) break;
        if (l.index < 1) stop(" SNP index equal 0, and should be > 0");
        if (l.chr < 1) chr_below_one();
        if (pw.find('.') != std::string::npos) real_position(l.chr, pw);
        if (!position_value(pw, l.pos)) break;  // not a number: the reading ends as at a failed read
        lines.push_back(std::move(l));
    }
    u.close();
    const i4 nsnp = g.nsnp;
    check_count(file, static_cast<i4>(lines.size()), nsnp);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const map_line& l = lines[k];
        if (msg > 0 && k < 20) {
            if (names)
                fio::print(l.index, l.chr, l.pos, l.name);
            else
                fio::print(l.index, l.chr, l.pos);
        }
        if (l.index > nsnp) stop(fio::list_text("Error in reading CHRINFO: SNP id > # SNP", l.index, nsnp));
    }
    store_map(lines, names, g);
    print_min_max(g);
    if (in.sort_chrinfo) rank_markers(names, g);
}

void read_given_map(input_options& in, i4 msg, genotype_state& g) {
    if (!in.map_given) return;
    if (in.map_new)
        read_map_file(in, msg, g);
    else
        read_chrinfo_file(in, msg, g);
}

}  // namespace kx::grm
