/*
 * Moves the headers, value blocks and fixed-layout records of the matrix files between memory and
 * a unit that the caller has already opened. The sequential half hands typed fields to the record
 * layer, while the stream half copies the same 74 header bytes by hand at fixed offsets. The calls
 * depend on the position of the unit, so a header must be read or written before its values. No
 * size or index is judged here: the status goes back to the caller, who also supplies the count
 * and a buffer large enough for it.
 */
#include "genomic/relfile/relfile_dense.hpp"

#include <cstdint>
#include <cstring>
#include <span>

#include "util/text.hpp"

namespace kx::relfile {

// The fields land in a local header and reach h only after an Ok status. A failed read therefore
// leaves h as the caller prepared it, including a tag blanked beforehand.
io::ReadStatus read_dense_header(int unit, DenseHeader& h) {
    std::string tag(10, ' ');
    DenseHeader r;
    const io::ReadStatus st = io::read_record(unit, tag, r.n, r.extra_r, r.extra_i);
    if (st == io::ReadStatus::Ok) {
        r.header = tag;
        h = r;
    }
    return st;
}

// The byte length is computed in size_t, so a body over 2 GiB keeps its size: n = 20000 gives
// 3,200,000,000 bytes.
io::ReadStatus read_dense_values(int unit, i8 count, r8* x) {
    const io::MutBytes part{x, static_cast<std::size_t>(count) * sizeof(r8)};
    return io::read_record_parts(unit, std::span<const io::MutBytes>(&part, 1));
}

void write_dense_header(int unit, const DenseHeader& h) {
    io::write_record(unit, text::assign_padded(10, h.header), h.n, h.extra_r, h.extra_i);
}

void write_dense_values(int unit, i8 count, const r8* x) {
    const io::Bytes part{x, static_cast<std::size_t>(count) * sizeof(r8)};
    io::write_record_parts(unit, std::span<const io::Bytes>(&part, 1));
}

io::ReadStatus read_dense_triplet(int unit, i4& row, i4& col, r8& value) { return io::read_record(unit, row, col, value); }

// ---- stream form -------------------------------------------------------------------------------

namespace {
// The header's 74 bytes in file order.
std::array<char, dense_header_bytes> pack_header(const DenseHeader& h) {
    // The offsets follow from the field sizes: 10 tag bytes, n at 10, five doubles at 14, five
    // integers at 54, ending at 74. Copying field by field keeps struct padding out of the file.
    std::array<char, dense_header_bytes> b{};
    const std::string tag = text::assign_padded(10, h.header);
    std::memcpy(b.data(), tag.data(), 10);
    std::memcpy(b.data() + 10, &h.n, 4);
    std::memcpy(b.data() + 14, h.extra_r.data(), 40);
    std::memcpy(b.data() + 54, h.extra_i.data(), 20);
    return b;
}
}  // namespace

io::ReadStatus read_dense_header_stream(int unit, DenseHeader& h) {
    std::array<char, dense_header_bytes> b;
    // Blanks go in first because the tag is taken from the buffer even after a short read.
    b.fill(' ');
    const io::ReadStatus st = io::stream_read(unit, b.data(), b.size());
    h.header.assign(b.data(), 10);
    // n and the extra values are copied only from a complete header; otherwise they keep what h
    // held.
    if (st != io::ReadStatus::Ok) return st;
    std::memcpy(&h.n, b.data() + 10, 4);
    std::memcpy(h.extra_r.data(), b.data() + 14, 40);
    std::memcpy(h.extra_i.data(), b.data() + 54, 20);
    return st;
}

void write_dense_header_stream(int unit, const DenseHeader& h) {
    const auto b = pack_header(h);
    io::stream_write(unit, b.data(), b.size());
}

io::ReadStatus read_dense_values_stream(int unit, i8 count, r8* x) {
    return io::stream_read(unit, x, static_cast<std::size_t>(count) * sizeof(r8));
}

void write_dense_values_stream(int unit, i8 count, const r8* x) {
    io::stream_write(unit, x, static_cast<std::size_t>(count) * sizeof(r8));
}

io::ReadStatus read_dense_values(int unit, i8 count, r8* x, i8& record_bytes) {
    const io::MutBytes part{x, static_cast<std::size_t>(count) * sizeof(r8)};
    std::int64_t len = 0;
    const io::ReadStatus st = io::read_record_parts(unit, std::span<const io::MutBytes>(&part, 1), len);
    // The length matters beside the status, since a record longer than count values can still read
    // as Ok.
    record_bytes = len;
    return st;
}

// ---- T factor and the record forms ---------------------------------------------------------------

io::ReadStatus read_t_header(int unit, TDenseHeader& h) {
    std::string tag(10, ' ');
    TDenseHeader r;
    const io::ReadStatus st = io::read_record(unit, tag, r.rows, r.cols, r.extra_r, r.extra_i);
    if (st == io::ReadStatus::Ok) {
        r.header = tag;
        h = r;
    }
    return st;
}

void write_t_header(int unit, const TDenseHeader& h) {
    io::write_record(unit, text::assign_padded(10, h.header), h.rows, h.cols, h.extra_r, h.extra_i);
}

void write_dense_triplet(int unit, i4 row, i4 col, r8 value) { io::write_record(unit, row, col, value); }

io::ReadStatus read_five_field(int unit, i4& row, i4& col, i4& code_row, i4& code_col, r8& value) {
    return io::read_record(unit, row, col, code_row, code_col, value);
}

void write_five_field(int unit, i4 row, i4 col, i4 code_row, i4 code_col, r8 value) {
    io::write_record(unit, row, col, code_row, code_col, value);
}

io::ReadStatus read_origid_pair(int unit, std::string& id_row, std::string& id_col, r8& value) {
    // Both strings need their 25 characters before the read, because their length sets how many
    // bytes each one takes: 25 + 25 + 8 = 58.
    id_row.assign(origid_bytes, ' ');
    id_col.assign(origid_bytes, ' ');
    return io::read_record(unit, id_row, id_col, value);
}

void write_origid_pair(int unit, std::string_view id_row, std::string_view id_col, r8 value) {
    // IDs that differ only after character 25 become the same ID in the file.
    io::write_record(unit, text::assign_padded(origid_bytes, id_row), text::assign_padded(origid_bytes, id_col), value);
}

}  // namespace kx::relfile
