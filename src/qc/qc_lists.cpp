// User lists of markers and animals turned into masks.
//
// Each routine only sets mask elements true, counts the list entries that made a mark and
// logs one line per mark; nothing is printed for a failure (the caller explains the
// status).  Lists are read free-format; blank lines are passed over.
#include <string>
#include <vector>

#include "qc/detail/qc_files.hpp"
#include "qc/qc_genomic.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

namespace {

std::string position_text(std::string_view what, i4 p) {
    return std::string(what) + std::string(text::trim(qc_int_to_text(p)));
}

/// Whether a text fits a key of `words` words whole: a longer one names no entry of the
/// table (cut to the key it could match an entry that is only its beginning).
bool fits_key(std::string_view t, i4 words) { return t.size() <= static_cast<std::size_t>(4 * words); }

/// Key of a text: its first 4 x words characters, blank-padded.
std::vector<i4> text_key(std::string_view t, i4 words) {
    std::vector<i4> key(static_cast<std::size_t>(words));
    std::string s(t);
    s.resize(static_cast<std::size_t>(4 * words), ' ');
    text_to_key(4 * words, s, key.data());
    return key;
}

i4 find_entry(const Hashtable& h, const std::vector<i4>& key) {
    i4 entry = 0;
    i8 slot = 0;
    hashtable_find(key.data(), h, entry, slot);
    return entry;
}

/// Inserts key; the entry number (the rank of the key among the distinct keys so far).
i4 insert_entry(Hashtable& h, const std::vector<i4>& key) {
    i4 entry = 0;
    i8 slot = 0;
    hashtable_insert(key.data(), h, entry, slot);
    return entry;
}

i4 slots_for(i4 markers) { return std::max(static_cast<i4>(1.3f * static_cast<r4>(markers)), 16); }

std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> f;
    for (auto w : text::split_words(line, " ")) f.emplace_back(w);
    return f;
}

}  // namespace

void qc_mark_markers_by_position(std::string_view list, i4 markers, Vec<i4>& mask, i4& count, i4 screen_level,
                                 i4& status, i4 log_channel) {
    count = 0;
    status = -1;
    io::Unit u = detail::open_input(list);
    if (!u) return;
    status = 0;
    for (;;) {
        i4 p = 0;
        const io::ReadStatus st = fio::read_list(u, p);
        if (st == io::ReadStatus::End) break;
        if (st != io::ReadStatus::Ok) {
            status = 1;
            break;
        }
        if (p < 1 || p > markers) {
            status = 2;
            break;
        }
        mask(p) = qc_true;
        ++count;
        qc_message(position_text("     Marker position ", p), screen_level, log_channel);
    }
}

void qc_mark_markers_by_map_entry(std::string_view list, std::string_view map, bool map_has_header, i4 markers,
                                  Vec<i4>& mask, i4& count, i4 screen_level, i4& status, i4 log_channel) {
    count = 0;
    status = -1;
    io::Unit lu = detail::open_input(list);
    if (!lu) return;
    status = -2;
    io::Unit mu = detail::open_input(map);
    if (!mu) return;
    Hashtable h;
    hashtable_init(h, 2, slots_for(markers), 4, "mem", false);
    status = 0;
    std::string line;
    if (map_has_header) (void)io::read_line(mu, line);
    while (io::read_line(mu, line) == io::ReadStatus::Ok) {
        std::vector<i4> key(2);
        if (fio::read_list_str(line, key[0], key[1]) != io::ReadStatus::Ok) {
            status = 3;
            break;
        }
        (void)insert_entry(h, key);
    }
    mu.close();
    if (status != 0) return;
    for (;;) {
        std::vector<i4> key(2);
        const io::ReadStatus st = fio::read_list(lu, key[0], key[1]);
        if (st == io::ReadStatus::End) break;
        if (st != io::ReadStatus::Ok) {
            status = 4;
            break;
        }
        const i4 e = find_entry(h, key);
        if (e < 1 || e > markers) continue;
        mask(e) = qc_true;
        ++count;
        qc_message(position_text("     Marker position ", e) + ": map entry " + text::itoa(key[0]) + " " +
                       text::itoa(key[1]),
                   screen_level, log_channel);
    }
}

