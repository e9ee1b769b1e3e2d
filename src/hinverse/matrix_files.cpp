// Matrix file kinds, dimensions, triplet reads and the headed dense form.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/gfile/gfile.hpp"
#include "genomic/gfile/gfile_kind.hpp"
#include "genomic/relfile/relfile_dense.hpp"
#include "hinverse/matrix_files.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/whole_file.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::hinverse {

namespace {

using io::ReadStatus;

// Tells the form of a matrix file by trial reads, and reads or writes the triplet and headed dense
// forms. The binary side runs through classify, whose probes leave the channel away from its
// start, so each reader takes a channel again and rewinds it first. A channel that is already open
// is borrowed, while one opened here closes with its owning Unit. The text side opens the file
// anew for each pass instead. Status codes are set before the step they describe, so an early
// return reports that step.
std::string kind12(std::string_view k) { return text::assign_padded(12, k); }

io::OpenOpts old_binary(io::Access access = io::Access::Sequential) {
    return {.status = io::Status::Old, .form = io::Form::Unformatted, .access = access, .action = io::Action::Read};
}

/// A channel on the file: its own when it is open, else one opened here (closed by the
/// owner).  NO_UNIT when it cannot be had.
struct Channel {
    io::Unit owned;
    int unit = io::NO_UNIT;
    bool ours = false;
};
Channel binary_channel(const std::string& file, io::Access access = io::Access::Sequential) {
    Channel c;
    const int open = io::unit_of(file);
    if (open != io::NO_UNIT) {
        c.unit = open;
        return c;
    }
    int iostat = 0;
    io::OpenOpts o = old_binary(access);
    // With iostat given, a failed open comes back as a number, and the caller sees NO_UNIT.
    o.iostat = &iostat;
    c.owned = io::Unit::open_free(file, o);
    if (c.owned && iostat == 0) {
        c.unit = c.owned.get();
        c.ours = true;
    }
    return c;
}

// A borrowed channel may have been opened as a stream, so the readers ask this before they read
// records.
bool sequential(int unit) {
    return io::kind_of(unit).records();
}

/// The record tests on an unformatted sequential channel, each from the start.
std::string record_kind(int u) {
    auto from_start = [u](auto&&... items) {
        io::rewind(u);
        const ReadStatus st = io::read_record(u, items...);
        return st == ReadStatus::Ok;
    };
    std::string tag10(10, ' '), tag6(6, ' ');
    i4 n = 0, three[3];
    r8 d = 0;
    std::array<i4, 5> five{};
    // The headed form is tested before the triplet form because its record also passes the shorter
    // test: the items here take 10 + 4 + 8 + 20 = 42 bytes, a triplet only 4 + 4 + 8 = 16.
    if (from_start(tag10, n, d, five)) return "newdense";
    i4 i = 0, j = 0;
    if (from_start(i, j, d)) return "dense";
    // A record of the 6-byte tag alone is too short for both tests above, so it gets this far. The
    // second read does not rewind and therefore takes record 2.
    if (from_start(tag6) && tag6 == "APYGI ") {
        if (io::read_record(u, three) == ReadStatus::Ok) return "blockapygi";
    }
    if (from_start(tag6) && tag6 == "A22ISP") {
        if (io::read_record(u, d) == ReadStatus::Ok) return "a22invc";
    }
    return "";
}

/// The stream test: "APYGI2" and three integers.
bool stream_apygi2(int u) {
    io::rewind(u);
    char tag[6];
    i4 three[3];
    return io::stream_read(u, tag, 6) == ReadStatus::Ok && std::string_view(tag, 6) == "APYGI2" &&
           io::stream_read(u, three, sizeof three) == ReadStatus::Ok;
}

/// The same test through records, on a sequential channel the caller holds.
bool record_apygi2(int u) {
    io::rewind(u);
    std::string tag(6, ' ');
    i4 three[3];
    return io::read_record(u, tag) == ReadStatus::Ok && tag == "APYGI2" && io::read_record(u, three) == ReadStatus::Ok;
}

std::string classify(const std::string& file) {
    if (!io::exists(file)) return "nonexistent";
    Channel c = binary_channel(file);
    if (c.unit == io::NO_UNIT) return "unknown";
    const io::ChannelKind k = io::kind_of(c.unit);
    if (k.form == io::Form::Formatted) return "unknown";
    std::string kind;
    if (k.access == io::Access::Sequential) kind = record_kind(c.unit);
    if (kind.empty()) {
        if (c.ours) {
            // The channel must be closed before the stream attempt: binary_channel looks for an
            // open unit on the file first and would hand back this sequential one.
            c.owned.close();
            c = binary_channel(file, io::Access::Stream);
            if (c.unit != io::NO_UNIT && stream_apygi2(c.unit)) kind = "blockapygi2";
        } else if (k.access == io::Access::Stream ? stream_apygi2(c.unit) : record_apygi2(c.unit)) {
            kind = "blockapygi2";
        }
    }
    // A borrowed channel is left at its start, not at the position its holder had before the call.
    if (!c.ours && c.unit != io::NO_UNIT) io::rewind(c.unit);
    return kind.empty() ? "unknown" : kind;
}

}  // namespace

