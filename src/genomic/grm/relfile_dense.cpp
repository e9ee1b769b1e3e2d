/*
 * Each routine here moves exactly one record between memory and a unit that is already open, so a
 * headed file has to be handled header first, then values with a count of n times n.
 */
#include "genomic/grm/relfile_dense.hpp"

#include <span>

#include "util/text.hpp"

namespace kx::grm {

io::ReadStatus read_dense_header(int unit, DenseHeader& h) {
    std::string tag(10, ' ');
    // The record goes into a local first, so h keeps its old contents when the read ends in any
    // status but Ok.
    DenseHeader r;
    const io::ReadStatus st = io::read_record(unit, tag, r.n, r.extra_r, r.extra_i);
    if (st == io::ReadStatus::Ok) {
        r.header = tag;
        h = r;
    }
    return st;
}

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

}  // namespace kx::grm
