// The genotype side of the genomic module: the genotypes as read, the marker map, the
// status of every genotyped animal, the frequencies and denominators the quality control
// leaves for the construction of G, the trio table of the parentage checks, and the
// parentage-verification rules.  One genotype_state lives in the genomic_context (cx.genotypes);
// genoqc.hpp has the routines.
//
// Layouts
//   Z   ngen x nsnp doubles, row i = i-th genotyped animal (XrefID order), column j = marker j
//       (a marker's genotypes are one contiguous column).
//   Zt  nsnp x ngen, the same values marker-major (option transpose_markers); one of Z and
//       Zt is in use, the other stays empty.
//   values 0, 1, 2 copies of the counted allele, missing_code (5) for a missing call; real
//       gene contents keep their real values.  After the quality control the matrix in use
//       holds the centred (and perhaps scaled) values.
//   packed  the same genotypes as two-bit codes (gpack layout: one column of
//       (nsnp-1)/16+1 words per animal).  A .bed read, and a marker text file of integer codes
//       with missing code 5, leave their genotypes here only, with Z and Zt empty
//       ("matrix_pending"); the quality control counts, removes markers and
//       imputes on the codes, and the first caller that needs the double matrix builds it
//       (detail::genotype_view, genotype_matrix): the values as read, or, once the quality
//       control has run, the centred and scaled values it would have left.  The result is
//       the same element for element as reading into the double matrix directly.  G of
//       methods 1, 2 and 4 is formed from the codes panel by panel and builds no matrix.
//   snp_map  nmap x 3: column 1 the marker number (or its rank in chromosome/position order
//       once sorted), 2 the chromosome, 3 the position; row k describes marker k.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "genomic/gpack/gpack.hpp"
#include "util/array.hpp"

namespace kx::grm {

/// One signed byte per marker: 0 kept, 1..10 the first reason of its removal, +100 while a
/// sex-chromosome marker is masked.
using marker_status_t = Vec<std::int8_t>;

/// The codes of marker_status and animal_status.
namespace status_code {
inline constexpr std::int8_t call_rate = 1, maf = 2, monomorphic = 3, excluded_by_user = 4, mendelian_error = 5,
                             hwe = 6, high_correlation = 7, same_position = 8, ld = 9, h2_gene_content = 10;
inline constexpr std::int8_t sex_mask = 100;
inline constexpr i4 animal_call_rate = 1, parent_progeny_conflict = 2, diagonal_outlier = 3,
                    animal_excluded_by_user = 4, gi_below_a22i = 5;
}  // namespace status_code

/// The variables of the parentage-verification rules (their defaults; icar_setup fills the
/// tables).
struct icar_rules_state {
    bool icar_set_given = false;  ///< a rule set was chosen by the caller
    i4 icar_set = 0;              ///< rule set 1-4, or a panel size of 100 or more
    bool icar_absolute = false;   ///< decisions by counts (rule sets 1 and 2)
    Mat<i4> icar_pair_counts;     ///< 2 x 2: row = rule set; most conflicts accepted, most doubtful
    Mat<i4> icar_trio_counts;
    std::array<r4, 2> icar_pair_fraction{};  ///< rule set 3: largest fraction accepted, doubtful
    std::array<r4, 2> icar_trio_fraction{};
    r4 icar_call_rate = 0.95f;
};

struct genotype_state {
    // ---- genotypes as read (read_genotypes)
    i4 nsnp = 0;
    Mat<r8> Z;   ///< ngen x nsnp (see the layouts above)
    Mat<r8> Zt;  ///< nsnp x ngen with transpose_markers
    i4 missing_code = 5;
    bool real_genotypes = false;  ///< the marker file holds real gene contents
    i4 first_col = 0;             ///< 1-based column of the first genotype character
    i4 real_width = 0;            ///< characters of one real gene content
    i4 real_decimals = 2;         ///< decimals of one real gene content
    std::array<std::string, 6> formats;  ///< the six read formats of the marker file
    /// The genotypes as packed codes (see the layouts above); empty when they were read
    /// straight into the double matrix.
    Mat<gpack::w32> packed;
    /// Z / Zt not built yet: packed holds the genotypes, and the matrix is built from it on
    /// first use.
    bool matrix_pending = false;
    /// With matrix_pending: the quality control has run, and the matrix to build holds
    /// ((g - centre_twop(j)) * centre_scale(j)) * centre_weight(j) for a called genotype g
    /// and 0 for a missing one (either factor left out when its vector is empty).
    bool centre_pending = false;
    Vec<r8> centre_twop, centre_scale, centre_weight;

    // ---- marker map (read_map_file, read_chrinfo_file)
    Mat<i4> snp_map;               ///< nmap x 3
    Vec<std::string> snp_names;    ///< 52 characters at most
    std::vector<i4> excluded_chr;  ///< chromosomes excluded (excludeCHR merged with the complement of includeCHR)

    // ---- quality control
    /// One code per genotyped animal in genotype-file order: 0 the sample is used; a
    /// positive code the reason it was excluded (1 call rate, 2 parent-progeny conflicts,
    /// 3 diagonal outlier, 4 excluded by the user, 5 diag(Gi) below diag(A22i)).  Empty
    /// until the genotype input sets it (no animal excluded).
    Vec<i4> animal_status;
    Vec<r8> allele_freq;    ///< the centring frequencies
    Vec<r8> snp_weights;    ///< square roots of the marker weights (weightedG)
    // what the quality control leaves for the construction of G
    Vec<r8> freq_centre, freq_scale;  ///< centring p of Z = M - 2p; scale frequencies
    Vec<r8> snp_denom;                ///< per marker 1/(2p(1-p)) (its square root for G methods 2, 3)
    Vec<r8> animal_denom;             ///< per animal scale sum
    i4 low_callrate_count = 0;        ///< animals below the animal call-rate threshold
    /// The driver keeps a packed copy of integer genotypes for its counts after the first
    /// pass (false: every count reads the matrix; the results are the same).
    bool qc_packed_copy = true;

    // ---- parentage checks
    /// trio_conflict_table(s + 6 d + 36 o): 1 when no allele of sire code s and dam code d
    /// gives progeny code o (codes 0..5); filled on the first trio comparison.
    std::array<i4, 216> trio_conflict_table{};
    bool trio_table_pending = true;
    /// Channel of "Tovlemars" while the parent-progeny check runs (-1 otherwise); the
    /// replacement-parent search writes its trail there.
    int parent_search_channel = -1;
    icar_rules_state icar;
};

}  // namespace kx::grm