// The result carries its padding, so a plain comparison with "dense" fails without the seven
// blanks. Code in this namespace compares the unpadded result of classify instead.
std::string matrix_file_kind(const std::string& file) { return kind12(classify(file)); }

void read_binary_matrix_file(const std::string& file, i4& nrow, i4& ncol, i4& zero, std::string* header, r8* extra1) {
    if (header) *header = std::string(10, ' ');
    if (extra1) *extra1 = 0.0;
    // Cleared before the tests, so that each early return leaves the dimensions at 0.
    nrow = ncol = zero = 0;
    const std::string kind = classify(file);
    if (kind != "newdense" && kind != "dense") return;
    Channel c = binary_channel(file);
    if (c.unit == io::NO_UNIT || !sequential(c.unit)) return;
    io::rewind(c.unit);
    if (kind == "newdense") {
        relfile::DenseHeader h;
        if (relfile::read_dense_header(c.unit, h) == ReadStatus::Ok) {
            nrow = ncol = h.n;
            if (header) *header = h.header;
            if (extra1) *extra1 = h.extra_r[0];
        }
    } else {
        i4 i = 0, j = 0;
        r8 v = 0;
        // A triplet file stores no dimensions, so the records are scanned for the largest indices:
        // (1,1) and (3,2) give nrow 3 and ncol 2.
        while (relfile::read_dense_triplet(c.unit, i, j, v) == ReadStatus::Ok) {
            nrow = std::max(nrow, i);
            ncol = std::max(ncol, j);
        }
    }
    if (!c.ours) io::rewind(c.unit);
}

void read_triplet_matrix_file(const std::string& file, bool symmetric, Mat<r8>& x, i4& status) {
    status = 1;
    if (!io::exists(file)) return;
    Channel c = binary_channel(file);
    if (c.unit == io::NO_UNIT || !sequential(c.unit)) return;
    status = 0;
    io::rewind(c.unit);
    // The bounds are those of x itself, which need not begin at 1.
    auto inside = [&](i8 r, i8 col) { return r >= x.lb1() && r <= x.ub1() && col >= x.lb2() && col <= x.ub2(); };
    i4 i = 0, j = 0;
    r8 v = 0;
    while (relfile::read_dense_triplet(c.unit, i, j, v) == ReadStatus::Ok) {
        // The mirrored place is tested before either store, so a record goes in whole or not at
        // all. With x of 3 rows and 5 columns, (2,5) fits but (5,2) does not, and a symmetric read
        // ends with status 2.
        if (!inside(i, j) || (symmetric && !inside(j, i))) {
            status = 2;
            break;
        }
        // When a place occurs twice, the later record overwrites the earlier one.
        x(i, j) = v;
        if (symmetric) x(j, i) = v;
    }
}

void read_newdense_matrix_file(const std::string& file, Mat<r8>& x, i4& status, std::string* header,
                               std::array<r8, 5>* extra_r, std::array<i4, 5>* extra_i) {
    status = 1;
    if (!io::exists(file)) return;
    Channel c = binary_channel(file);
    if (c.unit == io::NO_UNIT || !sequential(c.unit)) return;
    status = 2;
    io::rewind(c.unit);
    relfile::DenseHeader h;
    if (relfile::read_dense_header(c.unit, h) != ReadStatus::Ok) return;
    // Must come before the values are read, because n * n doubles go straight into the storage of
    // x.
    if (h.n != x.rows() || h.n != x.cols()) {
        status = 3;
        return;
    }
    status = 4;
    // The count is formed in 64 bits, since an order of 50000 already gives 2500000000 elements,
    // more than a 32-bit integer holds.
    if (relfile::read_dense_values(c.unit, static_cast<i8>(h.n) * h.n, x.data()) != ReadStatus::Ok) return;
    if (header) *header = h.header;
    if (extra_r) *extra_r = h.extra_r;
    if (extra_i) *extra_i = h.extra_i;
    status = 0;
}

