// SNP map with chip information: reading the map ("snp_info file"), the usable-SNP choice,
// the chip pair/trio tables, the sex-chromosome sets, and chip-aligned genotype extraction.
//
// Vocabulary
//   map        a text file whose first non-comment line names its columns: the SNP name
//              (SNP_ID, NAME, SNPNAME, SNPID), the position (POS, POSITION, LOCATION, BPPOS),
//              the chromosome (CHR, CHROMOSOME, CHROME), and one column per chip (a word
//              starting with "CHIP"), in any case.  A chip column holds the SNP's position in
//              that chip's genotype order, 0 when the chip lacks it.
//   usable     a SNP that calculations may use: on the include set (when one is asked for),
//              on every chip (common_only), not excluded, below the X chromosome (sex_chr_x).
//   lists      IndexList vectors of chip positions, in map order, so the lists of the same
//              chips line up entry by entry.
//   CHR field  a whole number, or X / Y (the caller's chrx_number / chry_number).  Anything
//              else, and a line with fewer fields than the key and chip columns, stops the run.
//
// Every error prints its message and stops the run (kx::stop).  Files are read on channels
// the run time picks; the caller's channels are never touched.  Not thread-safe: one record,
// one reader at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "genomic/gfile/gfile.hpp"
#include "util/array.hpp"

namespace kx::gfile {

struct IndexList {
    Vec<i4> idx;
};

/// nchip x nchip x nchip array, 1-based.
template <class T>
struct Cube {
    i4 n = 0;
    std::vector<T> d;
    void resize(i4 size) {
        n = size;
        d.assign(static_cast<std::size_t>(size) * size * size, T{});
    }
    T& operator()(i4 a, i4 b, i4 c) {
        return d[static_cast<std::size_t>((a - 1) + n * ((b - 1) + static_cast<i8>(n) * (c - 1)))];
    }
    const T& operator()(i4 a, i4 b, i4 c) const {
        return d[static_cast<std::size_t>((a - 1) + n * ((b - 1) + static_cast<i8>(n) * (c - 1)))];
    }
};

struct SnpChipMap {
    i4 nchip = 0;
    i4 nsnp = 0;
    i4 print_level = 0;       ///< caller
    i4 nsnp_copy = 0;
    i4 chrx_number = 0;       ///< caller
    i4 chry_number = 0;       ///< caller
    Mat<i4> nshared2;
    Mat<i4> chip_pos;         ///< nsnp x nchip
    Vec<i4> in_all_chips;
    Vec<i4> snp_usable;
    Mat<i4> ncommon2;
    Vec<i4> snp_chr;
    Vec<i4> chrx_flag;
    Vec<i4> chry_flag;
    Vec<i4> reserved_list;    ///< unused
    Vec<i4> animal_chip;      ///< caller: chip of each genotyped animal
    Vec<i4> chip_tally;
    Cube<i4> ncommon3;
    Vec<i4> include_chr;      ///< caller
    Vec<i4> exclude_chr;      ///< caller
    Mat<IndexList> common2;
    Cube<IndexList> common3;
    Vec<IndexList> chrx_list;
    Vec<IndexList> chry_list;
    Mat<IndexList> common2b;
    Vec<IndexList> chip_list;
    std::string include_snp_file;        ///< caller
    std::string include_snp_chr_x_file;  ///< caller
    std::string include_snp_chr_y_file;  ///< caller
    std::string exclude_snp_file;        ///< caller
    bool use_include_snp = false;        ///< caller (set by the reader when include_chr applies)
    bool use_include_snp_chr_x = false;  ///< caller
    bool use_include_snp_chr_y = false;  ///< caller
    bool use_exclude_snp = false;        ///< caller (set by the reader when exclude_chr applies)
    bool common_only = false;            ///< caller
    bool sex_chr_x = false;              ///< caller
    bool sex_chr_y = false;              ///< caller
    bool use_include_chr = false;        ///< caller
    bool use_exclude_chr = false;        ///< caller
    bool mapfile_mode = false;           ///< caller: plain map, chip columns refused
    Vec<std::string> chip_names;         ///< upper-cased header words, 50 characters
    Vec<std::string> snp_names;          ///< 50 characters, case kept
};

/// Reads the map into info, prints the report, writes duplicate_snp / duplicate_snp_chr_pos
/// in the working directory.  maxsnp: the largest number of map SNPs accepted.
void read_snp_chip_map(SnpChipMap& info, std::string_view map_file_name, i4 maxsnp = 400000);

// ---- chip-aligned extraction --------------------------------------------------------------------

/// Per animal, its genotypes in its chip's order (chip case of the extractions).
using AnimalGenotypes = std::vector<Vec<i4>>;

/// Number of SNPs the extraction for the same animals returns (animal2/animal3 0 = absent).
void count_common_snps(const SnpChipMap& map, const Mat<r8>& g, i4& count, i4 animal1, i4 animal2 = 0,
                       i4 animal3 = 0);
/// Aligned genotypes of two or three animals from the genotype matrix g (animal rows).
void common_genotypes_matrix(const SnpChipMap& map, const Mat<r8>& g, i4& count, i4 animal1, Vec<i1>& g1,
                             i4 animal2, Vec<i1>& g2, i4 animal3 = 0, Vec<i1>* g3 = nullptr);
/// Aligned genotypes of one to three animals; chip case from animal_genotypes.  Labels when
/// given (chip names, or "Chip_1" without chips).
void common_genotypes(const SnpChipMap& map, const Mat<r8>& g, const AnimalGenotypes& animal_genotypes, i4& count,
                      i4 animal1, Vec<i1>& g1, i4 animal2 = 0, Vec<i1>* g2 = nullptr, i4 animal3 = 0,
                      Vec<i1>* g3 = nullptr, std::string* label1 = nullptr, std::string* label2 = nullptr,
                      std::string* label3 = nullptr);
void chrx_genotypes(const SnpChipMap& map, const Mat<r8>& g, const AnimalGenotypes& animal_genotypes, i4& count,
                    i4 animal, Vec<i1>& genotypes, std::string* label = nullptr);
void chry_genotypes(const SnpChipMap& map, const Mat<r8>& g, const AnimalGenotypes& animal_genotypes, i4& count,
                    i4 animal, Vec<i1>& genotypes, std::string* label = nullptr);
/// The given label, or "Chip_" and the chip number, blank-padded to 50 characters.
std::string chip_name(i4 chip, const std::string* given = nullptr);
std::string default_chip_name(i4 chip);

}  // namespace kx::gfile
