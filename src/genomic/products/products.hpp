// Products of the genomic block of single-step mixed-model equations with a vector, for
// the iterative solvers of other programs:
//
//   y := y + alpha (B kron M) x        over the equations of the genotyped animals,
//
// where M is a dense matrix over the genotyped animals (order ngen, rows in genid order),
// B the genetic (co)variance block of the group of correlated effects that holds the
// animal effect, and x, y vectors over all equations of the model.
//
// Vocabulary
//   group        ne correlated effects first, first+1, ..., first+ne-1, each with nt traits.
//   combination  q = i nt + t, i = 0..ne-1 (effect first+i), t = 1..nt.
//   B(q1, q2)    the model's genetic block at its first effect: params.g(first, q1, q2),
//                read at the time of the call (an effect without a block reads as zeros).
//   addr(f)      level offset of effect f in the equation vector.
//   pos_q(k)     equation of genotyped animal k for combination q:
//                nt (addr(first+i) + genid(k) - 1) + t.
//   active       a combination whose diagonal element B(q, q) is not zero (NaN counts).
//   kernel       option whichMatVecMult: 1 the sparse interface's dense product (full M),
//                2 symmetric product (upper triangle), 3 general product, 4 symmetric
//                matrix product on one column (upper triangle), 5 general matrix product
//                on one column; any other value stops the run.
//   solve        M^-1 is applied instead of M, by the dense conjugate-gradient solver
//                (diagonal preconditioner, one closing line per solve).
//
// Argument order as the solvers call them: matrices, y, x, first, addr, ne, nt, alpha, the
// switches, then what the product reads of the module's state, last.  Each product is one
// routine on the sub-records it reads (the model, the pedigree side with the genotyped
// animals, the G or APY options, the solver settings; solve and message level resolved).
// Its one-line forwarders of the same name, on the genomic_context (where an optional
// message level holds for the call only and the module's level cx.msg is not changed) and
// without one (reaching default_context()), are in genomic/setup/products_forms.hpp.
// x, y and addr are 1-based; every position is checked against the lengths of x and y
// before anything is added.
// Thread safety: the products run on the calling thread and only read their inputs.  The
// BLAS kernels (2-5, the extra levels and the APY blocks) run in fixed blocks of rows, one
// thread per block (dense/la_fixed.hpp), so every product is bit for bit the same on any
// thread count.
#pragma once

#include <optional>
#include <string_view>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "params/params.hpp"
#include "storage/types.hpp"

namespace kx::grm {

using sparsem::dense_symm;
using sparsem::densem;
using sparsem::sparse_ija;

/// Number of diagonal elements G(first, m, m), m = 1..ne nt, that are not zero (NaN counts).
i4 count_active_combinations(i4 first, i4 ne, i4 nt, const params::parameter_data& G);

/// y := y + alpha (B kron M) x, or alpha (B kron M^-1) x with solve; one product (or solve)
/// per pair of combinations with a non-zero element of B.  In solve mode a pair whose
/// gathered values are all zero adds nothing and the line "ngen zeros" is written; the other
/// pairs go on.
void Ax_g_usr_add_densem_mt(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne,
                            i4 nt, r8 alpha, bool solve, i4 msg, const params::parameter_data& model,
                            const pedigree_side& ped, const g_options& g_opt);

/// The same product with the genotyped animals addressed in chosen level blocks: the block
/// code (output side, input side) takes each side from '0' (the pedigree code genid(k)),
/// 'A' (maxcode + k) or 'G' (maxcode + ngen + k); the codes are "AA", "GG", "0A", "A0",
/// "0G", "G0" and "00" ("00" is Ax_g_usr_add_densem_mt).  Any other code stops the run.
/// Message level 10 and above writes the first 20 positions and values of each added pair.
void Ax_g_usr_add_densem_mt_genidx(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                   i4 ne, i4 nt, r8 alpha, std::string_view code, bool solve, i4 msg,
                                   const params::parameter_data& model, const pedigree_side& ped,
                                   const g_options& g_opt);

/// The member for a packed symmetric M: not built; it stops the run.
[[noreturn]] void Ax_g_usr_add_mt_dense_symm(const dense_symm& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                             const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, bool solve, i4 msg);

/// The same sum with one product (or solve) per active combination.
void Ax_g_usr_add_densem_mt_batch(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                  i4 ne, i4 nt, r8 alpha, bool solve, i4 msg, const params::parameter_data& model,
                                  const pedigree_side& ped, const g_options& g_opt);

/// Coupling of the genotyped animals with next extra levels (offset+1 .. offset+next of every
/// effect of the group): per active combination the partitioned matrix [0, -P; -P', E]
/// (P ngen x next, E next x next) times the combination's genotyped and extra values,
/// weighted by B and alpha.  whichMatVecMult 2 uses BLAS with E's lower triangle; any other
/// value plain loops over the whole of P and E.
void Ax_g_usr_add_densem_mt_extra(const Mat<r8>& P, const Mat<r8>& E, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                  const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, i4 offset, i4 next, i4 msg,
                                  const params::parameter_data& model, const pedigree_side& ped,
                                  const g_options& g_opt);

/// y := y + alpha (B kron A22^-1) x through the sparse components of the inverse
/// relationship matrix: A22^-1 v = Ai22 v - Ai21 Ai11^-1 Ai21' v, Ai11^-1 by the stored
/// factor (permutation iperm); one application per active combination.  An empty component
/// stops the run.
void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                           const Vec<i4>& iperm, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                           const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, i4 msg,
                                           const params::parameter_data& model, const pedigree_side& ped);

