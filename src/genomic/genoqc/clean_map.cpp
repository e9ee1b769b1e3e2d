// Clean copies of the map and of the extra-information file: the input without the lines
// of the markers (animals) that quality control removed, under the input's name followed
// by "_clean".
//
// Map lines are read as the map readers read them: a line whose first non-blank character
// is "#" is no line at all, text from a later "#" on is dropped, and the rest is split at
// blanks into at most 50 words.  A copied line is its words, each preceded by one blank;
// in the map without header the first word (the old marker number) becomes the marker's
// new number: the kept markers numbered 1, 2, ... in the order of their map ranks.
//
// Nothing is cut: words keep every character and extra-information lines are copied
// whole.  A line beyond the last marker (animal) has no status and is refused.
#include <string>
#include <vector>

#include "genomic/gfile/gfile_kind.hpp"
#include "genomic/genoqc/detail/export_common.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::grm {

namespace {

constexpr std::size_t max_words = 50;

io::Unit open_input(const std::string& file) {
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    return io::Unit::open_free(file, o);
}

/// The words of the next map line that is not a comment line; false at the end of the file.
bool next_map_words(io::Unit& u, std::vector<std::string>& words) {
    std::string_view l;
    for (;;) {
        if (io::read_line_view(u, l) != io::ReadStatus::Ok) return false;
        const auto a = l.find_first_not_of(' ');
        if (a != std::string_view::npos && l[a] == '#') continue;
        if (a != std::string_view::npos) l.remove_prefix(a);
        const auto h = l.find('#');
        if (h != std::string_view::npos) l = l.substr(0, h);
        words.assign(max_words + 1, std::string());
        const i4 n = gfile::split_words(l, words);
        if (static_cast<std::size_t>(n) > max_words)
            stop_lines({fio::list_text("Error in nums splitting string starting: "),
                        fio::list_text(std::string(l.substr(0, 80))),
                        fio::list_text("into m:", static_cast<int>(max_words), "items")});
        words.resize(static_cast<std::size_t>(n));
        return true;
    }
}

/// The words from the first'th on, each preceded by one blank.
std::string joined(const std::vector<std::string>& words, std::size_t first) {
    std::string s;
    for (std::size_t k = first; k < words.size(); ++k) s.append(" ").append(words[k]);
    return s;
}

[[noreturn]] void surplus(const std::string& file, i8 count, std::string_view what) {
    stop(" More lines in \"" + file + "\" than its " + text::itoa(count) + " " + std::string(what));
}

}  // namespace


void write_clean_map(const marker_status_t& marker_status, const input_options& input) {
    const std::string file(detail::rtrim(input.map_file));
    io::Unit in = open_input(file);
    io::write_file_whole(file + "_clean", detail::text_out(), [&](int u) {
        std::vector<std::string> words;
        if (!next_map_words(in, words)) return;
        io::write_text(u, joined(words, 0));
        for (i8 k = 1; next_map_words(in, words); ++k) {
            if (k > marker_status.size()) surplus(file, marker_status.size(), "markers");
            if (marker_status(k) == 0) io::write_text(u, joined(words, 0));
        }
    });
}

void write_clean_chrinfo(const marker_status_t& marker_status, const input_options& input,
                         const genotype_state& genotypes) {
    const std::string file(detail::rtrim(input.map_file));
    const Vec<i4> number = detail::kept_marker_numbers(marker_status, genotypes.snp_map);
    io::Unit in = open_input(file);
    io::write_file_whole(file + "_clean", detail::text_out(), [&](int u) {
        std::vector<std::string> words;
        for (i8 k = 1; next_map_words(in, words); ++k) {
            if (k > marker_status.size()) surplus(file, marker_status.size(), "markers");
            if (marker_status(k) == 0) io::write_text(u, text::itoa(number(k)) + joined(words, 1));
        }
    });
}

void write_clean_extra_info(const Vec<i4>& animal_status, const snp_options& snp) {
    const std::string file(detail::rtrim(snp.extra_info_pca_file));
    io::Unit in = open_input(file);
    io::write_file_whole(file + "_clean", detail::text_out(), [&](int u) {
        std::string_view l;
        for (i8 b = 1; io::read_line_view(in, l) == io::ReadStatus::Ok; ++b) {
            if (b > animal_status.size()) surplus(file, animal_status.size(), "genotyped animals");
            if (animal_status(b) == 0) io::write_text(u, detail::rtrim(l));
        }
    });
}

}  // namespace kx::grm
