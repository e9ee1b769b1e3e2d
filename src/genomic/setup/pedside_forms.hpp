// The context forms of the pedigree side (pedside): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "genomic/pedside/pedrel_kernels.hpp"

namespace kx::grm {

}  // namespace kx::grm
