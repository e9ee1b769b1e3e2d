// The G of APY from packed genotypes: the frequencies, weights and scale terms of the
// record, the blocks Gpp, Gpy and gyy by G method, and the tuning of those blocks to A22.
//
// The record is the APY record of the context or one the caller holds; the set-up vectors
// (freq_centre, freq_scale, snp_denom, animal_denom) and the module vectors (allele_freq,
// snp_weights) are those of cx.genotypes.
#pragma once

#include "genomic/grm/context.hpp"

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
inline void compute_gmatrix_apy(apy::apy& a, i4 whichG) { compute_gmatrix_apy(a, whichG, default_context()); }

}  // namespace kx::grm
