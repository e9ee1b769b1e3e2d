// Genotype files: marker text files, the byte-stream reader, packed genotype files and the
// text readers into packed words.
//
// Vocabulary
//   marker file      one text line per animal: an ID field, blanks, then the genotype string
//                    (the last blank-separated token), one digit per marker ("0","1","2" the
//                    genotypes, "5" missing; "3" and "4" read as missing where said) or a run of
//                    fixed-width real gene contents ("0.251.502.00": three values, width 4,
//                    2 decimals).  Lines end in LF or CR LF; a CR before the LF is part of the
//                    line end in every marker-file reader, plain or gzip.
//   genotype offset  c: the columns before the genotype string (the string starts at c+1).
//   E                number of markers (digits) or values (real gene contents) on a line.
//   packed matrix    kx::Mat of 32- or 64-bit words, one column per animal, W = (E-1)/k+1
//                    rows (k = 16 or 32 markers per word); marker j in bits 2((j-1) mod k) of
//                    word (j-1)/k+1.  Codes: 0 missing, 1 genotype 2, 2 genotype 0, 3 genotype 1.
//                    Bits after the last marker are zero.
//   orientation      "N": one file line per matrix row; "T": one file line per matrix column.
//   mode             "C": genotype columns read as text and checked; "N": read as numbers.
//                    Only the first character of a letter argument counts.
//   status           readers report through an i4 status and print nothing: 0 success,
//                    negative = argument/open/shape failure, k > 0 = first line (animal) that
//                    failed.  Each status is set before its step.
//
// Files are opened by name on channels that the run time picks (kx::io::open_new), never on a
// fixed channel number, and never through a shell.  Arguments: inputs, in/out, outputs.
// Thread safety: no shared state; a StreamReader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/array.hpp"

namespace kx::gfile {

using u1 = std::uint8_t;
using i1 = std::int8_t;
using u4 = std::uint32_t;
using u8 = std::uint64_t;

// ---- small services ---------------------------------------------------------------------

/// True when every character of text is a decimal digit and text holds at least n of them
/// (a blank anywhere, trailing ones included, makes it false; "" passes for n <= 0).
bool digits_only(std::string_view text, i4 n);
/// First channel from 10 to 9999 with no file connected, 0 when all are in use.
i4 geno_find_free_unit();

// ---- stream byte reader -----------------------------------------------------------------

/// A file read as raw bytes in order through a large memory buffer.  Fresh: closed.
struct StreamReader {
    i4 channel = 0;        ///< channel of the open file, 0 when closed
    i8 file_size = 0;      ///< bytes in the file, taken at opening
    i8 pos = 0;            ///< 1-based index in buffer of the last byte handed out
    i8 consumed = 0;       ///< bytes handed out since opening
    i8 buf_size = 0;       ///< capacity of the buffer
    i8 in_buf = 0;         ///< bytes placed in the buffer by the last refill
    std::vector<u1> buffer;

