/*
 * Cuts streams of 32-bit words into counted blocks on unformatted files and joins them again on
 * reading. iobuf() checks the unit, finds its record in the iobuf_state and passes it to one do_
 * helper; the vector forms end in that same call. Writing and reading share one buffer per unit,
 * tracked by fill for the first and by block_words and block_pos for the second. The usual order
 * is open, write, rewind, read: the rewind puts the last partial block on the file, which closing
 * doesn't do. iob_mem moves a unit to state 2, where reads come from memory and writes stop the
 * run.
 */
#include "util/iobuf.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx {
namespace {

constexpr i4 kUnits = 90000;
constexpr i4 kDefaultBuffer = 1024;


// Called only with a status other than Ok, so whatever isn't End counts as a bad record.
i4 status_of(io::ReadStatus st) { return st == io::ReadStatus::End ? -1 : 1; }

// The count goes out first because read_block needs it to size its buffer before the words arrive.
void write_block(i4 unit, iobuf_unit& u) {
    io::write_record(unit, u.fill);
    io::write_record(unit, std::span<const i4>(u.buffer.data(), static_cast<std::size_t>(u.fill)));
    u.fill = 0;
}

// Reads the next block into the unit's buffer (enlarged when the block is longer).
io::ReadStatus read_block(i4 unit, iobuf_unit& u) {
    i4 n = 0;
    io::ReadStatus st = io::read_record(unit, n);
    if (st != io::ReadStatus::Ok) return st;
    if (n < 0) return io::ReadStatus::Error;
    // Only the vector grows; buffer_size stays as opened, so later writes still cut blocks at that
    // length.
    if (static_cast<std::size_t>(n) > u.buffer.size()) u.buffer.resize(static_cast<std::size_t>(n));
    std::span<i4> words(u.buffer.data(), static_cast<std::size_t>(n));
    st = io::read_record(unit, words);
    if (st != io::ReadStatus::Ok) return st;
    u.block_words = n;
    u.block_pos = 0;
    return io::ReadStatus::Ok;
}

void do_open(i4 unit, iobuf_unit& u, std::optional<i4> buffer_size, const std::optional<std::string>& file) {
    if (io::is_open(unit)) io::close(unit);
    const i4 size = buffer_size.value_or(kDefaultBuffer);
    // With a size of 0, do_write would have no room and would write empty blocks without ever
    // advancing.
    if (size < 1) stop(fio::list_text("iobuf: buffer size must be positive; unit", unit, "size", size));
    io::open(unit, file.value_or(""), {.status = io::Status::Unknown, .form = io::Form::Unformatted});
    // Drops positions, waiting words and memory content left from an earlier use of the unit.
    u = iobuf_unit{};
    u.state = 1;
    u.buffer_size = size;
    u.buffer.assign(static_cast<std::size_t>(size), 0);
}

// With buffer_size 4, fill 3 and 6 new words, the loop copies 1 and writes a block, copies 4 and
// writes another, then keeps 1 waiting.
void do_write(i4 unit, iobuf_unit& u, std::span<const i4> data, i4* status) {
    if (u.state == 0) stop(fio::list_text("iobuf: unit not opened:", unit));
    if (u.state == 2) stop(fio::list_text("iobuf: unit not writable:", unit));
    std::size_t taken = 0;
    while (taken < data.size()) {
        const std::size_t room = static_cast<std::size_t>(u.buffer_size - u.fill);
        const std::size_t k = std::min(room, data.size() - taken);
        std::copy_n(data.data() + taken, k, u.buffer.data() + u.fill);
        u.fill += static_cast<i4>(k);
        taken += k;
        // Writing at once when full keeps fill below buffer_size between calls, so room is at
        // least 1 on each pass.
        if (u.fill == u.buffer_size) write_block(unit, u);
    }
    if (status) *status = 0;
}

void do_read(i4 unit, iobuf_unit& u, std::span<i4> data, i4* status) {
    if (status) *status = 0;
    if (u.state == 0) return;
    const std::size_t n = data.size();
    if (u.state == 2) {
        // Memory reads are all or nothing: with 10 words held and 8 handed out, asking for 3 gives
        // -1 and moves nothing. The file path below can deliver some words before it reports the
        // end.
        if (static_cast<i8>(u.memory.size()) < u.memory_pos + static_cast<i8>(n)) {
            if (status) *status = -1;
            return;
        }
        std::copy_n(u.memory.data() + u.memory_pos, n, data.data());
        u.memory_pos += static_cast<i8>(n);
        return;
    }
    std::size_t delivered = 0;
    // Each pass either loads a block or copies from it. Reading 1500 words from blocks of 1024
    // loads, copies 1024, loads, copies 476 and leaves block_pos at 476 for the next call.
    do {
        if (u.block_pos == u.block_words) {
            const io::ReadStatus st = read_block(unit, u);
            if (st != io::ReadStatus::Ok) {
                if (status) *status = status_of(st);
                return;
            }
        } else {
            const std::size_t k = std::min(static_cast<std::size_t>(u.block_words - u.block_pos), n - delivered);
            std::copy_n(u.buffer.data() + u.block_pos, k, data.data() + delivered);
            u.block_pos += static_cast<i4>(k);
            delivered += k;
        }
    } while (delivered < n);
}

void do_rewind(i4 unit, iobuf_unit& u) {
    if (u.state == 0) return;
    // Must come before io::rewind, while the file still stands at the end of the written blocks.
    if (u.fill > 0) write_block(unit, u);
    // Equal positions mean an exhausted block, so the next read loads one from the file.
    u.block_words = u.block_pos = 0;
    u.memory_pos = 0;
    io::rewind(unit);
}

void do_close(i4 unit, iobuf_unit& u, bool del) {
    if (u.state == 0) return;
    io::close(unit, del);
    u = iobuf_unit{};
}

void do_mem(i4 unit, iobuf_unit& u) {
    if (u.state == 2) stop(fio::list_text("iobuf: data already on memory:", unit));
    if (u.state == 0) return;
    // Flushes waiting words first, so that the counting pass sees them too.
    do_rewind(unit, u);
    // First pass: the total number of words.
    i8 total = 0;
    for (i4 n = 0; io::read_record(unit, n) == io::ReadStatus::Ok;) {
        // Leaves before adding n, so a count whose words can't be skipped isn't included in total.
        if (io::skip_record(unit) != io::ReadStatus::Ok) break;
        total += n;
    }
    u.memory.assign(static_cast<std::size_t>(total), 0);
    io::rewind(unit);
    // Second pass: the words in order.
    i8 at = 0;
    while (at < total && read_block(unit, u) == io::ReadStatus::Ok) {
        const i8 k = std::min<i8>(u.block_words, total - at);
        std::copy_n(u.buffer.data(), k, u.memory.data() + at);
        at += k;
    }
    u.block_words = u.block_pos = 0;
    u.memory_pos = 0;
    u.state = 2;
    io::rewind(unit);
    io::write_record(unit, i4{0});
    io::rewind(unit);  // ends the file after that record
}

}  // namespace

