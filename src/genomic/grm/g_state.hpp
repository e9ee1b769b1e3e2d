// State that building G leaves in the genomic context: the scale of the last G and the
// message switch of Compute_corr_v2.
#pragma once

#include "storage/types.hpp"

namespace kx::grm {

struct g_state {
    r8 gmatrix_scale = 0.0;         ///< scale k of the last G built (also in the file "sum2pq")
    bool corr_v2_messages = true;   ///< Compute_corr_v2 reports zero variances
    r8 deregress_c = 0.0;           ///< weight constant c of deregress_proofs (last supplied)
};

}  // namespace kx::grm
