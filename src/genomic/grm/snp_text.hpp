// Layout of the genotype text file (one line per animal: ID, blanks, a fixed-width string
// of one genotype per marker) and the checks and recodings of its integer codes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "util/array.hpp"

namespace kx::grm {

struct genomic_context;

/// Code of a missing genotype.
inline constexpr i4 missing_genotype = 5;

/// What the layout scan of the genotype text leaves for the readers.
struct genotype_text_state {
    i4 nsnp = 0;                  ///< markers per line; -1 when a line fills the whole buffer
    bool real_genotypes = false;  ///< the file holds real gene contents (Fw.2 values)
};

/// Scans the open marker file on channel once: the column where the genotype string starts,
/// the marker count and whether the values are real.  Every line must repeat the first
/// line's column and count unless tolerate is given.  The channel is left rewound.
void detect_snp_layout(i4 channel, i4& nsnp, i4* first_column, i4* width, const i4* skip_lines,
                       const bool* tolerate, genomic_context& cx);
void detect_snp_layout(i4 channel, i4& nsnp, i4* first_column = nullptr, i4* width = nullptr,
                       const i4* skip_lines = nullptr, const bool* tolerate = nullptr);
/// Same scan without the checks of ID, separator and field 2.
void detect_snp_layout_unchecked(i4 channel, i4& nsnp, i4* first_column, i4* width, const i4* skip_lines,
                                 const bool* tolerate, genomic_context& cx);
void detect_snp_layout_unchecked(i4 channel, i4& nsnp, i4* first_column = nullptr, i4* width = nullptr,
                                 const i4* skip_lines = nullptr, const bool* tolerate = nullptr);

/// Read formats of the genotype lines (50 characters each) and the layout lines.
void build_snp_formats(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width,
                       std::string* F4, std::string* F5, std::string* F6, genomic_context& cx);
void build_snp_formats(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width = 0,
                       std::string* F4 = nullptr, std::string* F5 = nullptr, std::string* F6 = nullptr);
/// Same, count (when given) standing for the scanned marker count.
void build_snp_formats_n(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width,
                         std::string* F4, std::string* F5, std::string* F6, const i4* count, genomic_context& cx);
void build_snp_formats_n(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width = 0,
                         std::string* F4 = nullptr, std::string* F5 = nullptr, std::string* F6 = nullptr,
                         const i4* count = nullptr);

/// Stops unless every code is 0, 1, 2 or the missing code.
void check_genotype_codes(std::span<const i4> codes);
/// The number of codes that are 0, 1, 2 or the missing code (never stops).
i4 count_valid_genotype_codes(std::span<const i4> codes);
/// check_genotype_codes, giving the number of missing codes when n_missing is given.
void check_genotype_codes_count(std::span<const i4> codes, i4* n_missing = nullptr);
void check_genotype_codes_i1(std::span<const std::int8_t> codes, i4* n_missing = nullptr);

/// Codes 3 and 4 become missing.
void recode_missing_aipl(std::span<i4> codes);
void recode_missing_aipl_i1(std::span<std::int8_t> codes);
/// Codes 3 and 4 become 1.
void recode_qmsim(std::span<i4> codes);

}  // namespace kx::grm