void write_newdense_matrix_file(const std::string& file, const Mat<r8>& x, i4& status, const std::string* header,
                                const std::array<r8, 5>* extra_r, const std::array<i4, 5>* extra_i) {
    status = 1;
    if (io::unit_of(file) != io::NO_UNIT) return;
    if (x.rows() != x.cols()) {  // refused before anything is created
        status = 3;
        return;
    }
    int iostat = 0;
    io::AtomicFile out(file, {.form = io::Form::Unformatted, .iostat = &iostat});
    if (!out.ok()) return;
    relfile::DenseHeader h;
    if (header) h.header = *header;
    if (extra_r) h.extra_r = *extra_r;
    if (extra_i) h.extra_i = *extra_i;
    h.n = static_cast<i4>(x.rows());
    // A failed write arrives as StopError and is turned into a status here. The value set just
    // before each write tells which record failed.
    try {
        status = 2;
        relfile::write_dense_header(out.unit(), h);
        status = 4;
        relfile::write_dense_values(out.unit(), x.size(), x.data());
    } catch (const StopError&) {
        return;
    }
    // A failed commit returns with status still 4, the value set for the second record.
    if (!out.try_commit().empty()) return;
    status = 0;
}

void text_matrix_file_kind(const std::string& file, i4 unused, std::string& kind, i4& nrow, i4& ncol, i4& flag) {
    (void)unused;
    flag = -1;
    kind = kind12("");
    nrow = ncol = 0;
    if (!io::exists(file)) {
        kind = kind12("nonexistent");
        return;
    }
    if (io::unit_of(file) != io::NO_UNIT) {
        kind = kind12("opened");
        return;
    }
    kind = kind12("unknown");
    auto reopen = [&]() {
        int iostat = 0;
        io::Unit u = io::Unit::open_free(file, {.status = io::Status::Old, .action = io::Action::Read, .iostat = &iostat});
        if (iostat != 0) u.close();
        return u;
    };
    i4 w = 0;
    if (io::Unit u = reopen()) w = gfile::count_words_in_record(u);
    // A first line without words leaves the kind "unknown" and both dimensions 0.
    if (w == 0) return;
    if (w == 3) {
        std::string line;
        if (io::Unit u = reopen()) io::read_line(u, line);
        line = line.substr(0, std::min<std::size_t>(line.size(), 128));
        std::vector<std::string> words(3);
        gfile::split_words(line, words, 12);
        // Words 1 and 2 must read alike as an integer and as a real; word 3 as a real.
        bool integral = true;
        for (std::size_t k = 0; k < 2 && integral; ++k) {
            int iv = 0;
            r8 rv = 0;
            fio::ListReader ri(words[k]), rr(words[k]);
            if (ri.get(iv) != ReadStatus::Ok || rr.get(rv) != ReadStatus::Ok) return;
            integral = static_cast<r8>(iv) == rv;
        }
        // Three words open either a triplet file or a full matrix with three columns, and whole
        // numbers in the first two decide for triplets: "1 2 0.5" goes this way, and the branch
        // returns without trying the full form.
        if (integral) {
            r8 rv = 0;
            fio::ListReader r3(words[2]);
            if (r3.get(rv) != ReadStatus::Ok) return;
            io::Unit u = reopen();
            if (!u) return;
            ReadStatus st;
            while (true) {
                fio::ListReader r(u);
                int i = 0, j = 0;
                r8 v = 0;
                st = r.get(i);
                if (st == ReadStatus::Ok) st = r.get(j);
                if (st == ReadStatus::Ok) st = r.get(v);
                if (st != ReadStatus::Ok) break;
                nrow = std::max(nrow, i);
                ncol = std::max(ncol, j);
            }
            // Only reaching the end of the file confirms the kind. After a line that does not
            // read, it stays "unknown", while nrow and ncol keep the maxima found so far.
            if (st == ReadStatus::End) kind = kind12("texttriplet");
            return;
        }
    }
    // Rows of w values.
    io::Unit u = reopen();
    if (!u) return;
    // The values are read only to check and count the rows; the buffer is overwritten by each row.
    std::vector<r8> row(static_cast<std::size_t>(w));
    ReadStatus st;
    while (true) {
        fio::ListReader r(u);
        st = ReadStatus::Ok;
        for (r8& v : row)
            if ((st = r.get(v)) != ReadStatus::Ok) break;
        if (st != ReadStatus::Ok) break;
        ++nrow;
    }
    if (st == ReadStatus::End) {
        // Set only after a full pass, so an unreadable row leaves ncol 0 while nrow holds the rows
        // read before it.
        ncol = w;
        kind = kind12("textfull");
    }
}

}  // namespace kx::hinverse
