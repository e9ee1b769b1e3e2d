// G by method and scale, statistics of matrices (those of vectors in vector_stats.hpp),
// and the checks of G against
// A22: tuning, regression, inbreeding, off-diagonals, duplicate samples, parentage tests and
// the deregression of proofs.
//
// Vectors are read-only views (any stride).  A routine takes what it reads of the module's
// state last (the message level, the options, the pedigree side, the genotype and G state);
// a routine without them reads nothing of the module.  Their forms on the genomic context,
// and the one without it that uses default_context(), are in genomic/setup/gmatrix_forms.hpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "genomic/grm/descriptors.hpp"
#include "genomic/grm/g_state.hpp"
#include "genomic/grm/genotypes.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "genomic/relops/vector_stats.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"
#include "util/clock.hpp"

namespace kx::grm {

using sparsem::densem;

// ---- G by method and scale

/// The codes of the G methods (g_method, genomic/apy/g_method.hpp) as the routines below
/// take them, and the scalings (OPTION whichScale).
inline constexpr i4 gmethod_zz = static_cast<i4>(g_method::zz), gmethod_zdz = static_cast<i4>(g_method::zdz),
                    gmethod_zdz_uar = static_cast<i4>(g_method::zdz_uar),
                    gmethod_weighted = static_cast<i4>(g_method::weighted), gmethod_edm = static_cast<i4>(g_method::edm);
enum : i4 { gscale_sum2pq = 1, gscale_trace = 2, gscale_gianola = 3, gscale_none = 4 };

/// Scale of G after a beta fit of the allele frequencies (m x the expected heterozygosity
/// term).  Lines at message level above 10.
r8 gianola_scale(CVec p, i4 msg);

/// Builds G (zeros on entry, order n) by method whichG and OPTION whichScale (of the G options
/// o) from what the quality control leaves in the genotype state in: the centred matrix in
/// use, freq_centre, freq_scale, snp_denom (D) and animal_denom (k of each animal); keeps the
/// scale in gstate.gmatrix_scale and writes "sum2pq".  Z is the centred matrix in use (Z, or
/// Zt when transposed, OPTION transpose_markers), built by the caller (genotype_matrix);
/// genotypes held as packed codes with the centring pending give methods 1, 2 and 4 panel by
/// panel from the codes (genoqc/g_panels.hpp: g_from_panels), and then Z is not read and
/// may be null.  ngen, the genotyped animals of the pedigree side (0: the animals of G),
/// divides the trace; msg above 0 prints the wall times.
void compute_gmatrix(sparsem::densem& G, i4 whichG, const Mat<r8>* Z, bool transposed, i4 ngen, i4 msg,
                     const g_options& o, const genotype_state& in, g_state& gstate);

// ---- statistics of matrices

/// Prints the count, mean, minimum, maximum and variance of the diagonal and of the
/// off-diagonal elements, titled by the descriptor's description.  M is only read.
void matrix_statistics(const densem& M, const matrix_descriptor& desc);
/// The same for the sub-matrix of the animals whose flag is 0.
void matrix_statistics_selected(const densem& M, const matrix_descriptor& desc, VecView<const i4> flags);

// ---- tuning G to A22: G := a + b G

/// The tuning methods (OPTION tunedG).
enum : i4 { tuneg_unit = 1, tuneg_a22_means = 2, tuneg_mean_shift = 3, tuneg_fst = 4, tuneg_user = 9 };

/// Means over the animals a tuning looks at: diagonal, off-diagonal and all elements of A22
/// (da, oa, allA) and of G (dg, og, allG).
struct tuning_stats {
    r8 da = 0, oa = 0, allA = 0, dg = 0, og = 0, allG = 0;
};

/// The coefficients of G* = a + b G (method 4 applies 1 - a/2 in place of b, and keeps b = 1).
struct tuning_ab {
    r8 a = 0.0, b = 1.0;
};

/// Chooses a and b by method from s, which covers m animals; method 9 takes the module's
/// tuned_a and tuned_b (of the G options g).  Prints the six "sd -> a" .. "og" lines for method 2 at message
/// level above 0.  Stops with "wrong option" for an unknown method, and with a message when
/// fewer than 2 animals are covered or the factor applied to G is zero or not finite
/// (dg = og for methods 1 and 2).
tuning_ab choose_tuning(i4 method, const tuning_stats& s, i8 m, i4 msg, const g_options& g);
/// The tuned value of one element x of G.
inline r8 tuned_value(i4 method, const tuning_ab& t, r8 x) {
    return method == tuneg_fst ? t.a + (1.0 - t.a / 2.0) * x : t.a + t.b * x;
}
/// The report lines of the means: "Diagonal A", "Diagonal G", their differences.
void print_tuning_statistics(const tuning_stats& s);
/// The report lines of the coefficients: "New Alpha"/"New Beta" (only after the blending,
/// tunedG_first off) and "a + G*b".
void print_tuning_coefficients(const tuning_ab& t, const g_options& g);

/// Fills list with the genotyped animals (1..ngen, increasing) that select_ind_tunedG code
/// selects: 1 all, 2 at least one known parent, 3 both parents known, otherwise none (the
/// genotyped animals and parents of the pedigree side ped).
void selectIndividualA22(i4 code, std::vector<i4>& list, i4 msg, const pedigree_side& ped);
/// Tunes G to A22 (same order and animals) by method (OPTION tunedG) over the animals of
/// select_ind_tunedG; transforms every element of G and keeps a and b in tuned_a, tuned_b
/// of the G options g.
void tune_g_to_a22(densem& G, const densem& A22, i4 method, i4 msg, const pedigree_side& ped, g_options& g);

// ---- G against A22

/// Regression G = b0 11' + b1 A + e over all elements; with adjust, G := (G - b0) / b1
/// (refused when b1 is zero or a coefficient is not finite).  Orders must agree.
void RegGonA(densem& G, const densem& A, bool adjust);
/// The same regression over the diagonal elements.
void RegGonADiag(const densem& G, const densem& A);
/// Correlation of genomic and pedigree inbreeding (diagonals of G and A22); msg is the
/// module's message level.
void cor_genomic_pedigree_inbreeding(CVec x, CVec y, i4 msg);
/// Mean squared off-diagonal difference of G and A22, printed and written to file name; a
/// file that cannot be written is reported and the run goes on.
void save_gma22_stat(const std::string& name, const densem& G, const densem& A);

/// Regression and correlation of G on A22 over the off-diagonal pairs with A22 >= thrCorAG
/// (both triangles); banners below thrWarnCorAG, and a stop below thrStopCorAG (thresholds
/// of the quality-control options o; lines above message level 0).
void COR_OFFDIAG(const densem& G, const densem& A22, i4 msg, const qc_options& o);

/// Lists the pairs of kept animals (sample status 0 in genotypes.animal_status) whose genomic
/// correlation is above OPTION threshold_duplicate_samples (of the quality-control options
/// qc), with their pedigree codes and, under OPTION readOrigId (files), their original IDs
/// (of the pedigree side ped).  Times its two passes on the module's stopwatch (timer A).
void detect_duplicate_samples(const densem& G, const qc_options& qc, const file_options& files,
                              const genotype_state& genotypes, const pedigree_side& ped, clk::Stopwatch& stopwatch);

/// Sets the module's message level (OPTION msg) and reports the change.
void set_msg_level(i4 level, i4& msg);

// ---- deregression of proofs

/// Deregressed proof of one animal from the proofs and reliabilities of the animal, its sire
/// and its dam (in that order); rel(1) is raised to the parent-average reliability when
/// lower.  c, when given, replaces the weight constant for this and later calls.
void deregress_proofs(VecView<const r8> proofs, VecView<r8> rel, r8 h2, r8& drp, r8* rel_drp, r8* weight,
                      std::optional<r8> c, bool verbose, g_state& gstate);

}  // namespace kx::grm
