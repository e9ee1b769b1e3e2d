// Sub-pedigree record: a chosen list of animals with all their ancestors, renumbered
// parents first, with maps between the source codes, the list positions and the new codes,
// and inbreeding coefficients in the new numbering.  Namespace kx::ped.
//
// Statuses: the fill operations return 0, or a nonzero status with the record left empty:
// 1 a listed code outside 1..nped, 2 a loop among the ancestors (an animal left
// unnumbered), or the dispatcher's status for subp_from_pedigree.
#pragma once

#include "pedigree/pedigree.hpp"

namespace kx::ped {

struct Subp {
    i4 ngen = 0;                     ///< listed animals (0 when filled from a whole pedigree)
    i4 nped = 0;                     ///< animals of the source pedigree
    i4 nupg = 0;                     ///< group or metafounder codes carried after the animals
    const PedArray* ped = nullptr;   ///< source pedigree (not owned)
    const Vec<i4>* genid = nullptr;  ///< caller's list (not owned)
    i4 nsub = 0;                     ///< animals of the sub-pedigree
    Vec<i4> iperm;                   ///< 1..nped: new code of each source animal, 0 outside
    Vec<i4> rgenid;                  ///< 1..ngen: new code of each list position
    PedArray rped;                   ///< 2 x nsub, parents first; nsub+k = carried code nped+k
    Vec<i4> ped2gen;                 ///< 1..nsub+nupg: list position of each new code
    Vec<r8> rf;                      ///< 0..nsub+nupg: inbreeding by new code, rf(0) = 0
};

void subp_reset(Subp& s);
/// The listed animals with their ancestors (or all animals), coefficients from F
/// (0..nped+nupg).  Returns 0, 1 (bad listed code) or 2 (loop); the record is empty then.
i4 extract_subpedigree(const Vec<i4>& genid, const PedArray& ped, const InbVec& F, Subp& s, bool remove_upg = false,
                       bool all_animals = false, i4 verbosity = 0);
/// The same without coefficients (rf all 0).
i4 extract_subpedigree_genotyped(const Vec<i4>& genid, const PedArray& ped, Subp& s, bool remove_upg = false,
                                 i4 verbosity = 0);
/// Every animal, renumbered, with coefficients; returns the dispatcher's status (record
/// left empty when it is not 0).
i4 subp_from_pedigree(const PedArray& ped, Subp& s, i4 verbosity = 0);
/// Inbreeding of a filled record in place; -255 when rped or rf is absent.
void subp_inbreeding(Subp& s, i4& status, i4 method = 1, i4 verbosity = 0, i4 renumbering = 3,
                     const Mat<r8>* gamma = nullptr);
/// Numbers the listed animals and their ancestors; false when a loop left an animal out.
bool number_list_and_ancestors(const Vec<i4>& list, const PedArray& ped, Vec<i4>& newc, bool compact = true,
                               bool all_animals = false);
void fill_subpedigree_maps(const Vec<i4>& genid, const PedArray& ped, const Vec<i4>& iperm, Vec<i4>& rgenid,
                           PedArray& rped, Vec<i4>& ped2gen);
void mark_ancestor_depth(i4 code, const PedArray& ped, i4 d, i4 dmax, Vec<i4>& depth);

/// (animal, coefficient) records of an open channel into target (0..u), through map when
/// given.  Status 0 end of list, 1 index outside target, 2 value outside [-1,1], 3 number
/// outside the map, 4 a record that cannot be read.  Records whose map entry is 0 (animals
/// outside a sub-pedigree) are skipped.
void read_inbreeding_pairs(int unit, Vec<r8>& target, i4& status, const Vec<i4>* map = nullptr);
void subp_read_inbreeding_pairs(int unit, Subp& s, i4& status);

}  // namespace kx::ped
