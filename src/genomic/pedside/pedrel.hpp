// Pedigree relationships of the genotyped animals: the module pedigree read by GET_PED,
// the reduced pedigree of the genotyped animals and their ancestors, inbreeding inside the
// module, the sub-pedigree for A11 with metafounders, recursive coefficients, products of
// the relationship matrix A with vectors by Colleau's method, the dense A22 by each method,
// A22 with given Mendelian-sampling variances and with metafounders, the whole A, and the
// A22 statistics and blend into the APY blocks.
//
// Vocabulary
//   module pedigree  ped.ped of the pedigree side, n x 4 (code, sire, dam, position among
//                    the genotyped animals); ped.inb(0..n) its inbreeding; ped.genid(1..ngen)
//                    the pedigree code of each genotyped animal (pedigree_side.hpp).
//   reduced pedigree a redped record (redped.hpp): the genotyped animals and their
//                    ancestors renumbered parents first.
//   A22              A restricted to the genotyped animals, in genotype-file order.
//   method           whichA22 (the A22 descriptor's which): 1 recursive coefficients, 2 Colleau
//                    products over the whole pedigree, 3 and 4 parallel Colleau products over
//                    the reduced pedigree (4 with the parents-first renumbering and the loop
//                    checks).
//
// The relationship products are those of the pedigree library (pedigree/relprod.hpp): A =
// T D T', one backward pass, the Mendelian-sampling variances D, one forward pass.  The
// inbreeding is Meuwissen and Luo's, through the pedigree library's step.  Neither ever
// reorders the parent columns of the module pedigree or of a reduced pedigree: they work on
// copies, so sire and dam keep their roles for later users.  No walk recurses over the
// depth of a pedigree: every walk keeps an explicit stack, and loops are found exactly.
//
// After an A22 build the module inbreeding vector keeps what the build computed (method 1
// the coefficients of every animal, method 2 those of the whole pedigree, methods 3 and 4
// leave it as it was: their coefficients belong to the reduced pedigree).
//
// Results do not depend on the number of threads: each column of A22 is one product
// written by one thread, and every sum is formed per column and added in column order.
//
// Every routine with module state takes the sub-records of it that it reads or writes, by
// reference and last: the message level msg, the options it reads (a22i_options,
// file_options), the A22 descriptor and the pedigree side.  Bad input stops the run
// (kx::stop) with the message given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/descriptors.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "genomic/grm/redped.hpp"
#include "pedigree/pedigree.hpp"
#include "storage/types.hpp"

