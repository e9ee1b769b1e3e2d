// Thread counts of the genomic module (OPTION num_threads_dalc, num_threads_iod and their
// other spellings).
#pragma once

#include "util/array.hpp"

namespace kx::grm {

/// Thread counts of the module.
struct thread_counts {
    i4 dalc = 0;  ///< pre-processing (applied before the parallel steps when positive)
    i4 iod = 0;   ///< kept for the iteration-on-data solvers
};

}  // namespace kx::grm
