// The G of APY from packed genotypes: the blocks Gpp, Gpy and gyy by G method, and the
// tuning of those blocks to A22.  The frequencies, weights and scale terms the blocks are
// made with come from the set-up's step on the packed genotypes
// (compute_gmatrix_apy_packed, genomic/setup/apyg_forms.hpp).
//
// The record is the APY record of the module or one the caller holds.  The routines take
// what they read of the module's state last; their forms on the genomic context, and those
// without one that use default_context(), are in genomic/setup/apyg_forms.hpp.
#pragma once

#include "genomic/apy/apy.hpp"
#include "genomic/grm/g_state.hpp"
#include "genomic/grm/options.hpp"
#include "util/clock.hpp"

namespace kx::grm {

/// The blocks Gpp, Gpy and gyy of G method 1 (VanRaden) or 3 (UAR diagonal) from the record
/// prepared by compute_gmatrix_apy_packed; the scale k in gstate.gmatrix_scale and "sum2pq".
/// It reads the message level (above 0 the wall times), the G options (weighted) and the
/// module's stopwatch.
void compute_gmatrix_apy(apy::apy& a, i4 whichG, i4 msg, const g_options& g, clk::Stopwatch& stopwatch,
                         g_state& gstate);

/// Tunes the blocks Gpp, Gpy and gyy to A22 by method (OPTION tunedG): a and b from the
/// record's statistics over all genotyped animals, as tune_g_to_a22 chooses them (message
/// level msg; method 9 takes the user's a and b of the G options g); the report adds the
/// core, non-core and core-by-non-core statistics.  sumG_all follows the transform only when
/// tuning comes after the blending (g.tunedG_first off); a and b go to g.tuned_a and
/// g.tuned_b.
void tune_g_to_a22_apy(apy::apy& a, i4 method, i4 msg, g_options& g);

}  // namespace kx::grm