namespace kx::grm {

// ---- pedigree input -----------------------------------------------------------------------------
/// Reads the renumbered pedigree into ped (ped, inb, maxcode; with files.lorigID the original
/// IDs, years of birth and sexes; with files.lorigid_db the table origid_db).  filename: opened on
/// unit when both are given (it stays open there), else on a channel of its own for the call;
/// unit alone: the file is open there already.  keep_groups: parent codes above n stay.
/// An animal code outside 1..n or a negative parent code stops with the file and line.
/// The first parent coded at or after its progeny in a run sets desc_A22.which to 4 (and
/// says so when msg > 0).
void GET_PED(std::optional<std::string> filename, std::optional<int> unit, bool keep_groups, i4 msg,
             const file_options& files, matrix_descriptor& desc_A22, pedigree_side& ped);

// ---- reduced pedigree ---------------------------------------------------------------------------
/// Method 3: the genotyped animals and their ancestors in the order of the module pedigree
/// (which must be parents first: "error parent not renumber" otherwise).  The genotyped
/// animals are those of ped (ngen, genid); trace lines with msg > 150.
void get_ancestors_genid(redped& rp, i4 msg, const pedigree_side& ped);
/// Method 4: with opt.force_extract_pedigree, the parents of a genotyped animal whose
/// ancestry loops are cut (in the reduced pedigree only), then extract_ancestors_loops.
void check_ancestor_loops(redped& rp, i4 msg, const a22i_options& opt, const pedigree_side& ped);
/// The loop-tolerant extraction: a loop in a genotyped animal's ancestry stops the run;
/// new codes by a depth-first walk over the kept codes in ascending order (sire's line
/// first), so a parents-first pedigree keeps its order.
void extract_ancestors_loops(redped& rp, i4 msg, const pedigree_side& ped);

/// State of the ancestor walks over a pedigree: its parents (2 x n), the numbers given
/// (newc(a) >= 1: a is marked / numbered; 0 not yet), the chains found in a loop, and the
/// counter of the last number given.
struct ancestor_walk {
    ped::PedArray ped;
    Vec<i4> newc;
    std::vector<char> failed;
    i4 counter = 0;
};
/// A walk over the sire and dam columns of a module-layout pedigree (n x 4), nothing marked.
ancestor_walk make_ancestor_walk(const Mat<i4>& ped);
/// Marks (numbers) a and its unmarked ancestry, parents before progeny, the sire's line
/// first; false when a loop is met (nothing on the looping chain is marked).  Code 0 and
/// marked codes give true.  The three names are one walk: marking, its capped form (an
/// exact loop test takes the place of a cap on the expansions, so a deep loop-free
/// ancestry is never refused) and the depth-first numbering.
bool mark_ancestors(i4 a, ancestor_walk& w);
bool mark_ancestors_capped(i4 a, ancestor_walk& w);
bool number_ancestors_first(i4 a, ancestor_walk& w);
/// The numbering starts again from 1.
void reset_new_id_counter(ancestor_walk& w);

// ---- inbreeding ---------------------------------------------------------------------------------
/// ped.inb(0..n) for parents coded parents first (n = size of the arrays); the arrays are
/// only read.  Progress lines with msg > 0 (none below 10 animals).
void inbreeding_ml(VecView<const i4> sire, VecView<const i4> dam, i4 msg, pedigree_side& ped);
/// rp.f from columns 2 and 3 of rp.ped (rp.f must have one entry more than rp.ped rows).
void inbreeding_ml_vector(redped& rp, i4 msg);
/// rp.f from the external inbreeding file: lines (code, F), or for the name "lstova.inb"
/// (original ID, F, code); codes outside the reduced pedigree are skipped.
void read_inbreeding_file(redped& rp, std::string_view filename, i4 msg);
/// F(0..n) := inbreeding of every animal of the module pedigree by its code, whatever the
/// order of its codes (the pedigree of ped); ped.inb is left all zero over 0..n.
void inbreeding_parents_first(Vec<r8>& F, i4 msg, pedigree_side& ped);
/// perm(k) := module code of the k-th animal of a parents-first order of ped.ped (perm
/// sized n).
void RenumParenFirst(Vec<i4>& perm, i4 msg, const pedigree_side& ped);

// ---- sub-pedigree for A11 with metafounders -----------------------------------------------------
/// Reads n records (animal, sire, dam) of the pedigree open on unit, checks that the parent
/// codes above n fit the metafounders (order of gamma; none when null), and extracts into s
/// the genotyped animals with their ancestors (all_animals: every animal) and the
/// metafounders, with the coefficients of F (0..n+m).  s.ped is left null (the pedigree
/// read here does not outlive the call).
void extract_a11_subpedigree(int unit, i4 n, const Vec<i4>& genid, const Vec<r8>& F, ped::Subp& s,
                             const Mat<r8>* gamma = nullptr, bool all_animals = false);

// ---- recursive coefficients ---------------------------------------------------------------------
/// Additive relationship of a and b by the tabular recursion on the module pedigree (parents
/// first), with ped.inb as the memo of inbreeding (-1 = not yet known).
r8 CFFA(i4 a, i4 b, pedigree_side& ped);
r8 inbreeding_recursive_one(i4 a, pedigree_side& ped);
/// ped.inb for every animal by the recursion.
void inbreeding_recursive(pedigree_side& ped);
/// A22 (ngen x ngen) by CFFA for every pair of the genotyped animals of ped.
void create_a22_recursive(sparsem::densem& A22, pedigree_side& ped);
/// result(i) = mean over generations g = 1..G of (ancestors known in generation g) / 2^g;
/// parents outside 1..m are unknown; an ancestor reached by two paths counts twice.
void pedigree_completeness(i4 m, const Vec<i4>& sire, const Vec<i4>& dam, i4 G, Vec<r8>& result);
/// ped.inb recreated over 0..n, every entry the value (-1 when absent), inb(0) = 0.
void reset_inb(std::optional<r8> value, pedigree_side& ped);

// ---- products with A by Colleau's method --------------------------------------------------------
/// y = A x for blocks k = 1..m of nv interleaved values per animal: value l of animal c of
/// block k at nv (offsets(first + k - 1) + c - 1) + l of x and y.  The pedigree and F are
/// those of rp when given, else the module's (ped.ped and ped.inb).  msg, when given,
/// becomes the message level first.  Positions outside x or y, and pedigrees not parents
/// first, stop the run.
void NRM_times_w8(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                  std::optional<i4> msg, const redped* rp, i4& level, const pedigree_side& ped);
/// The product over the pedigree P (parents first) and its inbreeding F alone.
void NRM_times_w8(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                  const Mat<i4>& P, const Vec<r8>& F);
/// The same with the Mendelian-sampling variances rp.d_self in place of those from F.
void NRM_times_w8_self(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                       std::optional<i4> msg, const redped& rp, i4& level);

// ---- dense A22 ----------------------------------------------------------------------------------
/// A22 by method 1-4 (table in the vocabulary above); any other code stops the run.  Methods
/// 1 and 2 write ped.inb; methods 3 and 4 read opt (external inbreeding, forced extraction).
void create_a22_by_method(sparsem::densem& A22, i4 method, i4 msg, const a22i_options& opt, pedigree_side& ped);
/// Methods 3 and 4 as desc_A22.which says (another value: method 3, with a warning).
void CREATEA22COLLEAU2(sparsem::densem& A22, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                       const pedigree_side& ped);
/// Method 2's products over the whole module pedigree with ped.inb (serial).
void create_a22_colleau(sparsem::densem& A22, i4 msg, const pedigree_side& ped);
/// A22 with the Mendelian-sampling variances of the pedigree file open on unit (item 4 of
/// each line: 1000 / variance) in place of inbreeding.
void CREATEA22COLLEAU2_SELF(sparsem::densem& A22, int unit, i4 msg, const matrix_descriptor& desc_A22,
                            const a22i_options& opt, const pedigree_side& ped);
/// rp.d_self from the pedigree file open on unit.  Every animal of rp must get a value, and
/// a value of 0 or below is refused.
void read_d_self(redped& rp, int unit);
/// A22 with metafounders, from a sub-pedigree (extract_a11_subpedigree) and its Gamma.
void CREATEA22MF(const ped::MetafoundersInfo& mf, const ped::Subp& s, sparsem::densem& A22);

// ---- the whole A --------------------------------------------------------------------------------
/// Dense A of every animal of the module pedigree by Colleau products (ped.inb filled).
void create_a_colleau(sparsem::densem& A, i4 msg, pedigree_side& ped);
/// Dense A by the tabular method.
void create_a_densem(sparsem::densem& A, i4 msg, const pedigree_side& ped);
/// A by the tabular method into a hash matrix of kind "f" (kind "u" stops), made and filled
/// under the settings block storage alone.
void NRM_SPARSE_HASHM(sparsem::sparse_hashm& A, std::string_view kind, i4 msg, sparsem::storage_settings& storage,
                      const pedigree_side& ped);

// ---- A22 statistics and the APY blocks ----------------------------------------------------------
/// The thirteen A22 statistics of the apy record (sumA_all, da, oa, sumA, meanA) from three
/// products; rp is filled with the reduced pedigree (by the method desc_A22.which gives)
/// and its inbreeding, and stays filled.  The report lines with msg >= 1.
void OBTAINVALUES_APY(apy::apy& a, redped& rp, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                      const pedigree_side& ped);
/// Gpp, Gpy, gyy += beta A22 at their positions, one product per genotyped animal; all
/// statistics (APY1, APY2) or the three overall ones (APY, which adds nothing when beta is 0).
void CREATEA22COLLEAU2_APY1(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                            const pedigree_side& ped);
void CREATEA22COLLEAU2_APY(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                           const pedigree_side& ped);
void CREATEA22COLLEAU2_APY2(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                            const pedigree_side& ped);
/// The same from the core columns only (lower triangle of Gpp) and the noncore diagonal
/// 1 + F; all statistics.
void CREATEA22COLLEAU2_BLOCK_APY(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22,
                                 const a22i_options& opt, const pedigree_side& ped);
/// The blocks on the reduced pedigree that OBTAINVALUES_APY left in rp; no statistics.  A
/// record that was never filled for these genotyped animals (ped.ngen) is refused.
void CREATEA22COLLEAU2_BLOCK_APY2(apy::apy& a, r8 beta, const redped& rp, const pedigree_side& ped);
/// The column and block builders with metafounders, on the sub-pedigree and Gamma.
void CREATEA22COLLEAU2_APY1MF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a, r8 beta, i4 msg);
void CREATEA22COLLEAU2_BLOCK_APYMF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a, r8 beta, i4 msg);

}  // namespace kx::grm
