// Marker files through the gzip layer (compressed or plain): layout from the first data
// line, per-line checks, field readers and whole-file readers into the genotype storages.
//
// Vocabulary (see gfile.hpp for the marker file itself)
//   w        ID width: the genotype offset measured by gz_text_layout; column w is a blank.
//   n        markers on a line (digits) or values (real gene contents, width W, Dec decimals).
//   m        lines to read; one line per animal.
//   line end LF, CR LF, or the end of the data.  The layout tests also end a line at a CR.
//   statuses as listed per operation; readers print nothing but a zlib error.  Every short read is detected:
//            a genotype string that ends early fails its line, it is never read from stale
//            bytes.  An unexpected character in numeric mode is read as missing (5).
//
// Streams are the caller's (gz_open / gz_close); nothing here keeps state between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "genomic/gfile/gfile.hpp"
#include "genomic/gfile/gzip_layer.hpp"

namespace kx::gfile {

// ---- open, close, layout ------------------------------------------------------------------------

/// status: 0 open; -1 (reading) no such file; -2 (reading) empty file; -3 the stream cannot be
/// opened; -4 the buffer cannot be set (stream closed again, handle 0).  A mode starting with
/// "w" or "W" opens for writing, its second character the level.
void gz_open(GzStream& s, std::string_view file, i4& status, i4 buffer_size = gzip_buffer_size(),
             std::string_view mode = {});
/// status 0, or -1 when the close failed.
void gz_close(GzStream s, i4& status);
void gz_skip_lines(GzStream s, i4 k);

struct GzFirstLine {
    i4 id_end = 0, offset = 0, length = 0, dots = 0, lines = 0;
};
struct GzLayout {
    i4 id_end = 0, offset = 0, width = 0, decimals = 0, markers = 0, lines = 0;
};
/// First data line after `skip` lines: ID end, genotype offset, token length, dots (all 0
/// when the line does not fit).  lines: decompressed lines of the file, when asked for.
GzFirstLine gz_first_line_layout(std::string_view file, bool count_lines = false, i4 skip = 0);
GzLayout gz_gene_content_layout(std::string_view file, bool count_lines = false, i4 skip = 0);
/// The layout: digits (width 0) or real gene contents.
GzLayout gz_text_layout(std::string_view file, bool count_lines = false, i4 skip = 0);

struct GzMarkerLine {
    i4 lead = 0, id = 0, between = 0, token = 0, dots = 0, chars = 0, words = 0;
};
GzMarkerLine gz_measure_marker_line(GzStream s);
/// Reads n bytes: 0; -1 nothing at the first; -2 nothing later or a line feed.
void gz_skip_columns(GzStream s, i4 n, i4& status);
void gz_count_words_in_columns(GzStream s, i4 n, i4& words, bool& last_blank, i4& status);
void gz_skip_to_line_end(GzStream s);
void gz_count_nonblank_to_line_end(GzStream s, i4& count);

// ---- line checks and field readers ---------------------------------------------------------------

/// status: 0 fits; -255 end of data before the line (eof true); -1 the line or data ends in
/// the ID part; 1 w < 1 or no word in the ID part; 2 column w not blank; 3 no genotype string
/// (the line ends after the ID part); 4 a character other than "0".."5"; 5 (real) a value out
/// of its form; 6 the string ends early (its line or the data ends in it).  Whatever the
/// status, the line is read to its line feed, so that the next call reads the next line.
void gz_read_marker_line(GzStream s, i4 w, i4 n, i4& words, i4& nonblank, bool& eof, i4& status);
void gz_read_gene_content_line(GzStream s, i4 w, i4 width, i4 dec, i4 n, i4& words, i4& nonblank, bool& eof,
                               i4& status);
bool gz_check_marker_file(std::string_view file, i4 w, i4 n, i4 skip = 0);
/// lines: lines checked; second: always 0; last: the last nonzero status (-1 open failed;
/// -8 a zlib error, reported on standard output with the file named: the check is false).
void gz_scan_marker_file(std::string_view file, i4 w, i4 n, i4& lines, i4& second, i4& last, i4 skip = 0);
bool gz_check_gene_content_file(std::string_view file, i4 w, i4 width, i4 dec, i4 n, i4 skip = 0);
void gz_scan_gene_content_file(std::string_view file, i4 w, i4 width, i4 dec, i4 n, i4& lines, i4& second,
                               i4& last, i4 skip = 0);

/// One line: ID part (w bytes, id keeps its length when not empty) and n values ("0".."4" as
/// 0..4, others 5).  status in/out: the caller starts at 0.  -1 end of data; -2 data ends in
/// the ID part; -3 the genotype string cannot be read whole.
void gz_read_genotype_string(GzStream s, i4 w, i4 n, std::string& id, i1* values, i4& status);
void gz_read_gene_content_string(GzStream s, i4 w, i4 width, i4 dec, i4 n, std::string& id, r8* values,
                                 i4& status);
/// ID of the next line, rest skipped: 0 an ID; 1 blank field; 2 a control byte first; -1 end.
void gz_read_id_field(GzStream s, i4 w, std::string& id, i4& status);
void genotype_chars_to_values(i4 n, i1* bytes);
/// Fixed-decimal values: k integer characters (place values int_place), a skipped character,
/// dec decimals (place values dec_place).
void gene_content_chars_to_real64(std::string_view chars, const std::vector<i4>& int_place,
                                  const std::vector<r8>& dec_place, i4 dec, i4 k, i4 n, r8* values);
/// Code of the next byte: "0" 2, "1" 3, "2" 1, others 0 (_ext: "3", "4" give 3).
i4 gz_read_packed_code(GzStream s, i4& result);
i4 gz_read_packed_code_ext(GzStream s, i4& result);
void gz_read_integer_id(GzStream s, i4& value, std::string& text, i4& found, i4& status);
void gz_read_integer_words(GzStream s, Vec<i4>& values, std::vector<std::string>& words, i4& count, i4& status);

// ---- per-line readers ------------------------------------------------------------------------------
/// status 0; -1 data ends at the line's first byte; -2 data or line ends in the ID part;
/// -3 the genotype string cannot be read whole.
void gz_line_to_real64(GzStream s, i4 w, i4 n, r8* out, i4& status);
void gz_line_to_int8(GzStream s, i4 w, i4 n, i1* out, i4& status);
void gz_line_chars(GzStream s, i4 w, i4 n, char* out, i4& status);
void gz_line_gene_content(GzStream s, i4 w, i4 width, i4 dec, i4 n, r8* out, i4& status);
void gz_line_pack32(GzStream s, i4 w, i4 n, u4* out, i4& status);
void gz_line_pack64(GzStream s, i4 w, i4 n, u8* out, i4& status);

// ---- whole-file readers ---------------------------------------------------------------------------
/// status: 0; i line i failed (after the skipped lines); -1 orientation, or the close failed;
/// -2 mode; -4 open; -5 (packed) orientation "N", (gene contents) the close failed; -6 matrix
/// too small (packed: rows for one animal); -7 (packed) too few columns for m lines; -8 a
/// zlib error (corrupt or cut compressed data), reported on standard output with the file
/// named, the one message of these readers.
void gz_read_genotypes_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                              Mat<r8>& x, i4& status, i4 skip = 0);
void gz_read_genotypes_int8(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                            Mat<i1>& x, i4& status, i4 skip = 0);
void gz_read_gene_content_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 w,
                                 i4 width, i4 dec, i4 n, i4 m, Mat<r8>& x, i4& status, i4 skip = 0);
void gz_read_genotypes_pack32(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                              Mat<u4>& x, i4& status, i4 skip = 0);
void gz_read_genotypes_pack64(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                              Mat<u8>& x, i4& status, i4 skip = 0);
/// Line i into column selection(i); an entry outside the columns fails line i.
void gz_read_genotypes_pack32_sel(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n,
                                  i4 m, const Vec<i4>& selection, Mat<u4>& x, i4& status, i4 skip = 0);
void gz_read_genotypes_pack64_sel(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n,
                                  i4 m, const Vec<i4>& selection, Mat<u8>& x, i4& status, i4 skip = 0);

}  // namespace kx::gfile
