// gzip layer: the library's access to gzip-compressed files, through zlib.
//
// Vocabulary
//   stream handle  64-bit integer naming an open zlib stream, 0 for none.  Reading a file
//                  without the gzip magic passes its bytes through unchanged, so plain text
//                  files take the same path (no text file ever stops the run here).
//   line reader    GzipReadHandle: a stream with its own buffer and reading position; every
//                  handle (and every gz_line_state) keeps its own state, so readers of several
//                  files may be interleaved.
//   header test    the gzip member header (magic 1F 8B, method 8, flags; an FEXTRA field is
//                  not accepted), read from the file's own bytes on a private channel.
//
// File names are opened as given (without trailing blanks), never through a shell.  A handle
// is used by one thread at a time; the layer's one shared state is the list of streams being
// written (behind a mutex), each with the writer that puts its file in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/array.hpp"

namespace kx::gfile {

using GzStream = std::int64_t;

// ---- zlib wrappers ----------------------------------------------------------------------------

/// Opens path with mode ("r", or "w" plus a level digit); 0 when it cannot be opened.  A file
/// read is noted as an input of the run (util/run_files.hpp).  A file written is written whole
/// by the one writer (util/atomic_file.hpp: a temporary beside it, asked of the rule of the
/// run's files, put in place by a clean zlib_gzclose; an earlier file of the name keeps its
/// content until then, and when the stream fails).  Other modes (appending) are not offered: 0.
GzStream zlib_gzopen(std::string_view path, std::string_view mode);
/// The same on an open file descriptor, which the stream owns from then on (closed by
/// zlib_gzclose, or here when no stream can be made); 0 when it cannot be opened.
GzStream zlib_gzdopen(int fd, std::string_view mode);
/// Sets the stream's internal buffer size; 0 on success.
i4 zlib_gzbuffer(GzStream s, i4 size);
/// Bytes delivered (0 at the end of the data, negative on an error).
i4 zlib_gzread(GzStream s, void* bytes, i4 count);
/// Bytes written.
i4 zlib_gzwrite(GzStream s, const void* bytes, i4 count);
void zlib_gzrewind(GzStream s);
/// 0 on success (a stream written: its file is in place).
i4 zlib_gzclose(GzStream s);
/// zlib's error state of an open stream: 0 when none (the clean end of the data is none),
/// otherwise zlib's (negative) code, with its message in text when given.  A stream cut
/// short or a failed check of the data is an error; it is not the end of the data.
i4 zlib_gzerror(GzStream s, std::string* text = nullptr);
/// The library version, blank-padded to 10 characters.
std::string zlib_version_string();
void zlib_version_numbers(i4& major, i4& minor, i4& revision);

/// Default buffer size of callers that open marker files: 131072 bytes.
inline constexpr i4 gzip_buffer_size() { return 131072; }
/// First channel from 10 to 9999 with no file connected, 0 when all are in use.
i4 gzip_free_channel();

// ---- own line reader --------------------------------------------------------------------------

/// Reading position and buffered count of one line reader (1-based position, 0 = empty).
struct gz_line_state {
    i4 pos = 0;
    i4 count = 0;
};

struct GzipReadHandle {
    std::string mode = "  ";
    GzStream stream = 0;
    i4 buf_size = 16;
    std::vector<std::uint8_t> buffer;
    gz_line_state state;

    GzipReadHandle() = default;
    GzipReadHandle(const GzipReadHandle&) = delete;
    GzipReadHandle& operator=(const GzipReadHandle&) = delete;
    ~GzipReadHandle();
};

/// status: 0 open; 1 no such file (handle unchanged); 3 the stream cannot be opened; -1 no
/// buffer.  Without a status pointer a failure stops the run with its message.
void gzip_open_for_reading(GzipReadHandle& h, std::string_view file, i4* status = nullptr, i4 buffer_size = 16);
void gzip_close(GzipReadHandle& h, i4* status = nullptr);
/// Next line into line (its length n is kept: the rest is blanked; a longer line is cut and
/// its rest passed over to its line feed).  A CR before the line feed or the end of the data
/// is part of the line end (CR LF lines read as LF lines); another CR is a byte of the line.
/// status 0 a line; 1 no data before the first character.  Without a status pointer, status
/// 1 stops the run.
void gzip_read_line(GzipReadHandle& h, std::string& line, i4* nchars = nullptr, i4* status = nullptr);
/// The same on a stream and a caller's buffer, with the caller's reading state.
void gzip_buffered_line(GzStream s, std::vector<std::uint8_t>& buffer, i4 buffer_size, std::string& line,
                        i4& nchars, i4& status, gz_line_state& state);
/// Twins that return as soon as the line is full (the rest comes with the next call).
void gzip_buffered_line_a(GzStream s, std::vector<std::uint8_t>& buffer, i4 buffer_size, std::string& line,
                          i4& nchars, i4& status, gz_line_state& state);
void gzip_buffered_line_b(GzStream s, std::vector<std::uint8_t>& buffer, i4 buffer_size, std::string& line,
                          i4& nchars, i4& status, gz_line_state& state);

// ---- header test and line count ------------------------------------------------------------------

/// 0 accepted header; 1 wrong magic or method; 2 FEXTRA present; -1 cannot be opened; -2 the
/// file ends inside the header.
void gzip_header_status(std::string_view file, i4& status);
bool is_gzip_file(std::string_view file);
/// Lines of the file's decompressed bytes (plain files as stored): line feeds, plus one when
/// bytes follow the last one.  0 when the file cannot be opened.
i4 count_stream_lines(std::string_view file);

}  // namespace kx::gfile
