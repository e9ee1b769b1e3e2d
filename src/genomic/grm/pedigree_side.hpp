// The pedigree side of the genomic module: per random effect the metafounder (or
// unknown-parent-group) record and the sub-pedigree record, filled by the metafounder
// set-up (DEFAULTS_AND_CHECKS_MF) and by the set-up driver; the module pedigree that
// GET_PED reads, with the genotyped animals' codes and the module's reduced pedigree
// (pedrel.hpp has the routines).
#pragma once

#include <string>
#include <vector>

#include "genomic/grm/redped.hpp"
#include "pedigree/mf_entry.hpp"
#include "pedigree/subp.hpp"
#include "util/db_hash.hpp"

namespace kx::grm {

struct pedigree_side {
    /// One record per effect 1..neff (index e-1); filled for effects with metafounders or A22star.
    std::vector<kx::ped::MetafoundersInfo> mf;
    /// One sub-pedigree per effect 1..neff (index e-1), at its initial value until the set-up fills it.
    std::vector<kx::ped::Subp> subp;
    bool metafounders = false;   ///< some effect uses metafounders
    bool compute_k = true;       ///< k computed from Gamma (the metafounder set-up's switch)
    std::string inbreeding_out;  ///< first text of the metafounder set-up (blanked at every call)
    std::string inbreeding_in;   ///< second text: coefficients read from this file when not blank
    std::string sigma_file;      ///< Sigma file of A22star effects (no option fills it)

    // ---- the module pedigree (GET_PED) and the genotyped animals ----
    Mat<i4> ped;              ///< n x 4: own code, sire, dam (0 unknown), position among the genotyped (0 none)
    Vec<r8> inb;              ///< 0..n inbreeding by code, inb(0) = 0; -1 = not yet computed (recursive routines)
    i4 maxcode = 0;           ///< largest code of the pedigree file, groups included
    Vec<std::string> origid;  ///< 0..maxcode original IDs (25 characters), with lorigID
    Vec<i4> yob, sex;         ///< 1..n year of birth; sex 0 unknown, 1 sire, 2 dam, 3 both
    db_hash origid_db;        ///< "OrigID" -> "ren", with lorigid_db
    i4 ngen = 0;              ///< genotyped animals
    Vec<i4> genid;            ///< 1..ngen pedigree code of each genotyped animal (file order)
    Vec<i4> nongenid;         ///< pedigree codes of the animals without genotypes, increasing (SETUP_GENOMIC_GAMMA)
    grm::redped module_redped;        ///< filled by OBTAINVALUES_APY, read by the block builder
    bool self_fertilisation = false;  ///< A22 from given Mendelian-sampling variances (no option sets it)
    bool reorder_noted = false;       ///< GET_PED met a parent coded after its progeny (once per run)
};

}  // namespace kx::grm
