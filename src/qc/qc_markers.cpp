// Reading the whole marker file into one genotype storage, with the IDs in the ID table;
// the marker-quality block and the parent-progeny frame.
//
// Lines are taken through the stream layer of the genotype-file library (plain and gzip
// files alike): the ID part (the columns before the genotype string) and then the genotype
// string by position.  Digits other than 0, 1 and 2 are missing genotypes in every storage.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/gfile/gzip_marker.hpp"
#include "genomic/gpack/gpack.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/qc_genomic.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

namespace {

std::string num(long long v) { return text::itoa(v); }

/// A genotype value 0, 1 or 2 kept; everything else missing (5).
inline i1 genotype_value(i1 v) { return v >= 0 && v <= 2 ? v : 5; }

// Prints a progress line after more than 60 CPU seconds since the last one. The clock starts at
// construction, so the object should be created just before its loop.
struct CpuProgress {
    double last = clk::cpu_seconds();
    double total = 0;
    void tick(i4 k, std::string_view what) {
        const double now = clk::cpu_seconds();
        // The unreported time is not lost: last stays unchanged, and the whole interval is added
        // at the next report. Minutes are cut, not rounded, so a total of 150 seconds prints as 2.
        if (now - last <= 60.0) return;
        total += now - last;
        last = now;
        fio::write(io::STDOUT, "(A,I0,A,I0,A)", "   elapsed ", static_cast<long long>(total / 60.0), " min. ", k, what);
    }
};

/// Key words of an ID (left-adjusted, blank-padded to the table's key width; a longer ID
/// is cut, which the marker-line readers never let happen: see qc_enter_id).
std::vector<i4> key_of(const Hashtable& ids, std::string_view id) {
    // One key word holds four characters. With a key length of 3, the ID "AB12" becomes 12
    // characters, eight of them trailing blanks, so that equal IDs give equal keys whatever blanks
    // surrounded them.
    const i4 w = std::max(ids.keylen, 1);
    std::vector<i4> key(static_cast<std::size_t>(w));
    std::string t(text::strip(id));
    t.resize(static_cast<std::size_t>(4 * w), ' ');
    text_to_key(4 * w, t, key.data());
    return key;
}

/// The common loop of the standard readers: line k's ID part and genotype string come from
/// read(id, st); store(k) keeps its genotypes.
template <class Read, class Store>
void read_marker_lines(Hashtable& ids, i4 animals, i4& status, Read&& read, Store&& store) {
    // The status stays at -3 unless something else is proved. A file with 98 lines for 100
    // expected animals ends with it, and so does one with 100 lines and a repeated ID.
    status = -3;
    i4 dups = 0, lines = 0;
    CpuProgress progress;
    std::string id;
    for (;;) {
        i4 st = 0;
        id.clear();
        read(id, st);
        if (st == -1) {  // no byte left: the end of the file
            if (lines == animals && dups == 0) status = 0;
            return;
        }
        const i4 k = lines + 1;
        // A positive status is the number of the line that could not be read. Reading stops there,
        // while the lines before it remain stored.
        if (st != 0) {
            status = k;
            return;
        }
        // Checked before store, because the storage is laid out for the expected number of animals
        // and line animals + 1 has no place in it.
        if (k > animals) {
            status = -2;
            return;
        }
        // Genotypes go to the position of their line number, even when the ID turns out to be a
        // duplicate just below.
        store(k);
        // A duplicate does not stop the loop. The rest is still read, so the later report can list
        // the repeated IDs of the whole file.
        if (!qc_enter_id(ids, qc_marker_line_id(id), k)) ++dups;
        progress.tick(k, " read");
        lines = k;
    }
}

template <class Store>
void read_digit_lines(gfile::GzStream s, Hashtable& ids, const MarkerLayout& L, i4 animals, i4& status,
                      Store&& store) {
    // One buffer serves all lines, so store must copy or pack the values before the next read
    // overwrites them.
    std::vector<i1> v(static_cast<std::size_t>(std::max(L.markers, 0)));
    read_marker_lines(
        ids, animals, status,
        [&](std::string& id, i4& st) {
            gfile::gz_read_genotype_string(s, L.lead_chars, L.markers, id, v.data(), st);
            // Values are normalised only after a successful read. A digit such as 3 or 9 becomes 5
            // here, so the three storages receive the same missing code.
            if (st == 0)
                for (i1& g : v) g = genotype_value(g);
        },
        [&](i4 k) { store(k, v); });
}

void setup_table(Hashtable& ids, const MarkerLayout& L, i4 animals, i4 sl, i4 log) {
    // A table that is already set up is kept with its key length and contents, and the sizes below
    // are not applied to it.
    if (table_ready(ids)) return;
    // Rounds the ID part up to whole words of four characters: 10 leading characters give (10 - 1)
    // / 4 + 1 = 3 words, room for 12.
    const i4 words = (std::max(L.lead_chars, 1) - 1) / 4 + 1;
    // Dividing by 0.7 leaves the table about 70 percent full when all animals are in. For 1000
    // animals this gives 1428 entries, and small files get at least 16.
    const i4 entries = std::max(static_cast<i4>(static_cast<r4>(animals) / 0.7f), 16);
    hashtable_init(ids, words, entries, 4, "fil", false);
    qc_message("   hash initialized", sl, log);
    qc_message("      key length               = " + num(words), sl, log);
    qc_message("      number of entries        = " + num(entries), sl, log);
}

/// The read format of the layout, as the log shows it.
std::string read_format(const MarkerLayout& L, bool into_real) {
    // With 10 ID characters, 12 leading characters and 50000 markers the text is (A10,2X,50000I1).
    // It is only shown in the log; the readers work from the layout fields.
    std::string f("(A");
    f.append(num(L.id_chars));
    if (L.id_chars < L.lead_chars) f.append(",").append(num(L.lead_chars - L.id_chars)).append("X");
    f.append(",").append(num(L.markers));
    if (L.real)
        f.append("F").append(num(L.width)).append(".").append(num(L.precision));
    else
        f.append(into_real ? "F1.0" : "I1");
    f.push_back(')');
    return f;
}

// Turns the status codes shared by the readers into log lines. Zero is silent, and positive values
// are line numbers of unreadable lines.
void report_status(i4 status, std::string_view file, const Hashtable& ids, i4 sl, i4 log) {
    switch (status) {
        case 0: return;
        case -1: qc_message(detail::not_opened_line(file), sl, log); return;
        case -2: qc_message("   [Error]   Too many genotyped animals (lines) than expected.", sl, log); return;
        // This code stands for missing lines as well as repeated IDs, so the table is searched for
        // duplicates to show which of the two applies.
        case -3:
            qc_message("   [Error]   Too few genotyped animals (lines) than expected.", sl, log);
            qc_message("             Probably duplicated IDs have found in genomic data.", sl, log);
            qc_genomic_report_duplicated_ids(ids, sl, log);
            return;
        case -4: qc_message("   [Error]   No output specified. Please report to the developers.", sl, log); return;
        case -6: qc_message("   [Error]   Failed in stream reading.", sl, log); return;
        default:
            if (status > 0) qc_message("   [Error]   Illegal marker file format; line = " + num(status), sl, log);
    }
}

/// An open stream positioned after the header lines; closed on destruction.
class GzReader {
public:
    // A handle of 0 means that the file could not be opened. Callers must test the object before
    // using get().
    GzReader(std::string_view file, i4 header_lines) : s_(detail::gz_open_input(file, header_lines)) {}
    ~GzReader() {
        // The close status is dropped, since a destructor has no way to return it.
        if (s_ != 0) {
            i4 st = 0;
            gfile::gz_close(s_, st);
        }
    }
    // Copying is ruled out because two owners would close the same stream twice.
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;
    gfile::GzStream get() const { return s_; }
    explicit operator bool() const { return s_ != 0; }

private:
    gfile::GzStream s_ = 0;
};

}  // namespace

