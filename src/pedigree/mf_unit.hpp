// Standalone metafounder unit: one pedigree whose metafounders are listed as animals without
// parents, its parents-first numbering (metafounders first), Gamma from its own file, the
// factor k, the inbreeding coefficients and the Mendelian sampling coefficients.
// Namespace kx::ped.  The unit's state is one `MfUnit` record (the specified entry points
// use the process default); every check stops the run with its message.
#pragma once

#include <string>

#include "pedigree/pedigree.hpp"

namespace kx::ped {

struct MfUnit {
    int mf_ped_channel = 0;        ///< channel of the open pedigree file (set by the caller)
    std::string gamma_file_name;   ///< Gamma file (set by the caller)
    bool gamma_matrix_form = false;
    bool compute_k = true;
    i4 n_codes = 0;                ///< c, lines = largest code
    i4 n_mf = 0;                   ///< m
    i4 n_real = 0;                 ///< c - m
    Mat<i4> mf_ped;                ///< (c, 4): id, sire, dam, kind (1 metafounder)
    Vec<i4> posinped;              ///< row of each id, -1 none
    Vec<i4> new_of_id, id_of_new;
    Vec<r8> mf_f;                  ///< 1..c; -5 not computed
    Vec<r8> mf_d;                  ///< 1..c
    Mat<r8> mf_gamma, mf_gammainv;
    r8 k_factor = 1.0;
    i4 renum_call_budget = 100000;
    i4 renum_counter = 0;
};
MfUnit& default_mf_unit();

i4 count_pedigree_codes(int channel);
void read_mf_pedigree(MfUnit& u = default_mf_unit());
bool is_metafounder(i4 id, const MfUnit& u = default_mf_unit());
void build_posinped(MfUnit& u = default_mf_unit());
i4 position_in_pedigree(i4 id, const MfUnit& u = default_mf_unit());
void reset_mf_inbreeding(MfUnit& u = default_mf_unit());
void reset_mf_d(MfUnit& u = default_mf_unit());
float cpu_seconds();
void RenumParenFirst(Vec<i4>& order, MfUnit& u = default_mf_unit());
void read_unit_gamma(MfUnit& u = default_mf_unit());
void k_correction_factor(MfUnit& u = default_mf_unit());
void compute_mf_unit_inbreeding(MfUnit& u = default_mf_unit());
void meuwissen_luo_mf_unit(Vec<i4>& sire, Vec<i4>& dam, MfUnit& u = default_mf_unit());
void compute_mf_unit_d(MfUnit& u = default_mf_unit());
void run_mf_unit(MfUnit& u = default_mf_unit());

}  // namespace kx::ped
