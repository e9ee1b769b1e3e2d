// The G of APY from packed genotypes: the frequencies, weights and scale terms of the
// record, the blocks Gpp, Gpy and gyy by G method, and the tuning of those blocks to A22.
//
// The record is the APY record of the context or one the caller holds; the set-up vectors
// (freq_centre, freq_scale, snp_denom, animal_denom) and the module vectors (allele_freq,
// snp_weights) are those of cx.genotypes.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/grm/g_state.hpp"
#include "genomic/grm/options.hpp"
#include "util/clock.hpp"

namespace kx::grm {

/// Frequencies ("freqdata.count_apy"), centring and scale frequencies by whichfreq and
/// OPTION whichfreqScale, per-marker 2p(1-p), per-animal scale terms, row factors and
/// marker weights of the record, for G method 1 or 3.  Minimal options, no quality control.
void compute_gmatrix_apy_packed(apy::apy& a, i4 whichG, i4 whichfreq, genomic_context& cx);
inline void compute_gmatrix_apy_packed(apy::apy& a, i4 whichG, i4 whichfreq) {
    compute_gmatrix_apy_packed(a, whichG, whichfreq, default_context());
}

/// The blocks Gpp, Gpy and gyy of G method 1 (VanRaden) or 3 (UAR diagonal) from the record
/// prepared by compute_gmatrix_apy_packed; the scale k in gmatrix_scale and "sum2pq".
void compute_gmatrix_apy(apy::apy& a, i4 whichG, genomic_context& cx);
/// The same on what it uses of the context: the message level (above 0 the wall times), the
/// G options (weighted), the module's stopwatch and the G state (gmatrix_scale).
void compute_gmatrix_apy(apy::apy& a, i4 whichG, i4 msg, const g_options& g, clk::Stopwatch& stopwatch,
                         g_state& gstate);
inline void compute_gmatrix_apy(apy::apy& a, i4 whichG) { compute_gmatrix_apy(a, whichG, default_context()); }

/// Tunes the blocks Gpp, Gpy and gyy to A22 by method (OPTION tunedG): a and b from the
/// record's statistics over all genotyped animals, as tune_g_to_a22 chooses them (message
/// level msg; method 9 takes the user's a and b of the G options g); the report adds the
/// core, non-core and core-by-non-core statistics.  sumG_all follows the transform only when
/// tuning comes after the blending (g.tunedG_first off); a and b go to g.tuned_a and
/// g.tuned_b.
void tune_g_to_a22_apy(apy::apy& a, i4 method, i4 msg, g_options& g);

}  // namespace kx::grm
