// Single-step operations on mixed-model equations: the equations of the animal group are
// premultiplied by the relationship matrix H of all animals, which joins the pedigree
// relationships A with the genomic relationships G of the genotyped animals.
//
// Vocabulary
//   U, G       the animals without genotype (ungenotyped_index, increasing animal numbers)
//              and the genotyped animals (genId, in the order of G and A22).
//   Delta      H - A in its conditional form:
//                Delta(G,G) = G - A22,   Delta(U,G) = A12 A22^-1 (G - A22) = Delta(G,U)',
//                Delta(U,U) = A12 A22^-1 (G - A22) A22^-1 A21.
//   equation   of level l of effect f for trait k: t (offsets(f) + l - 1) + k; the levels
//              of the animal effect are the animal numbers.  The block of effect e runs
//              from t (levels(1) + .. + levels(e-1)) + 1 to t (levels(1) + .. + levels(e)).
//   group      the effects first .. first+count-1 of one random group (for example a direct
//              and a maternal effect); the update family takes animal_effect as first and
//              ncorr(animal_effect) as count.
//
// Vectors are 1-based views (kx::Vec, std::vector); lhs is a densem of all equations.
// The update family changes only the block rows of lhs (so lhs is no longer symmetric
// afterwards) and the block of rhs.  Models with more than one trait are refused by the
// update family: the layout of their equations (traits fastest) is not that of H expanded
// over the traits.
//
// State: one single_step_context, passed last.  It reads the sub-records of the genomic
// module it is made on (the message level, the G options for omega, the matrices for A22i
// and GmA22, the parameter model, and the module pedigree with its inbreeding for the
// products with A), and keeps the index vectors of the genotyped and the other animals,
// the relationship matrix A of all animals, and the equation-class table of the
// conditional product.  The genomic set-up makes one on its genomic context
// (single_step_on) and holds the forms without a context, on the process default
// (genomic/setup/single_step_forms.hpp).
//
// Thread safety: one thread; calls sharing a context must not overlap.  Only the BLAS
// products may use the threads of the BLAS library.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "genomic/grm/matrices.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "params/params.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::hinverse {

/// The key of an equation-class table: the call it was built for.
struct eq_class_key {
    i4 first = 0, count = 0, t = 0;
    i8 length = 0;
    std::vector<i4> offsets;  ///< offsets(first .. first+count-1)
    bool operator==(const eq_class_key&) const = default;
};

struct single_step_context {
    single_step_context(i4& msg, const grm::g_options& g_opt, const grm::genomic_matrices& mat,
                        const grm::pedigree_side& ped, const params::parameter_data& params)
        : msg(msg), g_opt(g_opt), mat(mat), ped(ped), params(params) {}

    i4& msg;                               ///< the genomic message level (a given verbose becomes it)
    const grm::g_options& g_opt;           ///< omega, the factor the set-up gave the A22-inverse
    const grm::genomic_matrices& mat;      ///< A22i and GmA22
    const grm::pedigree_side& ped;         ///< the module pedigree and its inbreeding (ped, inb)
    const params::parameter_data& params;  ///< the model of the parameter file
    i4 animal_effect = 0;                  ///< first effect of the group the update family changes; set by the caller
    Vec<i4> genId;                         ///< animal number of the k-th genotyped animal
    Vec<i4> ungenotyped_index;             ///< the other animals, increasing
    sparsem::densem A;                     ///< relationship matrix of all animals (explicit Delta)

    // Equation classes of the conditional product: '0' outside the group, '1' an animal
    // without genotype, '2' a genotyped animal.  Rebuilt when empty or when the key differs.
    std::vector<char> eq_class;
    eq_class_key eq_key;
    bool banner_printed = false;  ///< the banner of the conditional product is printed once
};

