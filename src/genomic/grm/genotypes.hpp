// Genotype-side state of the genomic module: what the genotype input and its quality
// control leave for the later steps.
#pragma once

#include "util/array.hpp"

namespace kx::grm {

struct genotype_state {
    /// One code per genotyped animal in genotype-file order: 0 the sample is used; a
    /// positive code the reason it was excluded (1 call rate, 2 parent-progeny conflicts,
    /// 3 diagonal outlier, 4 excluded by the user, 5 diag(Gi) below diag(A22i)).  Empty
    /// until the genotype input sets it (no animal excluded).
    Vec<i4> animal_status;
};

}  // namespace kx::grm
