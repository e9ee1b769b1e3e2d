// Set-up of one random effect with metafounders or unknown parent groups: Gamma (or Sigma)
// from its file, its repair and inverse, the inbreeding of animals and metafounders, the
// Mendelian sampling coefficients and the scale factor k.  Namespace kx::ped.
//
// Every call sizes the record's arrays for its own pedigree, and the switches are
// arguments of the call (nothing is kept between calls).  A failure after the record was
// set up leaves it empty (nmf = 0, no arrays).
#pragma once

#include <string>
#include <string_view>

#include "pedigree/pedigree.hpp"

namespace kx::ped {

struct MetafoundersInfo {
    i4 nmf = 0;                   ///< metafounders (or groups); 0 when empty
    i4 nanim = 0;                 ///< animals
    r8 Scale_k = 1.0;             ///< scale factor k
    Mat<r8> gamma;                ///< m x m, after repair
    Mat<r8> gammainv;             ///< m x m, generalized inverse
    Vec<r8> f;                    ///< 0..n+m: animals 1..n, metafounders n+1..n+m; f(0) = 0
    Vec<r8> d;                    ///< 1..n Mendelian sampling coefficients
    bool do_scale_k = true;
    bool metafounder_mode = true;
};

/// Empties the record's arrays (counts to 0, switches and Scale_k kept).
void mf_info_empty(MetafoundersInfo& info);

/// Status of read_gamma: -1 no metafounders, 0 read, 1 index outside 1..m, 3 a second,
/// different value for an element (or a matrix layout that is not symmetric), 4 the matrix
/// layout ended early.
void read_gamma(int unit, std::string_view format_word, i4 n_animals, const MetafoundersInfo& info, Mat<r8>& matrix,
                i4& status);

r8 compute_scale_k(const Mat<r8>& gamma);
void compute_mendelian_d(const PedArray& ped, i4 n, const Vec<r8>& f, Vec<r8>& d);
void print_wall_time();

/// Options of the two entries.
struct MfOptions {
    Vec<i4>* new_codes = nullptr;
    std::string format_word = "list";
    i4 verbosity = 0;
    bool read_matrix = true;        ///< read the Gamma (Sigma) file; otherwise the record's Gamma (identity Sigma)
    std::optional<bool> scale_k;    ///< sets info.do_scale_k (metafounder entry); the group entry takes false when absent
    std::string save_file;          ///< metafounder entry: coefficients saved when not blank
    std::string f_file;             ///< metafounder entry: non-blank = read inb_mf.txt; group entry: the file read
};

/// Status: 0 done, 1 no metafounders, -2 Gamma file not found, 2 Gamma read failed,
/// 3 inbreeding failed, 4 the pedigree file refused (the record is untouched; the message
/// names the line): a line that is not three integers, an id below 1 or repeated, or a
/// parent code beyond the groups that the pedigree uses and the Gamma (Sigma) matrix gives.
void compute_inbreeding_mf(const std::string& pedigree_file, const std::string& gamma_file, MetafoundersInfo& info,
                           i4& status, const MfOptions& opt = {});
void compute_inbreeding_upg(const std::string& pedigree_file, const std::string& sigma_file, MetafoundersInfo& info,
                            i4& status, const MfOptions& opt = {});
/// Coefficients of animals and groups from a file: 0 read, -1 cannot open, -2 a code
/// outside 1..c, 3 a value outside [0,1].  Groups not given get sigma(k,k) - 1.
void read_inbreeding_upg(const std::string& f_file, i4 n, i4 c, const Mat<r8>& sigma, Vec<r8>& f, i4& status);

}  // namespace kx::ped
