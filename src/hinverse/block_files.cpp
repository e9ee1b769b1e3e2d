// Reshaping the APY block files of A22: per-animal rows cut into block records, several
// files merged into one, per-animal columns turned into one square-matrix record.
//
// Every record read is checked (length, index range, each index once) before anything is
// written from it; a failure keeps the sources and closes and removes what was written, so
// no partial output can pass for a whole one.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "hinverse/a22_blocks.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::hinverse {

namespace {

using io::ReadStatus;

/// Closes every output channel of a failed call and removes its file.
void remove_outputs(std::span<const int> outputs) {
    for (int u : outputs) {
        try {
            io::close(u, true);
        } catch (const StopError&) {
        }
    }
}

bool distinct_from(int u, std::span<const int> others) {
    return std::find(others.begin(), others.end(), u) == others.end();
}

}  // namespace

i4 make_block_files(i4 nrec, i4 nval, int in_channel, const Vec<i4>& block_channels) {
    const i4 nb = static_cast<i4>(block_channels.size());
    if (nb == 0) return block_file_ok;
    const std::vector<int> outs(block_channels.begin(), block_channels.end());
    if (nrec < 0 || nval < 0 || !distinct_from(in_channel, outs)) return block_file_bad_channels;
    // Block lengths: one block of nval values when nval < nb, else nval / nb each and the
    // remainder on the last.
    std::vector<i4> len(static_cast<std::size_t>(nb), 0);
    const std::vector<BlockRange> split = block_split(nval, nb);
    for (std::size_t b = 0; b < split.size(); ++b) len[b] = split[b].length();
    std::vector<r8> row(static_cast<std::size_t>(nval));
    i4 off = 0;
    try {
        for (i4 b = 1; b <= nb; ++b) {
            const int out = block_channels(b);
            const i4 lb = len[static_cast<std::size_t>(b - 1)];
            io::rewind(out);
            io::rewind(in_channel);
            fio::write(io::STDOUT, "(3(A,I0))", "Making a block file: round ", b, " range=", off + 1, ":", off + lb);
            if (lb > 0) {
                Mat<r8> block(nrec, lb, 0.0);
                std::vector<char> seen(static_cast<std::size_t>(nrec) + 1, 0);
                for (i4 r = 1; r <= nrec; ++r) {
                    i4 i = 0, ignored = 0;
                    if (io::read_record(in_channel, i, ignored, row) != ReadStatus::Ok) {
                        remove_outputs(outs);
                        return block_file_read_failed;
                    }
                    if (i < 1 || i > nrec || seen[static_cast<std::size_t>(i)]) {
                        remove_outputs(outs);
                        return block_file_bad_index;
                    }
                    seen[static_cast<std::size_t>(i)] = 1;
                    for (i4 j = 1; j <= lb; ++j) block(i, j) = row[static_cast<std::size_t>(off + j - 1)];
                }
                io::write_record(out, block);
            }
            off += lb;
        }
    } catch (const StopError&) {
        remove_outputs(outs);
        return block_file_write_failed;
    }
    return block_file_ok;
}

i4 merge_block_files(i4 nval, i4 nrec, const Vec<i4>& source_channels, int out_channel, bool delete_sources) {
    (void)nrec;  // accepted for the callers' sake; the sources say how many records they hold
    const std::vector<int> sources(source_channels.begin(), source_channels.end());
    const int outs[] = {out_channel};
    if (nval < 0 || !distinct_from(out_channel, sources)) return block_file_bad_channels;
    std::vector<r8> buf(static_cast<std::size_t>(nval));
    try {
        io::rewind(out_channel);
        for (int src : sources) {
            io::rewind(src);
            while (true) {
                const ReadStatus st = io::read_record(src, buf);
                if (st == ReadStatus::End) break;
                if (st != ReadStatus::Ok) {
                    remove_outputs(outs);
                    return block_file_read_failed;
                }
                io::write_record(out_channel, buf);
            }
        }
        io::flush(out_channel);
    } catch (const StopError&) {
        remove_outputs(outs);
        return block_file_write_failed;
    }
    if (delete_sources)
        for (int src : sources) io::close(src, true);
    return block_file_ok;
}

i4 convert_block_file(i4 n, int in_channel, int out_channel, bool delete_source) {
    if (n < 0 || in_channel == out_channel) return block_file_bad_channels;
    const int outs[] = {out_channel};
    Mat<r8> x(n, n, 0.0);
    std::vector<r8> col(static_cast<std::size_t>(n));
    io::rewind(in_channel);
    io::rewind(out_channel);
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
    for (i4 r = 1; r <= n; ++r) {
        i4 k = 0, ignored = 0;
        if (io::read_record(in_channel, k, ignored, col) != ReadStatus::Ok) {
            io::write_text(io::STDOUT, "WARNING: conversion might be failed.");
            remove_outputs(outs);
            return block_file_read_failed;
        }
        if (k < 1 || k > n || seen[static_cast<std::size_t>(k)]) {
            remove_outputs(outs);
            return block_file_bad_index;
        }
        seen[static_cast<std::size_t>(k)] = 1;
        std::copy(col.begin(), col.end(), x.col(k));
    }
    try {
        io::write_record(out_channel, x);
        io::flush(out_channel);
    } catch (const StopError&) {
        remove_outputs(outs);
        return block_file_write_failed;
    }
    if (delete_source) io::close(in_channel, true);
    return block_file_ok;
}

}  // namespace kx::hinverse
