// The A22 relationship module (namespace kx::a22): the sparse A-inverse of a sub-pedigree by
// Henderson's rules split into the blocks of non-genotyped animals and groups (1) and of
// genotyped animals (2); the dense A22 by relationship products; the matrix Q2 of group
// contributions; the module timer.
//
// Positions: 1..g genotyped animals (in list order), g+1..n non-genotyped animals, n+1..n+u
// groups (unknown parent groups, or metafounders when `mf` is true).
//
// Thread safety: the dense A22 and Q2 forms open their own OpenMP regions; the timer is one
// shared start mark.
#pragma once

#include <optional>
#include <string_view>

#include "pedigree/pedigree.hpp"
#include "pedigree/subp.hpp"
#include "storage/types.hpp"

namespace kx::a22 {

using ped::PedArray;
using sparsem::sparse_hashm;

/// Henderson's rules into the three 'u' hash blocks (Ai11h and Ai21h of order n+u, Ai22h of
/// order g).  With `mf` a parent code 0 is an unknown parent (weight 2, F = 0); the
/// Gamma-inverse block is added when given, and its log-determinant whenever it is
/// positive definite.
void compute_sparse_ainverse(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf,
                             sparse_hashm& Ai11h, sparse_hashm& Ai22h, sparse_hashm& Ai21h, r8& logdetAinv,
                             bool mf = false, const Mat<r8>* gammainv = nullptr, bool remove_upg = false,
                             i4 verbosity = 0);
/// The bare rules into matrices the caller has initialised.
void compute_sparse_ainverse_into(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf,
                                  sparse_hashm& Ai11h, sparse_hashm& Ai21h, sparse_hashm& Ai22h, r8& logdetAinv,
                                  bool mf, bool remove_upg);

/// Dense A22 (g x g, column-major Mat) by one relationship product per column.
void COMPUTE_DENSE_A22_STANDARD(i4 g, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, Mat<r8>& A22,
                                i4 threads = 1);
void COMPUTE_DENSE_A22_MF(i4 g, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, const Mat<r8>& gamma,
                          Mat<r8>& A22, i4 threads = 1);

/// Q2 (g x u) for listed animals of a full pedigree (any order): one forward pass over the
/// listed animals and their ancestors (each ancestor's row formed once).
void COMPUTE_DENSE_Q2_FULL(const PedArray& ped, const Vec<i4>& list, Mat<r8>& Q2, i4 threads = 1, i4 verbosity = 0);
void compute_dense_q2_subped(const ped::Subp& s, Mat<r8>& Q, i4 verbosity = 0);
void compute_dense_q_all(const PedArray& ped, Mat<r8>& Q);
/// Path walk: adds value halved per generation to q(group) for every path from k.
void add_group_fractions(i4 k, const PedArray& ped, i4 n, r8 value, Vec<r8>& q);
/// Module timer: "sta"/"beg" restart (seconds 0); other keys read the seconds.
double a22_timer(std::string_view key);

}  // namespace kx::a22
