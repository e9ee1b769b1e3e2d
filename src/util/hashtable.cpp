/*
 * Stores keys of 32-bit words in an open-addressing table and gives each new key the next entry
 * number. Find, insert and growth share one probe, which reports an entry number, an empty slot or
 * failure; insert writes into the empty slot the probe reached. When an insert reaches the fill
 * limit, growth places every occupied column on a table of twice the slots, so slot numbers may
 * change while entry numbers stay. Text packing, printing and channel search are separate helpers.
 */
#include "util/hashtable.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "util/fio.hpp"
#include "util/hash.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx {
namespace {

// maxfill and the doubled size are computed as the table has always computed them: the
// slot count rounded to single precision, times a single-precision factor in double
// precision, truncated.
i8 scaled(i8 nentry, float factor) {
    // Counts above 2^24 can lose low bits in single precision: 16777217 rounds to 16777216, so
    // doubling gives 33554432.
    return static_cast<i8>(static_cast<double>(static_cast<float>(nentry)) * static_cast<double>(factor));
}

// For 65536 slots the limit is 52428. It lies below the slot count, which leaves empty slots where
// probes can end.
i8 fill_limit(i8 nentry) { return static_cast<i4>(scaled(nentry, 0.8f)); }

// Probes tab (rows x nentry) for key.  Returns the entry number (found), 0 (absent, slot
// = the empty slot reached) or -1 (probe limit, slot = 0).
i4 probe(const Mat<i4>& tab, i8 nentry, i4 keylen, const i4* key, i8& slot) {
    // Also covers a freed table, whose nentry is -1: the modulo and the column access below are
    // never reached.
    if (nentry < 1) {
        slot = 0;
        return -1;
    }
    i8 h = lookup3_hashword2(keylen, key, keylen);
    for (int attempt = 0;;) {
        slot = h % nentry + 1;
        const i4* col = tab.col(slot);
        // Data word 1 sits right after the key, so datalen must be at least 1 for this read to
        // stay in the column.
        const i4 e = col[keylen];
        if (e == 0) return 0;
        if (std::equal(key, key + keylen, col)) return e;
        if (++attempt >= kProbeLimit) {
            slot = 0;
            return -1;
        }
        h = lookup3_hashword2(keylen, key, h);
    }
}

// Places a carried column on the new table; an entry that finds no slot stops the run.
void place(Mat<i4>& tab, i8 nentry, i4 keylen, const i4* col, i4 rows) {
    i8 slot = 0;
    // Only 0 is acceptable: -1 means the probe limit was met, and a positive number means the key
    // is already on the new table.
    if (probe(tab, nentry, keylen, col, slot) != 0)
        stop(fio::list_text("Hashtable: no slot for entry", col[keylen], "while the table grows to", nentry,
                            "slots"));
    std::copy(col, col + rows, tab.col(slot));
}

}  // namespace

void hashtable_init(Hashtable& h, i4 keylen, std::optional<i4> nentry, std::optional<i4> datalen,
                    std::optional<std::string_view> mode, std::optional<bool> verbose) {
    h.datalen = datalen.value_or(4);
    h.nentry = nentry.value_or(65536);
    h.mode = text::assign_padded(3, mode.value_or("fil"));
    h.verbose = verbose.value_or(true);
    h.table = Mat<i4>(std::max(keylen + h.datalen, 0), std::max<i8>(h.nentry, 0), 0);
    h.keylen = keylen;
    h.nfilled = 0;
    h.maxfill = fill_limit(h.nentry);
}

void hashtable_free(Hashtable& h) {
    h.table.clear();
    h.mode = "fil";
    h.verbose = true;
    h.nentry = -1;
    h.nfilled = 0;
    h.maxfill = 0;
    h.keylen = 0;
}

void hashtable_find(const i4* key, const Hashtable& h, i4& entry, i8& slot) {
    entry = probe(h.table, h.nentry, h.keylen, key, slot);
}

void hashtable_insert(const i4* key, Hashtable& h, i4& entry, i8& slot) {
    entry = probe(h.table, h.nentry, h.keylen, key, slot);
    // A known key (positive) and a failed probe (-1) both return here with the table untouched, so
    // callers must check for -1.
    if (entry != 0) return;
    if (h.nfilled >= INT32_MAX) stop("Hashtable: more than 2147483647 entries cannot be numbered");
    const i4 e = static_cast<i4>(++h.nfilled);
    i4* col = h.table.col(slot);
    std::copy(key, key + h.keylen, col);
    col[h.keylen] = e;
    // Data word d has column index keylen + d - 1. With keylen 2 and datalen 4, index 2 holds the
    // entry number and indices 3 to 5 become -1.
    for (i4 d = 2; d <= std::min(h.datalen, 4); ++d) col[h.keylen + d - 1] = -1;
    entry = e;
    // Growth waits until the column is complete, since it copies whole columns. With 10 slots the
    // limit is 8, so the eighth entry triggers it.
    if (h.nfilled >= h.maxfill) hashtable_grow(h, h.mode == "mem" ? "memory" : "file");
}

