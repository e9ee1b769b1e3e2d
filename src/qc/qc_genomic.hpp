// Genotype-side inputs of ZETQON: marker-file format checks, the XrefID, map and MAF files,
// the marker-file reader, user lists of markers and animals, and the identity kernels.
//
// Vocabulary
//   marker file    one text line per genotyped animal (plain or gzip): the ID (it may be
//                  right-aligned), optional leading columns, and as the last field the
//                  genotype string, in the same columns on every line: one digit per marker
//                  ("0", "1", "2"; every other character is a missing genotype) or real gene
//                  contents of a fixed width with the point in the same place.  Optional
//                  header lines come first; line numbers count data lines from 1.  A CR
//                  before the LF is part of the line end.
//   MarkerLayout   the seven values of the first data line (see below), stored by the caller
//                  in its qc_context.
//   line codes     1 empty line, 2 no blank after the ID, 3 nothing after the ID, 4 a
//                  character outside "0123456789.+-" in the genotype string, 5 real values out
//                  of form, 6 longer than the first line, 11-14 different leading columns,
//                  markers, width or precision than the first line; -1 the file cannot be
//                  opened or the line read, -2 a byte outside 31..126 in the first data line.
//   ID table       Hashtable of the IDs packed 4 characters to a key word, 4 data words;
//                  line k of the marker file becomes entry k.  Data words 2 and 3 count the
//                  occurrences downwards from -1 (an ID met n times holds -1 - n), data word
//                  4 holds the entry.
//   masks          Vec<i4> of 32-bit booleans.
//
// Every routine reports through its status (0 success) and writes its messages through
// qc_message(screen level, log channel); none stops the run (but for an ID that does not fit
// the ID table, qc_enter_id).  Files are opened by name on
// free channels (or through the gzip layer, which also reads plain files) and closed before
// the routine returns.
// Thread safety: the identity kernels run their own OpenMP team; the rest is serial.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "genomic/gfile/gzip_layer.hpp"
#include "qc/qc_utils.hpp"
#include "util/array.hpp"
#include "util/hashtable.hpp"

