// The pedigree side of the genomic module: per random effect the metafounder (or
// unknown-parent-group) record and the sub-pedigree record, filled by the metafounder
// set-up (DEFAULTS_AND_CHECKS_MF) and by the set-up driver.
#pragma once

#include <string>
#include <vector>

#include "pedigree/mf_entry.hpp"
#include "pedigree/subp.hpp"

namespace kx::grm {

struct pedigree_side {
    /// One record per effect 1..neff (index e-1); filled for effects with metafounders or A22star.
    std::vector<ped::MetafoundersInfo> mf;
    /// One sub-pedigree per effect 1..neff (index e-1), at its initial value until the set-up fills it.
    std::vector<ped::Subp> subp;
    bool metafounders = false;   ///< some effect uses metafounders
    bool compute_k = true;       ///< k computed from Gamma (the metafounder set-up's switch)
    std::string inbreeding_out;  ///< first text of the metafounder set-up (blanked at every call)
    std::string inbreeding_in;   ///< second text: coefficients read from this file when not blank
    std::string sigma_file;      ///< Sigma file of A22star effects (no option fills it)
};

}  // namespace kx::grm
