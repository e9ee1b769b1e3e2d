// The context forms of APY G and the spectra (apyg): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/apyg/apyg.hpp"
#include "genomic/apyg/spectra.hpp"

namespace kx::grm {

inline void tune_g_to_a22_apy(apy::apy& a, i4 method, genomic_context& cx) {
    tune_g_to_a22_apy(a, method, cx.msg, cx.opt.g);
}
inline void tune_g_to_a22_apy(apy::apy& a, i4 method) { tune_g_to_a22_apy(a, method, default_context()); }

}  // namespace kx::grm