// ---- the update family -------------------------------------------------------------------
/// H holds A on entry; G - A22 is added to its genotyped block, then the block rows of lhs
/// and the block of rhs of every effect of the animal group become H times themselves.
void modMMEGmA22_densem(sparsem::densem& lhs, VecView<r8> rhs, sparsem::densem& H, const sparsem::densem& GmA22,
                        single_step_context& cx);
/// H conditioned on G - A22 (built from A, G - A22 and A22^-1 by BLAS), then the update.
void modMME_H_GmA22_densem(sparsem::densem& lhs, VecView<r8> rhs, const sparsem::densem& A,
                           const sparsem::densem& GmA22, const sparsem::densem& A22i, single_step_context& cx);
/// H = A (no genotypes), then the update.
void modMME_H_A_densem(sparsem::densem& lhs, VecView<r8> rhs, const sparsem::densem& A, single_step_context& cx);
/// As modMME_H_GmA22_densem with G - A22 packed and the genomic module's A22^-1.
void modMME_C_GmA22_dense_symm(sparsem::densem& lhs, VecView<r8> rhs, const sparsem::densem& A,
                               const sparsem::dense_symm& GmA22, single_step_context& cx);

/// Storage members that are declared but not built: each stops the run with its line.
[[noreturn]] void modMMEGmA22_sparse_hashm();
[[noreturn]] void modMMEGmA22_dense_symm();
[[noreturn]] void modMMEGmA22_dense_symm_hash();
[[noreturn]] void modMMEGmA22_sparse_hashmB();
[[noreturn]] void modMME_C_GmA22_sparse_hashm();
[[noreturn]] void modMME_C_GmA22_dense_symm_hashm();
[[noreturn]] void modMME_C_GmA22_sparse_hashmB();

/// M := A + Delta when M holds A on entry (Delta alone when M is zero): the conditional
/// update on the blocks of genId and ungenotyped_index, from A's block A(U,G).
void add_conditional_delta(sparsem::densem& M, const sparsem::densem& A, const sparsem::densem& GmA22,
                           const sparsem::densem& A22i, const Vec<i4>& genId, const Vec<i4>& ungenotyped_index);

// ---- products with Delta ---------------------------------------------------------------
/// y += (M (x) I) x on the equations of the genotyped animals of the group.  verbose, when
/// given, becomes the genomic message level first.  Order 0 stops the run.
void ADelta_times_y_densem(const sparsem::densem& M, VecView<r8> y, VecView<const r8> x, i4 first,
                           VecView<const i4> offsets, i4 count, i4 t, std::optional<i4> verbose,
                           single_step_context& cx);
/// The same with M symmetric in its packed upper triangle.
void ADelta_times_y_dense_symm(const sparsem::dense_symm& M, VecView<r8> y, VecView<const r8> x, i4 first,
                               VecView<const i4> offsets, i4 count, i4 t, std::optional<i4> verbose,
                               single_step_context& cx);
/// The same with M hash-stored, its rows and columns animal numbers, read as an upper triangle.
void ADelta_times_y_sparse_hashm(const sparsem::sparse_hashm& M, VecView<r8> y, VecView<const r8> x, i4 first,
                                 VecView<const i4> offsets, i4 count, i4 t, std::optional<i4> verbose,
                                 single_step_context& cx);
/// y += Delta v on the equations of the group, without forming A, H or Delta.  The products
/// with A run over the genomic module's pedigree and its inbreeding (grm::NRM_times_w8).
/// The module's A22i holds omega A22^-1 after the set-up; the products with it are divided
/// by the omega of the options, and omega 0 stops the run.
void conditional_h_times_vector(VecView<r8> y, VecView<const r8> v, i4 first, VecView<const i4> offsets, i4 count,
                                i4 t, std::optional<i4> verbose, single_step_context& cx);
/// Delta formed explicitly from the context's A; each block of the group in y := Delta
/// times the same block of x.  offsets is accepted and not read.
void DeltaConditional_times_x(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 count,
                              i4 t, single_step_context& cx);

}  // namespace kx::hinverse