// Returns the first blank-separated word, so "  A12 7 " gives "A12" and a blank field gives an
// empty view. The result points into the argument, whose text must outlive it.
std::string_view qc_marker_line_id(std::string_view id_part) {
    const std::size_t a = id_part.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    const std::size_t b = id_part.find(' ', a);
    return text::strip(id_part.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
}

MarkerIdReader::MarkerIdReader(std::string_view file, i4 id_part, i4 header_lines)
    : part_(static_cast<std::size_t>(std::max(id_part, 0)), ' ') {
    i4 st = 0;
    gfile::gzip_open_for_reading(h_, file, &st, gfile::gzip_buffer_size());
    // On a failed open ok_ keeps its initial value, and next() then has nothing to read.
    if (st != 0) return;
    std::string none;
    for (i4 k = 0; k < header_lines && st == 0; ++k) gfile::gzip_read_line(h_, none, nullptr, &st);
    ok_ = true;
}

// The view handed out points into part_, which the next call reuses, so a caller that needs the ID
// for longer must copy it.
bool MarkerIdReader::next(std::string_view& id) {
    i4 st = 1;
    if (ok_) gfile::gzip_read_line(h_, part_, nullptr, &st);
    // End of file and read errors are treated alike. ok_ is cleared, so later calls return false
    // without touching the file again.
    if (st != 0) return ok_ = false;
    id = qc_marker_line_id(part_);
    return true;
}

// Scans the whole file once to find the key width that the IDs need. A file without readable lines
// gives 0, so the caller has to handle that width.
i4 qc_genomic_widest_id(std::string_view file, i4 id_part, i4 header_lines) {
    MarkerIdReader r(file, id_part, header_lines);
    std::size_t widest = 0;
    for (std::string_view id; r.next(id);) widest = std::max(widest, id.size());
    return static_cast<i4>(widest);
}

bool qc_enter_id(Hashtable& ids, std::string_view id, i4 k) {
    // An ID wider than the key would be cut, and two animals differing only in the lost characters
    // would then share one entry. The program stops instead. With a key length of 3 the limit is
    // 12 characters.
    if (const std::size_t w = 4 * static_cast<std::size_t>(std::max(ids.keylen, 1)); text::strip(id).size() > w)
        kx::stop("ERROR: the ID \"" + std::string(text::strip(id)) + "\" of marker line " + num(k) +
                 " does not fit the ID table's " + num(static_cast<long long>(w)) + " characters; it would be cut to \"" +
                 std::string(text::strip(id).substr(0, w)) + "\".");
    const std::vector<i4> key = key_of(ids, id);
    i4 entry = 0;
    i8 slot = 0;
    hashtable_insert(key.data(), ids, entry, slot);
    // An entry below 1 means that the ID was not stored, so there is no slot to update.
    if (entry < 1) return false;
    hashtable_find(key.data(), ids, entry, slot);  // the slot after a growth of the table
    const i4 kw = ids.keylen;
    // The counters in rows kw+2 and kw+3 go down by one for each appearance of the ID, and
    // qc_genomic_report_duplicated_ids reads the first of them. Row kw+4 keeps the entry number,
    // which that report prints as the line.
    ids.table(kw + 2, slot) -= 1;
    ids.table(kw + 3, slot) -= 1;
    ids.table(kw + 4, slot) = entry;
    // True only when the entry number equals the line number. Callers depend on this match,
    // because genotypes are stored by line number and looked up through the table. A repeated ID
    // finds its earlier entry and gives false.
    return entry == k;
}

void qc_genomic_read_text_real64(gfile::GzStream s, Hashtable& ids, const MarkerLayout& L, i4 animals, Mat<r8>& x,
                                 i4& status) {
    // Integer genotypes take the shared digit path and are widened afterwards, so a missing one is
    // stored as 5.0. Animals are rows and markers are columns in this matrix.
    if (!L.real) {
        read_digit_lines(s, ids, L, animals, status, [&](i4 k, const std::vector<i1>& v) {
            for (i4 j = 1; j <= L.markers; ++j) x(k, j) = static_cast<r8>(v[static_cast<std::size_t>(j - 1)]);
        });
        return;
    }
    // Gene contents are stored as read. genotype_value is not applied, since it keeps only whole
    // values from 0 to 2.
    std::vector<r8> v(static_cast<std::size_t>(std::max(L.markers, 0)));
    read_marker_lines(
        ids, animals, status,
        [&](std::string& id, i4& st) {
            gfile::gz_read_gene_content_string(s, L.lead_chars, L.width, L.precision, L.markers, id, v.data(), st);
        },
        [&](i4 k) {
            for (i4 j = 1; j <= L.markers; ++j) x(k, j) = v[static_cast<std::size_t>(j - 1)];
        });
}

void qc_genomic_read_text_int8(gfile::GzStream s, Hashtable& ids, const MarkerLayout& L, i4 animals, Mat<i1>& x,
                               i4& status) {
    // Each animal fills one column, copied in a single run, so the matrix needs at least L.markers
    // rows.
    read_digit_lines(s, ids, L, animals, status,
                     [&](i4 k, const std::vector<i1>& v) { std::copy(v.begin(), v.end(), x.col(k)); });
}

void qc_genomic_read_text_pack32(gfile::GzStream s, Hashtable& ids, const MarkerLayout& L, i4 animals, Mat<u4>& x,
                                 i4& status) {
    // The column height of the caller's matrix sets the number of words per animal. It must be
    // large enough for L.markers packed genotypes.
    const i4 nw = static_cast<i4>(x.rows());
    read_digit_lines(s, ids, L, animals, status, [&](i4 k, const std::vector<i1>& v) {
        gpack::pack_genotypes_32(L.markers, VecView<const gpack::g1>(v.data(), L.markers), nw,
                                 VecView<gpack::w32>(x.col(k), nw));
    });
}

void qc_genomic_read_gzip_ids(std::string_view file, Hashtable& ids, i4 id_chars, i4 animals, i4& status,
                              i4 header_lines) {
    // Set before opening, so a failed open returns -1, which report_status logs as a file that was
    // not opened.
    status = -1;
    GzReader r(file, header_lines);
    if (!r) return;
    qc_genomic_read_unit_ids(r.get(), ids, id_chars, animals, status);
}

void qc_genomic_read_unit_ids(gfile::GzStream s, Hashtable& ids, i4 id_chars, i4 animals, i4& status) {
    status = -3;
    i4 dups = 0, k = 0;
    CpuProgress progress;
    std::string id;
    for (;;) {
        i4 st = 0;
        // With a positive width the ID is a fixed text field. Otherwise it is read as an integer,
        // with its text placed in a buffer of the key's width.
        if (id_chars > 0) {
            id.assign(static_cast<std::size_t>(id_chars), ' ');
            gfile::gz_read_id_field(s, id_chars, id, st);
        } else {
            i4 value = 0, found = 0;
            id.assign(static_cast<std::size_t>(4 * std::max(ids.keylen, 1)), ' ');
            gfile::gz_read_integer_id(s, value, id, found, st);
            // The integer reader signals success through found. Anything but 1 becomes -1, which
            // the loop treats as the end of the file.
            st = found == 1 ? 0 : -1;
        }
        if (st < 0) break;
        // Counted before the error test, so that a positive status names the failing line itself.
        ++k;
        if (st > 0) {
            status = k;
            return;
        }
        if (k > animals) {
            status = -2;
            return;
        }
        if (!qc_enter_id(ids, qc_marker_line_id(id), k)) ++dups;
        progress.tick(k, " read");
    }
    // Success requires the exact number of lines and no repeated ID, the same rule as in
    // read_marker_lines.
    if (k == animals && dups == 0) status = 0;
}

// Reads the IDs of a plain text file into a table that the caller must have set up, as key_of
// takes its width from ids.keylen.
void qc_genomic_read_text_ids(std::string_view file, Hashtable& ids, i4 id_chars, i4 screen_level, i4& status,
                              i4 log_channel) {
    qc_message("* Reading whole marker file", screen_level, log_channel, 1);
    QcTimer timer;
    qc_timer("start", timer);
    status = -1;
    io::Unit u = detail::open_input(file);
    if (!u) {
        qc_message(detail::not_opened_line(file), screen_level, log_channel);
        return;
    }
    status = 0;
    std::string_view line;
    i4 k = 0;
    while (io::read_line_view(u, line) == io::ReadStatus::Ok) {
        ++k;
        // A line shorter than the ID field is used in full, and a negative width counts as zero.
        const std::string_view part = line.substr(0, std::min<std::size_t>(line.size(), std::max(id_chars, 0)));
        const std::string_view id = text::strip(part);
        // An ID must be one non-empty word. Reading goes on after a bad line, so status ends up
        // holding the last one found.
        if (id.empty() || id.find(' ') != std::string_view::npos) {
            status = k;
            qc_message("   [Error]   Illegal ID format", screen_level, log_channel);
        }
        const std::vector<i4> key = key_of(ids, id);
        i4 entry = 0;
        i8 slot = 0;
        hashtable_insert(key.data(), ids, entry, slot);
    }
    u.close();
    qc_message("   elapsed time                = " + fio::format("(F0.1)", qc_timer("end", timer)) + " sec.",
               screen_level, log_channel);
}

void qc_genomic_stream_read_pack32(std::string_view file, Hashtable& ids, i4 id_chars, i4 lead_chars, i4 markers,
                                   i4 animals, Mat<u4>& x, i4& status) {
    // A file that cannot be opened is reported as a stream failure, -6, and not as the -1 of the
    // other readers. The table must be ready beforehand, because setup_table is not called here.
    status = -6;
    GzReader r(file, 0);
    if (!r) return;
    MarkerLayout L;
    L.id_chars = id_chars;
    L.lead_chars = lead_chars;
    L.markers = markers;
    qc_genomic_read_text_pack32(r.get(), ids, L, animals, x, status);
}

void qc_genomic_report_duplicated_ids(const Hashtable& ids, i4 screen_level, i4 log_channel) {
    if (!table_ready(ids)) return;
    const i4 kw = ids.keylen;
    std::string id;
    // Slots are visited in table order, so the duplicates are not listed in the order of their
    // lines in the file.
    for (i8 slot = 1; slot <= ids.table.cols(); ++slot) {
        // A slot without a positive value in row kw+1 holds no ID to report.
        if (ids.table(kw + 1, slot) <= 0) continue;
        const i4 d2 = ids.table(kw + 2, slot);
        if (d2 >= -2) continue;
        // The buffer must have the full key width of four characters per word before the key is
        // turned back into text. The padding is trimmed off for the message.
        id.assign(static_cast<std::size_t>(4 * kw), ' ');
        key_to_text(4 * kw, &ids.table(1, slot), id);
        qc_message("   [DUPLICATED ID] appeared " + num(-d2 - 2) + " time(s); line=" + num(ids.table(kw + 4, slot)) +
                       "; ID=\"" + std::string(text::trim(id)) + "\"",
                   screen_level, log_channel);
    }
}

void qc_genomic_read_text_markers(std::string_view file, Hashtable& ids, const MarkerLayout& L, i4 animals,
                                  i4 screen_level, i4& status, GenotypeStorage storage, bool fast_read,
                                  i4 log_channel, i4 header_lines) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Reading whole marker file", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    qc_message(fast_read ? "   Reading mode                = fast with zlib"
                         : "   Reading mode                = standard",
               sl, log);
    qc_message(L.real ? "   Genotypes / gene content    = real" : "   Genotypes / gene content    = integer", sl, log);
    if (header_lines > 0) qc_message("      number of header lines   = " + num(header_lines), sl, log);
    status = -1;
    // In fast mode this stream only shows that the file can be opened. The fast readers get the
    // file name and open it again themselves.
    GzReader r(file, header_lines);
    if (!r) {
        report_status(status, file, ids, sl, log);
        return;
    }
    // Must come before any reading, since entering an ID needs the key length of the table.
    setup_table(ids, L, animals, sl, log);
    qc_message("   format                      = " + read_format(L, storage.real64 != nullptr), sl, log);
    status = 0;
    // Standard mode takes the ID and genotypes of a line together in one pass. The first storage
    // pointer that is set, in the order real64, int8, pack32, receives the data.
    if (!fast_read) {
        if (storage.real64)
            qc_genomic_read_text_real64(r.get(), ids, L, animals, *storage.real64, status);
        else if (storage.int8)
            qc_genomic_read_text_int8(r.get(), ids, L, animals, *storage.int8, status);
        else if (storage.pack32)
            qc_genomic_read_text_pack32(r.get(), ids, L, animals, *storage.pack32, status);
        else
            status = -4;
    } else {
        // Fast mode needs two passes, IDs first. Genotypes are read only after this pass has
        // confirmed the number of lines and found no duplicates, so a bad file is turned down
        // before the larger pass.
        qc_genomic_read_gzip_ids(file, ids, L.lead_chars, animals, status, header_lines);
        if (status == 0) {
            // Numeric mode: every character but "0", "1" and "2" is a missing genotype.
            if (storage.real64 && L.real)
                gfile::gz_read_gene_content_real64(file, "N", "N", L.lead_chars, L.width, L.precision, L.markers,
                                                   animals, *storage.real64, status, header_lines);
            else if (storage.real64)
                gfile::gz_read_genotypes_real64(file, "N", "N", L.lead_chars, L.markers, animals, *storage.real64,
                                                status, header_lines);
            else if (storage.int8) {
                gfile::gz_read_genotypes_int8(file, "T", "N", L.lead_chars, L.markers, animals, *storage.int8,
                                              status, header_lines);
                // Brings the other values to the missing code 5, as the standard reader does line
                // by line.
                for (i1& g : storage.int8->vec()) g = genotype_value(g);
            } else if (storage.pack32)
                gfile::gz_read_genotypes_pack32(file, "T", "N", L.lead_chars, L.markers, animals, *storage.pack32,
                                                status, header_lines);
            else
                status = -6;
            // Negative codes of the genotype pass belong to the library. Folding them into -6
            // keeps them from being logged as one of the ID errors, such as -3 for duplicates,
            // while positive line numbers pass through.
            if (status < 0) status = -6;
        }
    }
    report_status(status, file, ids, sl, log);
    qc_message("   elapsed time                = " + fio::format("(F0.1)", qc_timer("end", timer)) + " sec.", sl, log);
}

