// gzip layer over zlib: wrappers, the own line reader, the header test and the line count.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gzip_layer.hpp"
#include "util/atomic_file.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::gfile {

namespace {

gzFile as_file(GzStream s) { return reinterpret_cast<gzFile>(static_cast<std::intptr_t>(s)); }

// One line into line (length n), per the variant: skip_rest takes the rest of a full line.
// A CR just before the line feed, or just before the end of the data, belongs to the line
// end; any other CR is a byte of the line.
void read_line_into(GzStream s, std::uint8_t* buf, i4 buf_size, std::string& line, i4& nchars, i4& status,
                    gz_line_state& st, bool skip_rest) {
    status = 0;
    nchars = 0;
    const std::size_t n = line.size();
    if (n == 0 && !skip_rest) return;
    const auto refill = [&] {
        st.count = buf_size > 0 ? zlib_gzread(s, buf, buf_size) : 0;
        if (st.count <= 0) {
            st.pos = 0;
            st.count = 0;
            return false;
        }
        st.pos = 1;
        return true;
    };
    // Next byte, refilling as needed; false when the data has ended.  The byte just taken
    // stays in the buffer, so that one step back (--st.pos) gives it again.
    auto next = [&](std::uint8_t& b) {
        if ((st.pos == 0 || st.pos > st.count) && !refill()) return false;
        b = buf[st.pos - 1];
        ++st.pos;
        return true;
    };
    const auto blank_rest = [&](std::size_t i) { std::fill(line.begin() + static_cast<std::ptrdiff_t>(i), line.end(), ' '); };
    std::size_t i = 0;
    std::uint8_t b = 0;
    while (i < n) {
        if (!next(b)) {
            blank_rest(i);
            if (i == 0) status = 1;
            return;
        }
        if (b == '\n') {
            blank_rest(i);
            return;
        }
        if (b == '\r') {
            std::uint8_t after = 0;
            if (!next(after) || after == '\n') {
                blank_rest(i);
                return;
            }
            --st.pos;
        }
        line[i++] = static_cast<char>(b);
        ++nchars;
    }
    if (!skip_rest) return;
    // The rest of the line up to its line feed, many bytes at a time.
    for (;;) {
        if ((st.pos == 0 || st.pos > st.count) && !refill()) return;
        const std::uint8_t* from = buf + (st.pos - 1);
        const auto left = static_cast<std::size_t>(st.count - st.pos + 1);
        if (const void* lf = std::memchr(from, '\n', left)) {
            st.pos += static_cast<i4>(static_cast<const std::uint8_t*>(lf) - from) + 1;
            return;
        }
        st.pos = st.count + 1;
    }
}

}  // namespace

// ---- zlib wrappers --------------------------------------------------------------------------------

namespace {

// The streams open for writing, each with the writer of its file: written whole, as every
// file the system writes (a temporary beside the file, renamed onto it when the stream closes
// cleanly), never by opening the name itself for writing.  A stream left open when the process
// ends gives its file up (the earlier file of the name is kept).
struct Written {
    gzFile f;
    std::unique_ptr<io::AtomicPath> path;
};
std::mutex g_written_mu;
std::vector<Written> g_written;

GzStream as_stream(gzFile f) { return static_cast<GzStream>(reinterpret_cast<std::intptr_t>(f)); }

// The writer of the stream f, taken out of the list (null: a stream that reads).
std::unique_ptr<io::AtomicPath> take_writer(gzFile f) {
    std::lock_guard lk(g_written_mu);
    for (auto it = g_written.begin(); it != g_written.end(); ++it)
        if (it->f == f) {
            std::unique_ptr<io::AtomicPath> p = std::move(it->path);
            g_written.erase(it);
            return p;
        }
    return nullptr;
}

}  // namespace