void hashtable_grow(Hashtable& h, std::string_view how) {
    const i8 old_n = h.nentry;
    const i8 new_n = scaled(old_n, 2.0f);
    if (new_n > INT32_MAX)
        stop(fio::list_text("Hashtable: cannot grow beyond the 32-bit slot range; table of", old_n, "slots"));
    const i4 rows = h.keylen + h.datalen;
    const bool in_memory = how.substr(0, std::min<std::size_t>(3, how.size())) == "mem";
    if (in_memory) {
        // Old and new tables exist together here, about three times the old storage; the file
        // branch clears the old one before allocating.
        Mat<i4> grown(rows, new_n, 0);
        for (i8 s = 1; s <= old_n; ++s) {
            const i4* col = h.table.col(s);
            if (col[h.keylen] > 0) place(grown, new_n, h.keylen, col, rows);
        }
        h.table = std::move(grown);
        h.nentry = new_n;
    } else {
        int unit = io::NO_UNIT;
        for (int u : {units::hash_scratch, units::hash_scratch_second})
            if (!io::is_open(u)) {
                unit = u;
                break;
            }
        if (unit == io::NO_UNIT) stop("Hashtable: channels 999 and 1000 are both in use; the table cannot grow");
        io::open(unit, "",
                 {.status = io::Status::Scratch, .form = io::Form::Unformatted, .access = io::Access::Stream});
        const std::size_t bytes = static_cast<std::size_t>(rows) * 4;
        for (i8 s = 1; s <= old_n; ++s) {
            const i4* col = h.table.col(s);
            if (col[h.keylen] > 0) io::stream_write(unit, col, bytes);
        }
        h.table.clear();
        h.nentry = new_n;
        std::vector<i4> buf(static_cast<std::size_t>(rows));
        h.table = Mat<i4>(rows, new_n, 0);
        // The writes left the position at the end, so reading must restart at the first column.
        io::rewind(unit);
        while (io::stream_read(unit, buf.data(), bytes) == io::ReadStatus::Ok)
            place(h.table, new_n, h.keylen, buf.data(), rows);
        io::close(unit);
    }
    if (h.verbose)
        fio::write(io::STDOUT, "(A,I0,A,I0)",
                   in_memory ? "   hash expanded on memory: entries from " : "   hash expanded on file: entries from ",
                   old_n, " to ", new_n);
    // Must follow the update of nentry; with the old limit kept, each further new entry would
    // double the table again.
    h.maxfill = fill_limit(h.nentry);
}

void hashtable_print(const Hashtable& h) {
    fio::print("Hashtable");
    fio::write(io::STDOUT, "(A,I10)", " nentry  =", h.nentry);
    fio::write(io::STDOUT, "(A,I10)", " keylen  =", h.keylen);
    fio::write(io::STDOUT, "(A,I10)", " nfilled =", h.nfilled);
    fio::write(io::STDOUT, "(A,I10)", " maxfill =", h.maxfill);
    fio::write(io::STDOUT, "(A,I10)", " datalen =", h.datalen);
    if (h.table.empty()) return;
    // For keylen 2 and datalen 4 the finished format is (I5,':',2I11,2X,4I11).
    std::string fmt = "(I5,':'";
    if (h.keylen > 0) fmt.append(",").append(text::itoa(h.keylen)).append("I11");
    fmt += ",2X";
    if (h.datalen > 0) fmt.append(",").append(text::itoa(h.datalen)).append("I11");
    fmt += ")";
    const std::size_t rows = static_cast<std::size_t>(h.keylen + h.datalen);
    for (i8 s = 1; s <= h.nentry; ++s)
        fio::write(io::STDOUT, fmt, s, std::span<const i4>(h.table.col(s), rows));
}

namespace {
template <class W>
void pack_words(i4 n, std::string_view text, W* key) {
    constexpr i4 cw = static_cast<i4>(sizeof(W));
    // Rounds up to whole words: with 4-byte words n = 5 gives 2. n = 0 still gives 1, because (0 -
    // 1) / 4 truncates to 0.
    const i4 w = (n - 1) / cw + 1;
    for (i4 i = 0; i < w; ++i) {
        unsigned char b[sizeof(W)];
        for (i4 c = 0; c < cw; ++c) {
            const std::size_t at = static_cast<std::size_t>(i * cw + c);
            // Blank filling lets texts that differ only in trailing blanks pack to the same key.
            // The bound is the text's length, not n, so with 4-byte words and n = 5, characters 6
            // to 8 also enter the key.
            b[c] = at < text.size() ? static_cast<unsigned char>(text[at]) : static_cast<unsigned char>(' ');
        }
        std::memcpy(&key[i], b, sizeof(W));
    }
}

template <class W>
void unpack_words(i4 n, const W* key, std::string& text) {
    constexpr i4 cw = static_cast<i4>(sizeof(W));
    const i4 w = (n - 1) / cw + 1;
    if (w < 1) return;
    const std::size_t need = static_cast<std::size_t>(w * cw);
    if (text.size() < need) text.resize(need, ' ');
    std::memcpy(text.data(), key, need);
}
}  // namespace

void text_to_key(i4 n, std::string_view text, i4* key) { pack_words(n, text, key); }
void text_to_key(i4 n, std::string_view text, i8* key) { pack_words(n, text, key); }
void key_to_text(i4 n, const i4* key, std::string& text) { unpack_words(n, key, text); }
void key_to_text(i4 n, const i8* key, std::string& text) { unpack_words(n, key, text); }

i4 hashtable_free_unit(std::optional<i4> start, std::optional<i4> start2) {
    // The number is not reserved: until a channel is opened on it, the same search returns it
    // again.
    return io::free_unit(start2 ? *start2 : start.value_or(units::first_free), 1000);  // NO_UNIT is -1
}

}  // namespace kx
