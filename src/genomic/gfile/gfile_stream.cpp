// Digits test, free channel finder and the stream byte reader.
#include <algorithm>
#include <cstring>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/detail/gfile_lines.hpp"
#include "genomic/gfile/gfile.hpp"
#include "util/io.hpp"

namespace kx::gfile {

// Reads a marker file as raw bytes through one reusable buffer and picks fixed-width fields of
// genotype digits out of it, next to two small helpers for digit tests and free channels. A reader
// is opened, then skipped or read field by field, and closed by hand or by its destructor. The
// bytes handed out are counted in consumed, whose comparison with file_size marks the end of the
// file, while pos and in_buf describe the buffered part. Both have to move together, or the refill
// size and the end test go wrong.
bool digits_only(std::string_view text, i4 n) {
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return static_cast<i8>(text.size()) >= n;
}

i4 geno_find_free_unit() {
    int u = io::free_unit(10, 9999);
    return u == io::NO_UNIT ? 0 : u;
}

StreamReader::~StreamReader() { stream_reader_close(*this); }

// Channel 0 stands for no open file, so closing twice, or closing a reader that was never opened,
// does nothing harmful.
void stream_reader_close(StreamReader& r) {
    if (r.channel != 0) io::close(r.channel);
    r.channel = 0;
    r.buffer.clear();
    r.buffer.shrink_to_fit();
    r.file_size = r.pos = r.consumed = r.in_buf = 0;
}

// Status is -1 for no such file, -2 for a size below 1, -3 for a failed open and 0 when ready.
// With -1 the reader keeps its earlier file; with -2 or -3 that file is already closed.
void stream_reader_open(StreamReader& r, std::string_view file, i4 buffer_size, i4& status) {
    status = -1;
    if (!io::exists(file)) return;
    stream_reader_close(r);
    status = -2;
    i8 size = io::file_size(file);
    if (size < 1) return;
    status = -3;
    int st = 0;
    io::OpenOpts o{io::Status::Old, io::Form::Unformatted, io::Access::Stream, io::Action::Read};
    o.iostat = &st;
    int u = io::open_new(std::string(file), o);
    if (u == io::NO_UNIT || st != 0) return;
    r.channel = u;
    r.file_size = size;
    r.pos = r.consumed = r.in_buf = 0;
    r.buf_size = buffer_size;
    r.buffer.assign(static_cast<std::size_t>(std::max<i8>(buffer_size, 0)), 0);
    status = 0;
}

// The request is the smaller of the unread bytes and the buffer size: a file of 100 bytes with a
// buffer of 64 gives 64, then 36, then status -1. Neither pos nor consumed changes here, so the
// caller has to keep them in step.
void stream_reader_refill(StreamReader& r, i4& status) {
    i8 n = std::min(r.file_size - r.consumed, r.buf_size);
    if (n < 0) n = 0;
    r.in_buf = n;
    if (n == 0 || r.channel == 0) {
        status = -1;
        return;
    }
    io::ReadStatus st = io::stream_read(r.channel, r.buffer.data(), static_cast<std::size_t>(n));
    status = st == io::ReadStatus::Ok ? 0 : 1;
}

namespace {

// Takes up to count bytes; 0 done, 1 a line end consumed, -1 end of file or failed refill.
i4 skip_plain(StreamReader& r, i4 count) {
    if (count > 0) {
        if (const u1* p = detail::take_span(r, count)) {
            const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(count));
            const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(count));
            if (!cr && !lf) return 0;
            // The loop below must stop right behind the line end. Skipping 5 bytes of "ab\ncd"
            // returns 1 after three bytes and leaves "cd" unread.
            detail::give_back(r, count);  // find the line end byte by byte
        }
    }
    for (i4 i = 0; i < count; ++i) {
        i4 st;
        i1 b = stream_reader_next_byte(r, st);
        if (st != 0) return -1;
        if (b == '\n' || b == '\r') return 1;
    }
    return 0;
}