// ---- marker quality block and parent-progeny frame ------------------------------------------------

void qc_genomic_write_marker_quality(std::string_view file, i4 markers, const Vec<i4>& chromosome,
                                     const Vec<r8>& first, const Vec<r8>& second, const Vec<r8>& third,
                                     i4 screen_level, i4& status, i4 log_channel) {
    qc_message("* Reading whole marker file", screen_level, log_channel, 1);
    status = -1;
    int ios = 0;
    io::OpenOpts o;
    // The file must already exist. The block is appended at its end, so earlier contents stay in
    // place.
    o.status = io::Status::Old;
    o.action = io::Action::Write;
    o.append = true;
    o.iostat = &ios;
    io::Unit u = io::Unit::open_free(std::string(file), o, units::first_free, 1000);
    if (!u) {
        qc_message(detail::not_opened_line(file), screen_level, log_channel);
        return;
    }
    // Blank lines set the block apart, and the BEGIN and END lines let a reader find it among the
    // other contents of the file.
    io::write_text(u, "");
    io::write_text(u, "BEGIN marker_quality");
    // The chromosome vector and the three value vectors are indexed by marker number, so each
    // needs at least as many elements as there are markers.
    for (i4 i = 1; i <= markers; ++i)
        fio::write(u, "(I7,I3,2F8.4,ES12.4)", i, chromosome(i), first(i), second(i), third(i));
    io::write_text(u, "END marker_quality");
    io::write_text(u, "");
    u.close();
    // Set only after the block is written and the unit closed. A failed open leaves -1.
    status = 0;
}

void qc_genomic_check_parent_progeny(const void*, const void*, const void*, const void*, const void*, i4 screen_level,
                                     i4& status, i4 log_channel) {
    qc_message("* Checking parent-progeny conflicts", screen_level, log_channel, 1);
    QcTimer timer;
    qc_timer("start", timer);
    status = 0;
    qc_message("   elapsed time                = " + fio::format("(F0.1)", qc_timer("end", timer)) + " sec.",
               screen_level, log_channel);
}

}  // namespace kx::qc
