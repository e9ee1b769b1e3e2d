// Genotype file kind, the PLINK set report, map header lines, text-to-PLINK converters and
// two small word helpers.
//
// Kind: "bed" when the file passes the .bed header test, else "text" when its first line
// (through the gzip layer, so plain or compressed) holds a genotype string after an ID field,
// else "unknown" (missing and empty files included).  Companion names of a set: the last three
// characters of the .bed name replaced by "bim" or "fam".  Reports go to standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/gfile/gfile.hpp"

namespace kx::gfile {

/// "bed    ", "text   " or "unknown" (7 characters; callers compare the first three).
std::string genotype_file_kind(std::string_view file);

struct FileReport {
    i4 real = 0;     ///< -1 when a text file holds real gene contents, else 0
    i4 markers = 0;  ///< markers of a text file, or lines of the .bim of a PLINK set
};
/// Kind and size with report lines; animals (when given) = lines of a text file or of the .fam.
FileReport genotype_file_report(std::string_view file, i4* animals = nullptr, i4 verbosity = 1);

/// Data lines of a map or .bim file and whether its first line is a header (one of its first
/// four words, upper-cased, is SNPID, SNP_ID, NAME, POS, BPPOS, LOCATION or CHR).
/// status: 0; 1 no data line; -1 missing file; -2 cannot be opened.
void count_map_lines(std::string_view file, i4& lines, bool& header, i4& status);

/// Digit marker file to PLINK.  status: 0; 1 unsuitable file (no markers or lines, or real
/// gene contents); 2 no memory; 3 reading failed; 4 writing failed (fam/bim: 1 also when the
/// file cannot be written).
void text_to_bed(std::string_view marker_file, std::string_view bed_file, i4& status);
void text_to_fam(std::string_view marker_file, std::string_view fam_file, i4& status);
void text_to_bim(std::string_view marker_file, std::string_view bim_file, i4& status);

/// Splits text into words (up to words.size() of them), each cut or blank-padded to
/// word_length (whole when 0); a separator character, when given, counts as a blank.
i4 split_words(std::string_view text, std::vector<std::string>& words, i4 word_length = 0,
               std::optional<char> separator = std::nullopt);
/// The first four words at most.
i4 split_four_words(std::string_view text, std::vector<std::string>& words, i4 word_length = 0);
/// a..z made upper case, everything else unchanged.
std::string upper_case(std::string_view text);

}  // namespace kx::gfile