/// The right-hand-side update of single-step equations from the current solutions sol:
/// per combination q with B(q, q) != 0, b = sol at the genotyped positions,
///   yG = wld G^-1 b + (1 - wld) Gold_q,   yA = wld A22^-1 b + (1 - wld) Aold_q
/// (solves by conjugate gradients to 1e-20, nothing printed), d(pos_q) = B(q, q) (yA - yG),
/// and once at the end rhs := rhs + d.  Gold and Aold hold ngen values per combination,
/// combination q at (q-1) ngen + 1 .. q ngen; after each solved combination the file
/// xAoldxGold holds every combination's damped vectors (the given ones where nothing was
/// solved).  d is cleared (sized as rhs); all-zero solutions return at once.  Given
/// GimA22i, the run stops (that update is not built).  The process's solver settings are
/// not changed.
void update_rhs_solving_g_a(Vec<r8>& rhs, const Vec<r8>& sol, const Vec<r8>& Gold, const Vec<r8>& Aold, i4 first,
                            const Vec<i4>& addr, i4 ne, i4 nt, const densem& G, const densem& A22, Vec<r8>& d,
                            const densem* GimA22i, const params::parameter_data& model, const pedigree_side& ped,
                            const g_options& g_opt, const sparsem::storage_settings& storage);
/// Aold (and Gold when given) from xAoldxGold: zero when the file is absent; a record that
/// does not hold exactly the values of the vector stops the run.  The file reads nothing of
/// the module's state.
void read_aold_gold(Vec<r8>& Aold, Vec<r8>* Gold = nullptr);
/// Writes Aold (and Gold when given) to xAoldxGold, replacing it whole.
void save_aold_gold(const Vec<r8>& Aold, const Vec<r8>* Gold = nullptr);

/// y := y + alpha (B kron M) x with M held in the APY blocks of the record a: in APY order
/// (core animals first, a.iperm(p) the genotype-file index at APY position p)
///   M = [Gpp Gpy; Gpy' diag(gyy)],  Gpp read from its lower triangle.
/// All active combinations go through one symmetric and two general matrix products; with
/// apy_opt.gpy_in_memory false the Gpy products run over column blocks of Gpy sized to
/// the largest processor cache.  The record must describe the ngen genotyped animals with
/// its blocks present; otherwise the run stops.  The record is not changed.
void Ax_g_usr_add_mt_apy_blocks(const apy::apy& a, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                i4 ne, i4 nt, r8 alpha, i4 msg, const params::parameter_data& model,
                                const pedigree_side& ped, const apy_options& apy_opt);

}  // namespace kx::grm