    StreamReader() = default;
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    ~StreamReader();
};

/// Opens file.  status: 0 open; -1 no such file (reader untouched); -2 empty file (reader
/// closed); -3 the file cannot be opened (reader closed).  No byte is read yet.
void stream_reader_open(StreamReader& r, std::string_view file, i4 buffer_size, i4& status);
void stream_reader_close(StreamReader& r);
/// Refills the buffer: 0 new bytes; -1 nothing left (or buffer size 0); 1 the read failed.
void stream_reader_refill(StreamReader& r, i4& status);

/// Next byte (signed: 128..255 read as -128..-1).  status 0; -1 at the end of the file;
/// another nonzero value when the refill failed (the result is then meaningless).
inline i1 stream_reader_next_byte(StreamReader& r, i4& status) {
    if (r.consumed >= r.file_size) {
        status = -1;
        return 0;
    }
    if (r.pos < r.in_buf) {
        ++r.consumed;
        status = 0;
        return static_cast<i1>(r.buffer[static_cast<std::size_t>(r.pos++)]);
    }
    stream_reader_refill(r, status);
    ++r.consumed;
    r.pos = 1;
    if (status != 0) return 0;
    return static_cast<i1>(r.buffer[0]);
}
/// Skips count bytes.  status 0; 1 a CR or LF met (and consumed) first; -1 end of file or a
/// failed refill.  With skip_line_ends, CR and LF bytes are taken first and the first other
/// byte counts as the first of count (count >= 1).
void stream_reader_skip_bytes(StreamReader& r, i4 count, i4& status, bool skip_line_ends = false);
/// Takes bytes up to and including the next LF (or to the end of the file).
void stream_reader_skip_line(StreamReader& r);
/// Skips `skip` bytes, stores `count` genotype digits ("0","1","2" -> 0,1,2; "3","4","5" -> 5)
/// in values(1..count), then skips the rest of the line.  status 0; -1 end of file within the
/// skipped bytes; 1 a line end in the skipped bytes or field, or the end of the file within
/// the field; 2 another character in the field.
void stream_reader_read_field(StreamReader& r, i4 skip, i4 count, Vec<i1>& values, i4& status);
void stream_reader_read_field_real64(StreamReader& r, i4 skip, i4 count, Vec<r8>& values, i4& status);

// ---- marker text-file layout --------------------------------------------------------------

/// Layout of a marker file measured on its first line (all 0 when it does not fit).
struct TextLayout {
    i4 offset = 0;    ///< genotype offset P
    i4 width = 0;     ///< 0 for digits, W for real gene contents
    i4 decimals = 0;  ///< 0 for digits, Dec for real gene contents
    i4 markers = 0;   ///< markers (digits) or values (real)
    i4 lines = 0;     ///< number of lines, when asked for
};
/// The layout of a marker file (real gene contents need two values and one decimal).
TextLayout genotype_text_layout(std::string_view file, bool count_lines = false);
/// The real gene-content layout only (all 0 when the first line holds no valid one).
TextLayout gene_content_layout(std::string_view file, bool count_lines = false);

/// The first-line rules on the first record of an open text channel (rewound first).
struct LineClass {
    i4 lead = 0, id_end = 0, gap = 0, length = 0, nreal = 0, line_length = 0;
};
LineClass classify_genotype_line(int channel);

/// The first-line rules on a text in memory; code 0 pass, 1 empty, 2 one token, 3 blanks
/// after the first token, 4 a character outside "0123456789.+-", 5 a broken real field.
struct TextClass {
    i4 id_end = 0, offset = 0, markers = 0;
    bool real = false;
    i4 width = 0, decimals = 0, code = 0;
};
TextClass classify_genotype_text(std::string_view text, i4 length);

struct FirstLine {
    i4 offset = 0, length = 0, nreal = 0, lines = 0;
};
FirstLine first_line_layout(std::string_view file, bool count_lines = false);

struct SecondToken {
    i4 before = 0, length = 0, lines = 0;
};
SecondToken second_token_layout(std::string_view file, bool count_lines = false);

struct MarkerLine {
    i4 lead = 0, id = 0, gap = 0, genotype = 0, dots = 0, read = 0;
};
/// One pass over the next record of an open text channel.
MarkerLine measure_marker_line(int channel);
/// Lines of a text file (0 when it cannot be opened).
i4 count_file_lines(std::string_view file);
/// Words of the next record of an open channel; chars (when given) = characters read.
i4 count_words_in_record(int channel, i4* chars = nullptr);

// ---- formatted readers and real-matrix writer ---------------------------------------------

/// Whole marker file into a matrix: line k into row k ("N") or column k ("T").  Digits are
/// stored as 0..9.  status: 0; k line k failed (read, check, decode, short or blank columns);
/// -1 orientation; -2 mode; -3 layout; -4 open.
void read_genotypes_int8(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                         Mat<i1>& m, i4& status);
void read_genotypes_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                           Mat<r8>& m, i4& status);
/// E fixed-point values of width w with d decimals per line (each through single precision);
/// mode "N" only (-5 for "C").
void read_gene_content_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 w,
                              i4 d, i4 e, i4 n, Mat<r8>& m, i4& status);
/// Writes m one row ("N") or one column (other letters) per line with the item (default F5.2).
void write_real_matrix(const Mat<r8>& m, std::optional<std::string_view> header = std::nullopt, int channel = 6,
                       std::string_view item = "F5.2", std::string_view orient = "N");

// ---- packed genotype files ----------------------------------------------------------------

/// Header-less file of (E-1)/4+1 bytes per animal.  Readers: 0; -1 size not a multiple of the
/// animal size; -2 matrix too small; 2 open failed (a folder too); 3 a read failed part way.
/// Writers: 0; -2 matrix has fewer than W rows; 2 the file cannot be created or written whole
/// (a full disk): nothing of it is left and an existing file of that name keeps its content.
void read_packed_genotype_file32(std::string_view file, i4 n, Mat<u4>& m, i4& status);
void read_packed_genotype_file64(std::string_view file, i4 n, Mat<u8>& m, i4& status);
void write_packed_genotype_file32(std::string_view file, i4 n, const Mat<u4>& m, i4& status);
void write_packed_genotype_file64(std::string_view file, i4 n, const Mat<u8>& m, i4& status);

// ---- marker text readers into packed words -------------------------------------------------

/// Statuses of the packed text readers: 0; k line k failed (also a missing line, a short or
/// blank genotype column, a digit 6-9); -1 orientation; -2 mode; -3 layout; -4 open; -5
/// orientation "N"; -6 matrix has fewer than W rows; -7 matrix has fewer than n columns.
void read_genotypes_pack32(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                           Mat<u4>& m, i4& status);
void read_genotypes_pack64(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                           Mat<u8>& m, i4& status);
/// Through the stream reader; method 1 packs with the in-place recoder, others with the packer.
void stream_read_genotypes_pack32(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e,
                                  i4 n, Mat<u4>& m, i4& status, i4 method = 0);
/// Characters turned into codes as they come from the stream reader.
void stream_read_genotypes_direct32(std::string_view file, std::string_view orient, std::string_view mode, i4 c,
                                    i4 e, i4 n, Mat<u4>& m, i4& status);
void stream_read_genotypes_direct64(std::string_view file, std::string_view orient, std::string_view mode, i4 c,
                                    i4 e, i4 n, Mat<u8>& m, i4& status);
/// One line into one column (W words).  status 0; -1 end of file within the skipped columns;
/// 1 a line end (or end of file) among the characters or in the skipped columns; 2 a
/// character other than "0".."5".
void stream_read_genotype_line32(StreamReader& r, i4 c, i4 e, u4* col, i4& status);
void stream_read_genotype_line64(StreamReader& r, i4 c, i4 e, u8* col, i4& status);
/// Next character as its 2-bit code; status 0, 1 (no byte, CR or LF), 2 (other character).
i4 stream_read_genotype_code(StreamReader& r, i4& status);

}  // namespace kx::gfile
