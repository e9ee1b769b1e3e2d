// The dense relationship matrices of the genomic module, held in the genomic context.
// Each is empty (n = 0) until the step that makes or reads it.
#pragma once

#include "storage/types.hpp"

namespace kx::grm {

struct genomic_matrices {
    sparsem::densem G, Gi;        ///< genomic relationships and their inverse
    sparsem::densem A22, A22i;    ///< pedigree relationships of the genotyped animals, inverse
    sparsem::densem GmA22;        ///< G - A22
    sparsem::densem GimA22i;      ///< inv(G) - inv(A22), blended and weighted
    sparsem::densem M;            ///< A22i (G - A22) A22i
    sparsem::densem snpapy_gpp;   ///< core block before the APY inverse (snpapy)
    sparsem::densem snpapy_gppi;  ///< its inverse (snpapy)
    sparsem::densem A;            ///< the whole pedigree relationship matrix (when made)
    sparsem::densem Xeye;         ///< identity of the genotyped animals (H method 5)
    sparsem::densem Gpcg;         ///< G kept for the H methods 4-6
};

}  // namespace kx::grm