// Status 1 means the line or file ended inside the field, 2 another character, and a failed skip
// passes on its own code. Values needs room for elements 1 to count. After a failure the reader
// stays where it stopped, and the rest of the line is not skipped.
template <class T>
void read_field(StreamReader& r, i4 skip, i4 count, Vec<T>& values, i4& status) {
    status = skip_plain(r, skip);
    if (status != 0) return;
    if (count <= 0) {
        stream_reader_skip_line(r);
        return;
    }
    // Fast path: the whole field is in the buffer and holds genotype digits only.
    if (const u1* p = detail::take_span(r, count)) {
        bool ok = true;
        for (i4 i = 0; i < count && ok; ++i) ok = p[i] >= '0' && p[i] <= '5';
        if (ok) {
            // Digits 0 to 2 are kept and 3 to 5 all become 5, so "0142" is stored as 0, 1, 5, 2.
            for (i4 i = 0; i < count; ++i) values(i + 1) = static_cast<T>(p[i] <= '2' ? p[i] - '0' : 5);
            stream_reader_skip_line(r);
            return;
        }
        // The slow loop rereads the field from its start to find which status applies, storing the
        // good digits before the bad one.
        detail::give_back(r, count);
    }
    for (i4 i = 1; i <= count; ++i) {
        if (r.consumed >= r.file_size) {
            status = 1;
            return;
        }
        i4 st;
        i1 b = stream_reader_next_byte(r, st);
        if (st != 0 || b == '\n' || b == '\r') {
            status = 1;
            return;
        }
        if (b >= '0' && b <= '2') {
            values(i) = static_cast<T>(b - '0');
        } else if (b >= '3' && b <= '5') {
            values(i) = static_cast<T>(5);
        } else {
            status = 2;
            return;
        }
    }
    stream_reader_skip_line(r);
}

}  // namespace

void stream_reader_skip_bytes(StreamReader& r, i4 count, i4& status, bool skip_line_ends) {
    status = 0;
    if (!skip_line_ends) {
        if (count > 0) status = skip_plain(r, count);
        return;
    }
    i1 b;
    do {
        i4 st;
        b = stream_reader_next_byte(r, st);
        if (st != 0) {
            status = -1;
            return;
        }
    } while (b == '\n' || b == '\r');
    // The loop above has already taken the first byte that is no line end, hence count - 1. With
    // "\r\nabc" and count 2 it passes CR and LF and takes a, this call takes b, and c comes next.
    if (count > 1) status = skip_plain(r, count - 1);
}

void stream_reader_skip_line(StreamReader& r) {
    for (;;) {
        // Scan the buffered bytes for the line feed without a call per byte.
        if (r.consumed >= r.file_size) return;
        if (r.pos < r.in_buf) {
            const u1* b = r.buffer.data();
            const u1* p = static_cast<const u1*>(
                std::memchr(b + r.pos, '\n', static_cast<std::size_t>(r.in_buf - r.pos)));
            if (p) {
                // Counts the bytes up to and including the line feed: with pos 3 and the line feed
                // at index 7, taken is 5 and pos becomes 8.
                i8 taken = (p - b) + 1 - r.pos;
                r.pos += taken;
                r.consumed += taken;
                return;
            }
            // No line feed is buffered, so the whole remainder counts as consumed before the
            // end-of-file test runs again.
            r.consumed += r.in_buf - r.pos;
            r.pos = r.in_buf;
            continue;
        }
        i4 st;
        i1 b = stream_reader_next_byte(r, st);
        if (st != 0 || b == '\n') return;
    }
}

void stream_reader_read_field(StreamReader& r, i4 skip, i4 count, Vec<i1>& values, i4& status) {
    read_field(r, skip, count, values, status);
}
void stream_reader_read_field_real64(StreamReader& r, i4 skip, i4 count, Vec<r8>& values, i4& status) {
    read_field(r, skip, count, values, status);
}

}  // namespace kx::gfile
