// The genotype matrix in use as the steps of the quality control and the stages above them
// see it (the APY G, the spectra, the set-up): a view of Z, or of Zt with transpose_markers,
// built from the packed codes on first use; and the pedigree code and original ID of a
// genotyped animal.  The routines read the genotype state and the pedigree side they are
// given; the set-up's forms on the context are in genomic/setup/genoqc_forms.hpp.
#pragma once

#include <string>

#include "genomic/gpack/gpack.hpp"
#include "genomic/grm/genotypes.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "util/array.hpp"

namespace kx::grm::detail {

/// The genotype matrix in use: Z(i, j), or Zt(j, i) with transpose_markers.  A view of
/// the store (genotype_store) has p null and codes set while the genotypes are only packed.
struct zview {
    r8* p = nullptr;
    i8 ngen = 0, nsnp = 0;
    bool t = false;  ///< marker-major (Zt)
    Mat<gpack::w32>* codes = nullptr;  ///< the packed genotypes, while the matrix is not built
    r8& operator()(i8 i, i8 j) const { return t ? p[(i - 1) * nsnp + (j - 1)] : p[(j - 1) * ngen + (i - 1)]; }
    bool empty() const { return p == nullptr || ngen <= 0 || nsnp <= 0; }
    bool packed_only() const { return p == nullptr && codes != nullptr; }
};
/// The view of the genotype matrix of g (ngen animals; Zt in use when transposed), built
/// first when it is pending; stops when its extents differ from ngen and nsnp.
zview genotype_view(genotype_state& g, i4 ngen, bool transposed);
/// The view of the genotypes as they are stored now, building nothing: the double matrix,
/// or the packed codes while the matrix is pending (then p is null).
zview genotype_store(genotype_state& g, i4 ngen, bool transposed);
/// Builds the pending double matrix from the packed codes (nothing when none is pending).
void build_genotype_matrix(genotype_state& g, i4 ngen, bool transposed);
/// Codes of the animals and markers packed (nsnp markers) and not built into a matrix.
inline bool packed_codes_only(const genotype_state& g) { return g.matrix_pending && !g.centre_pending; }
/// Original ID of pedigree code c, 25 characters (blanks when none was read).
std::string origid25(const pedigree_side& ped, i4 code);
/// Pedigree code of genotyped animal i (0 when unknown).
i4 genid_of(const pedigree_side& ped, i4 i);

}  // namespace kx::grm::detail