iobuf_state& iobuf_default_state() {
    static iobuf_state s;
    return s;
}

void iobuf(i4 op, i4 unit, std::optional<std::span<i4>> data, i4* status, std::optional<i4> buffer_size,
           std::optional<std::string> file, iobuf_state& st) {
    // Checked before the lookup below, which would otherwise create a record for an invalid unit.
    if (unit < 1 || unit >= kUnits) stop(fio::list_text("iobuf: un= ", unit, " must be > 0 and < ", kUnits));
    iobuf_unit& u = st.units[unit];
    if (op != iob_open && u.state == 0) fio::print("iobuf: unit ", unit, " not opened");
    if ((op == iob_write || op == iob_read) && !data) {
        fio::print("iobuff: data variable missing");
        return;
    }
    switch (op) {
        case iob_open: do_open(unit, u, buffer_size, file); break;
        case iob_write: do_write(unit, u, *data, status); break;
        case iob_read: do_read(unit, u, *data, status); break;
        case iob_rewind: do_rewind(unit, u); break;
        case iob_close: do_close(unit, u, false); break;
        case iob_delete: do_close(unit, u, true); break;
        case iob_mem: do_mem(unit, u); break;
        default:
            stop_lines({fio::list_text("iobuf: parameter should be one of: ", "iob_open, iob_write, iob_rewind, iob_read"),
                        fio::list_text("        iob_close, iob_delete or iob_mem")});
    }
}

void iobuf_i4(i4 op, i4 unit, std::span<i4> v, i4* status, iobuf_state& st) {
    if (op != iob_write && op != iob_read) {
        fio::print("IOBUF with present integer vector limited to", " iob_write and iob_read operations");
        return;
    }
    iobuf(op, unit, v, status, std::nullopt, std::nullopt, st);
}

void iobuf_r8(i4 op, i4 unit, std::span<r8> v, i4* status, iobuf_state& st) {
    if (op != iob_write && op != iob_read) {
        fio::print("IOBUF with present real8 vector limited to", " iob_write and iob_read operations");
        return;
    }
    std::vector<i4> words(v.size() * 2);
    // Done for reads as well: words that a short read doesn't deliver then keep their old values
    // when copied back.
    std::memcpy(words.data(), v.data(), v.size() * 8);
    iobuf(op, unit, std::span<i4>(words), status, std::nullopt, std::nullopt, st);
    if (op == iob_read) std::memcpy(v.data(), words.data(), v.size() * 8);
}

// The lookup inserts a zeroed record for a unit not seen before, hence the non-const table.
const iobuf_unit& iobuf_unit_record(i4 unit, iobuf_state& st) { return st.units[unit]; }

}  // namespace kx
