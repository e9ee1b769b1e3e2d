// Scratch channels of the APY blocks, their block plan, and the tagged block file.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "hinverse/scratch.hpp"
#include "util/io.hpp"
#include "util/whole_file.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::hinverse {

namespace {

// Manages the scratch streams of the APY blocks by unit number, plans how many non-core columns go
// in one block, and gathers pp, py and yy into one tagged file. Channels are opened first and
// rewound before they are read back; the file writer does its own rewinds. It reads one column at
// a time, so memory use stays near one column of each size, and it deletes its inputs only once
// the output is committed.
void open_scratch(int& unit, bool fresh) {
    if (fresh) unit = io::free_unit();
    io::open(unit, "", {.status = io::Status::Scratch, .form = io::Form::Unformatted, .access = io::Access::Stream});
}

template <class F>
void each_channel(int ch1, int ch2, const Vec<i4>& chs, F&& f) {
    f(ch1);
    f(ch2);
    for (i4 u : chs) f(u);
}

/// The next k doubles of a channel: 8 k bytes of a stream, or one record.
bool read_doubles(int unit, r8* v, i4 k) {
    // A closed or formatted unit gives false here, which the file writer reports as status 1.
    const io::ChannelKind c = io::kind_of(unit);
    if (!c.open || c.form != io::Form::Unformatted) return false;
    const std::size_t bytes = static_cast<std::size_t>(k) * sizeof(r8);
    if (c.access == io::Access::Stream) return io::stream_read(unit, v, bytes) == io::ReadStatus::Ok;
    const io::MutBytes part{v, bytes};
    return io::read_record_parts(unit, std::span<const io::MutBytes>(&part, 1)) == io::ReadStatus::Ok;
}

std::string tag6(const std::string& t) { return text::assign_padded(6, t); }

}  // namespace

void open_block_channels(int& ch1, int& ch2, Vec<i4>& chs, bool fresh, bool restart) {
    (void)restart;  // a scratch file starts empty whether or not a restart is asked for
    open_scratch(ch1, fresh);
    open_scratch(ch2, fresh);
    for (i4& u : chs) {
        int v = u;
        open_scratch(v, fresh);
        u = v;
    }
}

void rewind_block_channels(int ch1, int ch2, const Vec<i4>& chs) {
    each_channel(ch1, ch2, chs, [](int u) {
        if (io::is_open(u)) io::rewind(u);
    });
}

void close_block_channels(int ch1, int ch2, const Vec<i4>& chs, bool del) {
    each_channel(ch1, ch2, chs, [del](int u) {
        if (io::is_open(u)) io::close(u, del);
    });
}

void apy_block_plan(i4 mem, i4 ncore, i4 nnoncore, i4& nblocks, i4* block_size) {
    i4 bs;
    if (ncore <= 0) {
        // At least 1, because the block count below divides by this size.
        bs = std::max(nnoncore, 1);
    } else {
        // Subtracting 1 before the division and adding 1 after trunc rounds the quotient up. With
        // mem 1, an ncore of 1024 gives 127 + 1 = 128 columns and one of 1000 gives 131 + 1 = 132.
        const r8 t = std::trunc((static_cast<r8>(mem) * 1048576.0 - 1.0) / (static_cast<r8>(ncore) * 8.0));
        // The clamp comes before the cast, so that a huge quotient still fits: the upper limit
        // plus 1 is the largest 32-bit integer. With mem 0 the size is 1.
        bs = static_cast<i4>(std::clamp(t, 0.0, 2147483646.0)) + 1;
    }
    // Integer division rounded up: 300 columns in blocks of 132 give 299 / 132 + 1 = 3.
    nblocks = (nnoncore - 1) / bs + 1;
    if (block_size) *block_size = bs;
}

void write_tagged_block_file(const tagged_block_header& h, int ch_pp, int ch_py, int ch_yy, const std::string& file,
                             i4& status, bool del) {
    const i4 nc = h.ncore, ny = h.nnoncore;
    status = 1;
    if (nc <= 0 || ny <= 0) return;
    status = 2;
    if (io::unit_of(file) != io::NO_UNIT) return;
    int iostat = 0;
    io::AtomicFile out(file, {.form = io::Form::Unformatted, .iostat = &iostat});
    if (!out.ok()) return;
    // Long enough for either kind of read, nc values of a pp or py column or the ny values of yy.
    std::vector<r8> buf(static_cast<std::size_t>(nc) + static_cast<std::size_t>(ny));
    auto scaled = [&](i4 k) {
        if (h.scale != 1.0)
            for (i4 i = 0; i < k; ++i) buf[static_cast<std::size_t>(i)] *= h.scale;
    };
    const int u = out.unit();
    try {
        io::write_record(u, tag6(h.tag_file));
        io::write_record(u, nc, ny, h.scale);
        io::write_record(u, tag6(h.tag_py));
        io::rewind(ch_py);
        for (i4 j = 1; j <= ny; ++j) {
            // Returning here leaves the output uncommitted.
            if (!read_doubles(ch_py, buf.data(), nc)) return void(status = 1);
            scaled(nc);
            io::write_record(u, std::span<const r8>(buf.data(), static_cast<std::size_t>(nc)));
        }
        io::write_record(u, tag6(h.tag_pp));
        io::rewind(ch_pp);
        for (i4 j = 1; j <= nc; ++j) {
            // The full column is read although only its lower part is written, which keeps the
            // channel at the start of the next column. For nc = 3 the records hold 3, 2 and 1
            // values.
            if (!read_doubles(ch_pp, buf.data(), nc)) return void(status = 1);
            scaled(nc);
            io::write_record(u, std::span<const r8>(buf.data() + (j - 1), static_cast<std::size_t>(nc - j + 1)));
        }
        io::write_record(u, tag6(h.tag_yy));
        io::rewind(ch_yy);
        if (!read_doubles(ch_yy, buf.data(), ny)) return void(status = 1);
        scaled(ny);
        io::write_record(u, std::span<const r8>(buf.data(), static_cast<std::size_t>(ny)));
    } catch (const StopError&) {
        status = 3;
        return;
    }
    if (!out.try_commit().empty()) {
        status = 3;
        return;
    }
    // Comes after the commit, so a failure above leaves the inputs open for another try.
    if (del)
        for (int c : {ch_pp, ch_py, ch_yy}) io::close(c, true);
    status = 0;
}

}  // namespace kx::hinverse
