// The gene-content mixed model of ZETQON and the heritability-of-gene-content test.
//
// For every marker the gene content y (copies of the counted allele, 0, 1 or 2) of the
// genotyped animals is fitted by the animal model
//     y = 1 mu + Z a + e,   a ~ N(0, A va),   e ~ N(0, I ve),   lambda = ve / va = (1-h2)/h2,
// with A the numerator relationships of the genotyped animals and their ancestors.  The
// coefficient matrix of the mixed-model equations
//     C = [ 1'1   1'Z            ]        equation 1: the mean
//         [ Z'1   Z'Z + lambda A^-1 ]      equation k+1: sub-pedigree animal k
// does not depend on the marker: it is built (in a hash matrix, upper triangle), factorized
// once by the sparse interface (P C P' = L D L'), and every marker costs one right-hand side
// and one solve with the factor.  Per marker: mean = the solution's mu, ve = y'(residual) /
// (N - 1) and va = ve / lambda, N the observations of the model.
//
// Observations: the genotyped animals that are not masked and have a pedigree entry (an
// entry number of 1 or more).  A masked animal is left out of the matrix as well as of the
// right-hand side; an animal without an entry only enters the marker's mean ybar, which
// stands in for its missing genotypes (5).
//
// Storages and orientation letters: pack32 / pack64 (one column of packed words per animal,
// "T" only), int8 and real64 ("N" animals by markers, "T" markers by animals; either case).
// Status: 0 done, -1 an orientation letter the storage does not accept (no marker written).
// Threads: with a count of 2 or more the marker loop runs in parallel (static blocks of
// markers); every thread owns its right-hand sides, the factor is shared read-only, and each
// marker's results go to its own slots, so the results do not depend on the thread count.
#pragma once

#include <optional>
#include <string_view>

#include "pedigree/subp.hpp"
#include "qc/qc_state.hpp"
#include "storage/types.hpp"

