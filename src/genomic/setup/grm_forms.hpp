// The context forms of the options, the relationship files and the ID cross-reference (grm): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/grm/grm.hpp"
#include "genomic/grm/relfile.hpp"
#include "genomic/grm/xref_lookup.hpp"

namespace kx::grm {

}  // namespace kx::grm
