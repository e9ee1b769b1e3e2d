// The context forms of the genotype input and quality control (genoqc): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/genoqc/g_panels.hpp"

namespace kx::grm {

// ---- genotype reading, map files, selection, diagonal checks, the QC driver ---------------------




// ---- parent-progeny checks, later QC steps, exports, LD, G panels -------------------------------


}  // namespace kx::grm