namespace kx::qc {

/// The factorized coefficient matrix shared by the marker kernels.
struct H2gcFactor {
    sparsem::sparse_ija factor;  ///< L D L' of P C P' as the sparse interface exports it
    Vec<i4> perm;                ///< perm(k): equation at factor position k
    Vec<i4> inverse;             ///< inverse(perm(k)) = k
    i4 neq = 0;
};

/// Per-marker outputs of the kernels (slots of markers that are not processed keep their
/// values).
struct H2gcMarkerResults {
    Vec<r8>& mean;
    Vec<r8>& ve;
    Vec<r8>& va;
};

// ---- the model ------------------------------------------------------------------------------

/// Builds and factorizes C for lambda, then fits every marker of the storage given (real64
/// before int8 before pack32; none: only logdet and n).  Outputs: log|C|, mean, ve, va per
/// marker, status, and optionally the sub-pedigree size n, the seconds of the marker loop
/// and the number of observations.
void qc_h2gc_prepare(const Mat<i4>& parents, const Vec<i4>& marker_mask, const Vec<i4>& animal_mask,
                     const Vec<i4>& entries, r8 lambda, r8& logdet, Vec<r8>& mean, Vec<r8>& ve, Vec<r8>& va,
                     i4& status, const Mat<u4>* pack32 = nullptr, const Mat<i1>* int8 = nullptr,
                     const Mat<r8>* real64 = nullptr, std::string_view orientation = "N", i4 threads = 1,
                     i4* n_out = nullptr, r8* seconds = nullptr, i4* observations = nullptr);

/// Sub-pedigree of the animals with an entry of 1 or more and their ancestors, parents first
/// (codes above its size unknown), with its inbreeding.  entries_in_pedigree receives the
/// listed entries (the record keeps a pointer to it).
void qc_h2gc_subpedigree(const Vec<i4>& entries, const Mat<i4>& parents, Vec<i4>& entries_in_pedigree, ped::Subp& sp,
                         i4& status);
/// C(1,1) = observations, C(1,k+1) and C(k+1,k+1) += 1 per observation at sub-pedigree
/// position k, then lambda A^-1 (unless lambda is 0).  C is initialised by the caller.
void qc_h2gc_build_lhs(const Vec<i4>& entries, const Vec<i4>& animal_mask, const Vec<i4>& iperm, const Mat<i4>& rped,
                       const Vec<r8>& rf, r8 lambda, sparsem::sparse_hashm& C);
/// lambda A^-1 by Henderson's rules with inbreeding at rows offset + code: for animal i with
/// parents s, d, delta = 4 lambda / (ws (1-Fs) + wd (1-Fd)), w = 1 and F = rf(p) for a known
/// parent, w = 2 and F = 0 for an unknown one, added with the coefficients 1, -1/2, -1/2.  A
/// code below 1 is unknown; a code above n has weight 2 and is unknown with drop_groups, else
/// keeps its row and rf(code).
void qc_h2gc_add_ainverse(const Mat<i4>& rped, const Vec<r8>& rf, r8 lambda, i4 offset, bool drop_groups,
                          sparsem::sparse_hashm& C);
/// Factor, log-determinant and ordering of C through the sparse interface (which is reset
/// afterwards); C is released.
void qc_h2gc_factorize(sparsem::sparse_ija& C, H2gcFactor& f, r8& logdet);

/// Mean of the present (not 5) gene contents of the animals that are not masked; 0 when none.
r8 qc_h2gc_mean_real64(VecView<const r8> y, const Vec<i4>& entries, const Vec<i4>& animal_mask);
r8 qc_h2gc_mean_int8(VecView<const i1> y, const Vec<i4>& entries, const Vec<i4>& animal_mask);
/// x(1..neq): x(k+1) = y (ybar for a missing value) of the observation at position k, x(1) =
/// the sum of the stored values.  Returns the number of observations.
i4 qc_h2gc_rhs_real64(VecView<const r8> y, const Vec<i4>& entries, const Vec<i4>& iperm, const Vec<i4>& animal_mask,
                      r8 mean, Vec<r8>& x);
i4 qc_h2gc_rhs_int8(VecView<const i1> y, const Vec<i4>& entries, const Vec<i4>& iperm, const Vec<i4>& animal_mask,
                    r8 mean, Vec<r8>& x);
/// S / (N - 1) (S itself for N < 2) with S = sum over the observations of
/// yhat (yhat - z(1) - z(k+1)).
r8 qc_h2gc_residual_variance_real64(VecView<const r8> y, const Vec<i4>& entries, const Vec<i4>& iperm,
                                    const Vec<i4>& animal_mask, r8 mean, const Vec<r8>& z);
r8 qc_h2gc_residual_variance_int8(VecView<const i1> y, const Vec<i4>& entries, const Vec<i4>& iperm,
                                  const Vec<i4>& animal_mask, r8 mean, const Vec<r8>& z);

/// The marker loop on one storage (see the header for letters, status and threads).
void QC_H2GC_KERNEL_32(const Mat<u4>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                       const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm, const H2gcFactor& f,
                       H2gcMarkerResults out, i4& status, i4 threads = 1);
void QC_H2GC_KERNEL_64(const Mat<std::uint64_t>& g, std::string_view orientation, r8 lambda,
                       const Vec<i4>& marker_mask, const Vec<i4>& animal_mask, const Vec<i4>& entries,
                       const Vec<i4>& iperm, const H2gcFactor& f, H2gcMarkerResults out, i4& status, i4 threads = 1);
void QC_H2GC_KERNEL_INT8(const Mat<i1>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                         const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm, const H2gcFactor& f,
                         H2gcMarkerResults out, i4& status, i4 threads = 1);
void QC_H2GC_KERNEL_REAL64(const Mat<r8>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                           const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm,
                           const H2gcFactor& f, H2gcMarkerResults out, i4& status, i4 threads = 1);

// ---- the test -------------------------------------------------------------------------------------

/// QC step 3: both bounds of h2gc_bounds fitted, restricted log-likelihoods per marker, code 10
/// for a likelihood-ratio statistic above 4.867771 (single precision); the result file
/// h2gc_file.  With one bound: the estimates only.
void qc_h2gc_test(qc_context& s);

}  // namespace kx::qc