GzStream zlib_gzopen(std::string_view path, std::string_view mode) {
    // A failure is this thread's last failed open, as the channel layer's are (io::last_open_failure).
    const std::string name(text::trim(path));
    const auto failed = [&](int err, std::string why = {}) {
        io::note_open_failure(name, err, std::move(why));
        return GzStream{0};
    };
    if (name.empty()) return failed(ENOENT);
    if (mode.empty()) return failed(EINVAL);
    if (mode[0] == 'w' || mode[0] == 'W') {
        auto p = std::make_unique<io::AtomicPath>(name);
        if (!p->ok()) return failed(p->error_number(), p->error());
        errno = 0;
        gzFile f = gzdopen(p->release_fd(), std::string(mode).c_str());
        if (!f) return failed(errno != 0 ? errno : ENOMEM);  // the writer's temporary goes with it
        std::lock_guard lk(g_written_mu);
        g_written.push_back({f, std::move(p)});
        return as_stream(f);
    }
    if (mode[0] != 'r') return failed(EINVAL);  // appending would change the file in place: not offered
    // The file read is the one noted as the run's input: one open, its descriptor noted.
    int fd;
    do fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(errno);
    io::note_input(io::look_up(name, fd), fd);
    errno = 0;
    gzFile f = gzdopen(fd, std::string(mode).c_str());
    if (!f) {
        const int err = errno != 0 ? errno : ENOMEM;
        ::close(fd);
        return failed(err);
    }
    return as_stream(f);
}
GzStream zlib_gzdopen(int fd, std::string_view mode) {
    if (fd < 0) return 0;
    gzFile f = gzdopen(fd, std::string(mode).c_str());
    if (!f) ::close(fd);
    return static_cast<GzStream>(reinterpret_cast<std::intptr_t>(f));
}
i4 zlib_gzbuffer(GzStream s, i4 size) { return gzbuffer(as_file(s), static_cast<unsigned>(std::max(size, 0))); }
i4 zlib_gzread(GzStream s, void* bytes, i4 count) {
    if (count <= 0) return 0;
    return gzread(as_file(s), bytes, static_cast<unsigned>(count));
}
i4 zlib_gzwrite(GzStream s, const void* bytes, i4 count) {
    if (count <= 0) return 0;
    return gzwrite(as_file(s), bytes, static_cast<unsigned>(count));
}
void zlib_gzrewind(GzStream s) { (void)gzrewind(as_file(s)); }
i4 zlib_gzclose(GzStream s) {
    std::unique_ptr<io::AtomicPath> writer = take_writer(as_file(s));
    const int rc = gzclose(as_file(s));
    if (!writer) return rc;
    if (rc != Z_OK) return rc;  // the writer gives the file up: the earlier file is kept
    return writer->place().empty() ? Z_OK : Z_ERRNO;
}
i4 zlib_gzerror(GzStream s, std::string* text) {
    int code = Z_OK;
    const char* msg = gzerror(as_file(s), &code);
    if (text) *text = code == Z_OK || !msg ? std::string() : std::string(msg);
    return code == Z_OK ? 0 : (code < 0 ? code : -code);
}

std::string zlib_version_string() {
    std::string v = zlibVersion();
    v.resize(std::max<std::size_t>(v.size(), 10), ' ');
    return v.substr(0, 10);
}
void zlib_version_numbers(i4& major, i4& minor, i4& revision) {
    major = minor = revision = 0;
    std::sscanf(zlibVersion(), "%d.%d.%d", &major, &minor, &revision);
}

i4 gzip_free_channel() {
    int u = io::free_unit(10, 9999);
    return u == io::NO_UNIT ? 0 : u;
}

// ---- line reader -----------------------------------------------------------------------------------

GzipReadHandle::~GzipReadHandle() { gzip_close(*this); }

void gzip_open_for_reading(GzipReadHandle& h, std::string_view file, i4* status, i4 buffer_size) {
    if (!io::exists(file)) {
        if (!status) kx::stop("ERROR: gzip_open_for_reading: file not found: " + std::string(file));
        *status = 1;
        return;
    }
    gzip_close(h);
    h.buf_size = buffer_size;
    h.mode = "r ";
    h.stream = zlib_gzopen(file, "r");
    if (h.stream == 0) {
        if (!status) kx::stop("ERROR: gzip_open_for_reading: failed in file opening.");
        *status = 3;
        return;
    }
    (void)zlib_gzbuffer(h.stream, gzip_buffer_size());
    h.buffer.assign(static_cast<std::size_t>(std::max(buffer_size, 0)), 0);
    h.state = {};
    if (status) *status = 0;
}

