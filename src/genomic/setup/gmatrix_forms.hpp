// The context forms of G and its tuning (gmatrix): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/gmatrix/gmatrix.hpp"
#include "genomic/setup/relops_forms.hpp"

namespace kx::grm {

}  // namespace kx::grm
