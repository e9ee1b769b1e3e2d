// The context forms of G and its tuning (gmatrix): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/genoqc/g_panels.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/gmatrix/gmatrix.hpp"
#include "genomic/setup/context.hpp"
#include "genomic/setup/relops_forms.hpp"

namespace kx::grm {

// ---- G by method and scale ----------------------------------------------------------------------
/// G from the genotype state, building the centred matrix first unless G comes from the
/// packed codes panel by panel.
inline void compute_gmatrix(sparsem::densem& G, i4 whichG, genomic_context& cx) {
    const bool built = g_method_rules_of(whichG) && !detail::g_from_panels(cx.genotypes, whichG);
    compute_gmatrix(G, whichG, built ? &genotype_matrix(cx) : nullptr, cx.opt.input.transpose_markers, cx.ped.ngen,
                    cx.msg, cx.opt.g, cx.genotypes, cx.gstate);
}
inline r8 gianola_scale(CVec p, const genomic_context& cx) { return gianola_scale(p, cx.msg); }

// ---- statistics of matrices ---------------------------------------------------------------------
inline void matrix_statistics(const densem& M, const matrix_descriptor& desc, const genomic_context&) {
    matrix_statistics(M, desc);
}
inline void matrix_statistics_selected(const densem& M, const matrix_descriptor& desc, VecView<const i4> flags,
                                       const genomic_context&) {
    matrix_statistics_selected(M, desc, flags);
}

// ---- tuning G to A22: G := a + b G --------------------------------------------------------------
inline tuning_ab choose_tuning(i4 method, const tuning_stats& s, i8 m, const genomic_context& cx) {
    return choose_tuning(method, s, m, cx.msg, cx.opt.g);
}
inline void print_tuning_coefficients(const tuning_ab& t, const genomic_context& cx) {
    print_tuning_coefficients(t, cx.opt.g);
}
inline void selectIndividualA22(i4 code, std::vector<i4>& list, const genomic_context& cx) {
    selectIndividualA22(code, list, cx.msg, cx.ped);
}
inline void tune_g_to_a22(densem& G, const densem& A22, i4 method, genomic_context& cx) {
    tune_g_to_a22(G, A22, method, cx.msg, cx.ped, cx.opt.g);
}

// ---- G against A22 ------------------------------------------------------------------------------
inline void RegGonA(densem& G, const densem& A, bool adjust, const genomic_context&) { RegGonA(G, A, adjust); }
inline void RegGonADiag(const densem& G, const densem& A, const genomic_context&) { RegGonADiag(G, A); }
inline void cor_genomic_pedigree_inbreeding(CVec x, CVec y, const genomic_context& cx) {
    cor_genomic_pedigree_inbreeding(x, y, cx.msg);
}
inline void save_gma22_stat(const std::string& name, const densem& G, const densem& A, const genomic_context&) {
    save_gma22_stat(name, G, A);
}
inline void COR_OFFDIAG(const densem& G, const densem& A22, genomic_context& cx) {
    COR_OFFDIAG(G, A22, cx.msg, cx.opt.qc);
}
inline void detect_duplicate_samples(const densem& G, genomic_context& cx) {
    detect_duplicate_samples(G, cx.opt.qc, cx.opt.files, cx.genotypes, cx.ped, cx.stopwatch);
}
inline void set_msg_level(i4 level, genomic_context& cx) { set_msg_level(level, cx.msg); }
inline void set_msg_level(i4 level) { set_msg_level(level, default_context()); }

// ---- deregression of proofs ---------------------------------------------------------------------
inline void deregress_proofs(VecView<const r8> proofs, VecView<r8> rel, r8 h2, r8& drp, r8* rel_drp, r8* weight,
                             std::optional<r8> c, bool verbose, genomic_context& cx) {
    deregress_proofs(proofs, rel, h2, drp, rel_drp, weight, c, verbose, cx.gstate);
}

}  // namespace kx::grm
