// The context forms of the relationship-matrix operations (relops): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/relops/relops.hpp"
#include "genomic/relops/vector_stats.hpp"

namespace kx::grm {

}  // namespace kx::grm