namespace kx::qc {

/// Layout of a marker line (the first data line).
struct MarkerLayout {
    i4 line_chars = 0;   ///< bytes of the line before its end
    i4 id_chars = 0;     ///< column where the ID ends (two fields: lead_chars)
    i4 lead_chars = 0;   ///< column of the last blank before the genotype string
    i4 markers = 0;
    bool real = false;   ///< real gene contents
    i4 width = 0;        ///< characters per genotype (1 for digits; 0 from the gzip checks)
    i4 precision = 0;    ///< digits after the point (1 for digits; 0 from the gzip checks)
};

// ---- marker-file format checks -----------------------------------------------------------------

/// container "gzip" (gzip magic) or "plain"; format "text"; status 0.
void qc_genomic_genotype_file_format(std::string_view file, std::string& container, std::string& format,
                                     i4 screen_level, i4& status, i4 log_channel = -1);
/// Analysis of one line held in text (columns beyond line_chars not seen).
void qc_genomic_parse_line(i4 line_chars, std::string_view line, MarkerLayout& out, i4& status);
/// The next line of an open text channel: -1 no line; 6 a non-blank character after
/// line_chars; else the analysis.
void qc_genomic_read_parse_line(int channel, i4 line_chars, MarkerLayout& out, i4& status);
/// The analysis for a line of exactly two fields (ID and genotype string).
void qc_genomic_parse_line_two_fields(i4 line_chars, std::string_view line, MarkerLayout& out, i4& status);
void qc_genomic_read_parse_line_two_fields(int channel, i4 line_chars, MarkerLayout& out, i4& status);
/// Byte test of the first data line: line_chars = its bytes; status 0, -1 (no file) or -2 (a
/// byte outside 31..126); line_end 0 for LF, -1 for CR.
void qc_genomic_count_first_line(std::string_view file, i4& line_chars, i4& status, i4* line_end = nullptr,
                                 i4 header_lines = 0);
/// First-line check of a plain marker file.
void qc_genomic_parse_text_quick(std::string_view file, MarkerLayout& out, i4 screen_level, i4& status,
                                 i4 log_channel = -1, i4 header_lines = 0);
/// Whole-file check of a plain marker file; out = the first line's layout; lines = data lines;
/// status 0, or the code of the last bad line.
void qc_genomic_parse_text_all(std::string_view file, MarkerLayout& out, i4& lines, i4 screen_level,
                               bool stop_at_first_error, i4& status, i4 log_channel = -1, i4 header_lines = 0);
/// The gzip twins (the gzip layer reads plain files too).
void qc_genomic_parse_gzip_text_quick(std::string_view file, MarkerLayout& out, i4 screen_level, i4& status,
                                      i4 log_channel = -1, i4 header_lines = 0);
void qc_genomic_parse_gzip_text_all(std::string_view file, MarkerLayout& out, i4& lines, i4 screen_level,
                                    bool stop_at_first_error, i4& status, i4 log_channel = -1, i4 header_lines = 0);

// ---- XrefID, map, MAF, sex chromosomes ------------------------------------------------------------

/// One integer ID per line (first field) into ids(1..size).  Status 0; -1 not opened; k bad
/// line k or more lines than ids.
void qc_genomic_read_xrefid(std::string_view file, Vec<i4>& ids, i4 screen_level, i4& status, i4 log_channel = -1);
/// Line count and header of a map file; a column is changed only when the header names it.
/// Status 0; -1 not opened; 1 a header and no data; -2 a header without all three columns.
void qc_genomic_check_map(std::string_view file, i4& lines, bool& has_header, i4& chr_column, i4& pos_column,
                          i4& name_column, i4 screen_level, i4& status, i4 log_channel = -1);
/// Chromosome of each marker (chromosome(1..size)); extra_columns set by a line of 4 fields.
/// Status 0; -1 not opened; k the first bad line; size when the file has fewer lines.
void qc_genomic_read_map(std::string_view file, bool has_header, Vec<i4>& chromosome, bool& extra_columns,
                         i4 chr_column, i4 pos_column, i4 screen_level, i4& status, i4 log_channel = -1);
/// Allele frequency of each marker (second field).  Statuses as the map reader.
void qc_genomic_read_maf(std::string_view file, Vec<r8>& frequency, i4 screen_level, i4& status,
                         i4 log_channel = -1);
/// Negates the chromosome of the markers on each listed sex chromosome; status = the place
/// in the list of a chromosome that no marker carries (the last such), else 0.
void qc_genomic_check_sex_chromosome(Vec<i4>& chromosome, std::span<const i4> sex, i4 screen_level, i4& status,
                                     i4 log_channel = -1);

// ---- marker-file reading ------------------------------------------------------------------------

/// The storage the reader fills (exactly one pointer set).
struct GenotypeStorage {
    Mat<r8>* real64 = nullptr;  ///< animals x markers
    Mat<i1>* int8 = nullptr;    ///< markers x animals
    Mat<u4>* pack32 = nullptr;  ///< words x animals
};

/// Reads the whole marker file into the storage and the IDs into ids (set up here when it is
/// not).  Status 0; k bad line k; -1 not opened; -2 more lines than animals; -3 fewer lines or
/// duplicated IDs (reported); -4 no storage; -6 a stream read failed.
void qc_genomic_read_text_markers(std::string_view file, Hashtable& ids, const MarkerLayout& layout, i4 animals,
                                  i4 screen_level, i4& status, GenotypeStorage storage, bool fast_read = false,
                                  i4 log_channel = -1, i4 header_lines = 0);
/// The standard readers: one pass over an open stream positioned after the header lines, each
/// line's ID into ids and its genotypes into line k of the storage.  Status 0, k, -2 or -3.
void qc_genomic_read_text_real64(gfile::GzStream s, Hashtable& ids, const MarkerLayout& layout, i4 animals,
                                 Mat<r8>& x, i4& status);
void qc_genomic_read_text_int8(gfile::GzStream s, Hashtable& ids, const MarkerLayout& layout, i4 animals, Mat<i1>& x,
                               i4& status);
void qc_genomic_read_text_pack32(gfile::GzStream s, Hashtable& ids, const MarkerLayout& layout, i4 animals,
                                 Mat<u4>& x, i4& status);
/// First pass of the fast mode: the IDs only, each the first word of its line's first id_chars
/// columns (the whole-file reader passes the columns before the genotype string, so that an
/// ID is never cut).  Status 0, k (a line without ID), -1 (the file cannot be opened), -2, -3.
void qc_genomic_read_gzip_ids(std::string_view file, Hashtable& ids, i4 id_chars, i4 animals, i4& status,
                              i4 header_lines = 0);
/// The IDs only, from the file's first line on (no header skipped); status 0, -1 or the last
/// line whose ID field is not one word.
void qc_genomic_read_text_ids(std::string_view file, Hashtable& ids, i4 id_chars, i4 screen_level, i4& status,
                              i4 log_channel = -1);
/// The IDs only from an open stream (id_chars 0: the first word of the line).
void qc_genomic_read_unit_ids(gfile::GzStream s, Hashtable& ids, i4 id_chars, i4 animals, i4& status);
/// The streaming reader into the packed storage (IDs and genotypes in one pass).
void qc_genomic_stream_read_pack32(std::string_view file, Hashtable& ids, i4 id_chars, i4 lead_chars, i4 markers,
                                   i4 animals, Mat<u4>& x, i4& status);
/// One line per ID that occurred more than once.
void qc_genomic_report_duplicated_ids(const Hashtable& ids, i4 screen_level, i4 log_channel = -1);
/// Enters one ID (any leading blanks dropped) for line k; true when its entry is k.  An ID
/// longer than the table's key stops the run naming the line, the ID and the text it would
/// be cut to (the quick checks size the key for the widest ID, so a run never meets one).
bool qc_enter_id(Hashtable& ids, std::string_view id, i4 k);

/// The ID of a marker line, the one rule of the genotype reader, the status file's check
/// and the clean files: the first word of its ID part (the columns before the genotype
/// string), a word ending at a blank; empty when the part holds none.
std::string_view qc_marker_line_id(std::string_view id_part);
/// The IDs of a marker file's data lines in order, read through the gzip layer's line reader
/// (plain files as stored): each line's first id_part columns (a CR LF line end read as LF),
/// its rest passed over.
class MarkerIdReader {
public:
    MarkerIdReader(std::string_view file, i4 id_part, i4 header_lines);
    /// False when the file could not be opened.
    bool ok() const { return ok_; }
    /// The next line's ID (valid until the next call); false when no line is left.
    bool next(std::string_view& id);

private:
    gfile::GzipReadHandle h_;
    std::string part_;
    bool ok_ = false;
};
/// The length of the longest ID of the data lines (0 when the file cannot be read).
i4 qc_genomic_widest_id(std::string_view file, i4 id_part, i4 header_lines);

// ---- marker quality block and parent-progeny frame ------------------------------------------------

/// Appends a "marker_quality" block to an existing file.  Status 0; -1 not opened.
void qc_genomic_write_marker_quality(std::string_view file, i4 markers, const Vec<i4>& chromosome,
                                     const Vec<r8>& first, const Vec<r8>& second, const Vec<r8>& third,
                                     i4 screen_level, i4& status, i4 log_channel = -1);
/// The frame of a parent-progeny check whose body is empty (status 0).
void qc_genomic_check_parent_progeny(const void* a1, const void* a2, const void* a3, const void* a4, const void* a5,
                                     i4 screen_level, i4& status, i4 log_channel = -1);

// ---- user lists ---------------------------------------------------------------------------------

void qc_mark_markers_by_position(std::string_view list, i4 markers, Vec<i4>& mask, i4& count, i4 screen_level,
                                 i4& status, i4 log_channel = -1);
void qc_mark_markers_by_map_entry(std::string_view list, std::string_view map, bool map_has_header, i4 markers,
                                  Vec<i4>& mask, i4& count, i4 screen_level, i4& status, i4 log_channel = -1);
void qc_mark_markers_by_snp_name(std::string_view list, std::string_view map, bool map_has_header, i4 name_column,
                                 i4 markers, Vec<i4>& mask, i4& count, i4 screen_level, i4& status,
                                 i4 log_channel = -1);
void qc_mark_markers_by_chromosome(std::span<const i4> chromosomes, const Vec<i4>& marker_chromosome, i4 markers,
                                   Vec<i4>& mask, i4& count, i4 screen_level, i4& status, i4 log_channel = -1);
void qc_mark_animals_by_id(std::string_view list, i4 animals, const Hashtable& ids, Vec<i4>& mask, i4& count,
                           i4 screen_level, i4& status, i4 log_channel = -1);
void qc_mark_animals_by_xrefid(std::string_view list, i4 animals, const Hashtable& ids, Vec<i4>& mask, i4& count,
                               i4 screen_level, i4& status, i4 log_channel = -1);

// ---- identity kernels -----------------------------------------------------------------------------
//
// Every pair (i, j) of set 1 x set 2 (mode "D"), or i < j of one set (mode "S"), whose share
// of matching genotypes among the markers called in both is above threshold writes one line
// (4I10,F8.5) i, j, matched, compared, ratio to the output channel and adds 1 to pairs.  The
// lines come in the order of a serial run (i, then j) at any thread count.  Status 0; -1 a
// layout letter the kernel does not take ("T" packed; "T" or "N" for bytes and doubles);
// -2 a mode letter other than "S" or "D" (tested first).  threads: the team asked for (at
// most that many are used; fewer than 2 run on the calling thread).
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(const Mat<u4>& set1, const Mat<u4>& set2, char layout, char mode,
                                         r8 threshold, i8& pairs, int out, i4& status, i4 threads = 1);
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_64(const Mat<std::uint64_t>& set1, const Mat<std::uint64_t>& set2, char layout,
                                         char mode, r8 threshold, i8& pairs, int out, i4& status, i4 threads = 1);
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32_V1(const Mat<u4>& set1, const Mat<u4>& set2, char layout, char mode,
                                            r8 threshold, i8& pairs, int out, i4& status, i4 threads = 1);
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(const Mat<i1>& set1, const Mat<i1>& set2, char layout, char mode,
                                           r8 threshold, i8& pairs, int out, i4& status, i4 threads = 1);
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(const Mat<r8>& set1, const Mat<r8>& set2, char layout, char mode,
                                             r8 threshold, i8& pairs, int out, i4& status, i4 threads = 1);

}  // namespace kx::qc