void gzip_close(GzipReadHandle& h, i4* status) {
    if (h.stream != 0) {
        (void)zlib_gzclose(h.stream);
        h.stream = 0;
        h.buffer.clear();
        h.buffer.shrink_to_fit();
    }
    h.state = {};
    if (status) *status = 0;
}

void gzip_read_line(GzipReadHandle& h, std::string& line, i4* nchars, i4* status) {
    i4 n = 0, st = 0;
    if (h.stream == 0) {
        std::fill(line.begin(), line.end(), ' ');
        st = 1;
    } else {
        read_line_into(h.stream, h.buffer.data(), static_cast<i4>(h.buffer.size()), line, n, st, h.state, true);
    }
    if (nchars) *nchars = n;
    if (status)
        *status = st;
    else if (st != 0)
        kx::stop("ERROR: gzip_read_line: end-of-file or other error found.");
}

void gzip_buffered_line(GzStream s, std::vector<std::uint8_t>& buffer, i4 buffer_size, std::string& line,
                        i4& nchars, i4& status, gz_line_state& state) {
    if (static_cast<i4>(buffer.size()) < buffer_size) buffer.resize(static_cast<std::size_t>(buffer_size));
    read_line_into(s, buffer.data(), buffer_size, line, nchars, status, state, true);
}
void gzip_buffered_line_a(GzStream s, std::vector<std::uint8_t>& buffer, i4 buffer_size, std::string& line,
                          i4& nchars, i4& status, gz_line_state& state) {
    if (static_cast<i4>(buffer.size()) < buffer_size) buffer.resize(static_cast<std::size_t>(buffer_size));
    read_line_into(s, buffer.data(), buffer_size, line, nchars, status, state, false);
}
void gzip_buffered_line_b(GzStream s, std::vector<std::uint8_t>& buffer, i4 buffer_size, std::string& line,
                          i4& nchars, i4& status, gz_line_state& state) {
    gzip_buffered_line_a(s, buffer, buffer_size, line, nchars, status, state);
}

// ---- header test and line count ---------------------------------------------------------------------

void gzip_header_status(std::string_view file, i4& status) {
    status = -1;
    detail::OwnedChannel ch;
    if (!ch.open_bytes(file)) return;
    status = -2;
    auto take = [&](std::uint8_t* p, std::size_t n) { return io::stream_read(ch.unit(), p, n) == io::ReadStatus::Ok; };
    std::uint8_t h[10];
    if (!take(h, 2)) return;
    if (h[0] != 0x1F || h[1] != 0x8B) {
        status = 1;
        return;
    }
    if (!take(h + 2, 1)) return;
    if (h[2] != 8) {
        status = 1;
        return;
    }
    if (!take(h + 3, 7)) return;  // flags, time, extra flags, system
    const std::uint8_t flags = h[3];
    if (flags & 4) {
        status = 2;
        return;
    }
    std::uint8_t b = 1;
    for (std::uint8_t bit : {std::uint8_t{8}, std::uint8_t{16}}) {
        if (!(flags & bit)) continue;
        do {
            if (!take(&b, 1)) return;
        } while (b != 0);
    }
    if ((flags & 2) && !take(h, 2)) return;
    status = 0;
}

bool is_gzip_file(std::string_view file) {
    i4 st;
    gzip_header_status(file, st);
    return st == 0;
}

i4 count_stream_lines(std::string_view file) {
    if (!io::exists(file)) return 0;
    GzStream s = zlib_gzopen(file, "r");
    if (s == 0) return 0;
    std::vector<char> buf(1 << 17);
    i8 lines = 0;
    char last = '\n';
    for (;;) {
        const i4 got = zlib_gzread(s, buf.data(), static_cast<i4>(buf.size()));
        if (got <= 0) break;
        // memchr skips long lines many bytes at a time; a byte-wise count is several times slower.
        const char* p = buf.data();
        const char* const end = p + got;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
        last = buf[static_cast<std::size_t>(got - 1)];
    }
    (void)zlib_gzclose(s);
    if (last != '\n') ++lines;
    return static_cast<i4>(lines);
}

}  // namespace kx::gfile