void qc_mark_markers_by_snp_name(std::string_view list, std::string_view map, bool map_has_header, i4 name_column,
                                 i4 markers, Vec<i4>& mask, i4& count, i4 screen_level, i4& status, i4 log_channel) {
    count = 0;
    status = -1;
    io::Unit lu = detail::open_input(list);
    if (!lu) return;
    status = -2;
    io::Unit mu = detail::open_input(map);
    if (!mu) return;
    const std::size_t col = static_cast<std::size_t>(std::max(name_column, 1) - 1);
    std::string line;
    // First pass: header fields and the longest name.
    std::size_t header_fields = 0, longest = 1;
    if (map_has_header && io::read_line(mu, line) == io::ReadStatus::Ok) header_fields = split(line).size();
    std::vector<std::string> names;
    while (io::read_line(mu, line) == io::ReadStatus::Ok) {
        const auto f = split(line);
        names.push_back(col < f.size() ? f[col] : std::string());
        longest = std::max(longest, names.back().size());
    }
    mu.close();
    const i4 words = static_cast<i4>((longest - 1) / 4 + 1);
    Hashtable h;
    hashtable_init(h, words, slots_for(markers), 4, "mem", false);
    status = 0;
    for (const auto& n : names) (void)insert_entry(h, text_key(n, words));

    // The list's first line decides its form.
    std::size_t list_col = 0;
    bool first = true;
    while (io::read_line(lu, line) == io::ReadStatus::Ok) {
        const auto f = split(line);
        if (f.empty()) continue;
        if (first) {
            first = false;
            if (f.size() > 1) {
                if (f.size() != header_fields) {
                    status = -4;
                    return;
                }
                list_col = col;
            }
        }
        if (list_col >= f.size()) continue;
        const std::string& name = f[list_col];
        if (!fits_key(name, words)) continue;
        const i4 e = find_entry(h, text_key(name, words));
        if (e < 1 || e > markers) continue;
        mask(e) = qc_true;
        ++count;
        qc_message(position_text("     Marker position ", e) + ": map entry " + name, screen_level, log_channel);
    }
}

void qc_mark_markers_by_chromosome(std::span<const i4> chromosomes, const Vec<i4>& marker_chromosome, i4 markers,
                                   Vec<i4>& mask, i4& count, i4 screen_level, i4& status, i4 log_channel) {
    count = 0;
    status = 0;
    for (i4 i = 1; i <= markers; ++i) {
        const i4 c = std::abs(marker_chromosome(i));
        bool listed = false;
        // |x| == c without negating x (the list comes from the options: it may hold INT_MIN).
        for (i4 x : chromosomes) listed = listed || x == c || x == -c;
        if (!listed) continue;
        mask(i) = qc_true;
        ++count;
        qc_message(position_text("     Marker position ", i) + " on chromosome " + text::itoa(c), screen_level,
                   log_channel);
    }
}

namespace {

/// The common loop of the animal lists: entry(line, number, id) reads a list line (0, or the
/// status that ends the reading); listed IDs of genotyped animals are marked.
template <class Entry>
void mark_animals(std::string_view list, i4 animals, const Hashtable& ids, Vec<i4>& mask, i4& count, i4 sl,
                  i4& status, i4 log, std::string_view what, Entry&& entry) {
    count = 0;
    status = -1;
    io::Unit u = detail::open_input(list);
    if (!u) return;
    status = 0;
    const i4 words = std::max(ids.keylen, 1);
    std::string line, id, shown;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        if (text::strip(line).empty()) continue;
        const i4 st = entry(line, id, shown);
        if (st != 0) {
            status = st;
            break;
        }
        if (!table_ready(ids) || !fits_key(id, words)) continue;
        const i4 e = find_entry(ids, text_key(id, words));
        if (e < 1 || e > animals) continue;
        mask(e) = qc_true;
        ++count;
        qc_message(position_text("     Animal position ", e) + std::string(what) + shown, sl, log);
    }
}

}  // namespace

void qc_mark_animals_by_id(std::string_view list, i4 animals, const Hashtable& ids, Vec<i4>& mask, i4& count,
                           i4 screen_level, i4& status, i4 log_channel) {
    mark_animals(list, animals, ids, mask, count, screen_level, status, log_channel, ": ID ",
                 [](const std::string& line, std::string& id, std::string& shown) {
                     id = split(line).front();
                     shown = id;
                     return 0;
                 });
}

void qc_mark_animals_by_xrefid(std::string_view list, i4 animals, const Hashtable& ids, Vec<i4>& mask, i4& count,
                               i4 screen_level, i4& status, i4 log_channel) {
    mark_animals(list, animals, ids, mask, count, screen_level, status, log_channel, ": XrefID ",
                 [](const std::string& line, std::string& id, std::string& shown) {
                     i4 number = 0;
                     if (fio::read_list_str(line, number, id) != io::ReadStatus::Ok) return 6;
                     if (number <= 0) return 7;
                     shown = text::itoa(number) + " " + id;
                     return 0;
                 });
}

}  // namespace kx::qc
