// Private: what the pedigree-relationship routines of the module share — the relationship
// operator over a parents-first pedigree (standard or with metafounders), the reduced
// pedigree by method, the inbreeding kernel, the column loop of the A22 builders and their
// report lines.
#pragma once

#include <string_view>
#include <vector>

#include "genomic/pedside/pedrel.hpp"
#include "util/threads.hpp"

namespace kx::grm::detail {

/// A = T D T' of a parents-first pedigree, for the products of the pedigree library: its
/// parents as a 2 x n array, the Mendelian-sampling variances D, the inbreeding by code (for
/// the diagonal 1 + F) and, with metafounders at n+1..n+m, their Gamma.
struct a_operator {
    i4 n = 0;
    i4 m = 0;
    ped::PedArray own;                      ///< the parents when copied from a module-layout pedigree
    const ped::PedArray* ext = nullptr;     ///< the parents when they are a sub-pedigree's (not owned)
    Vec<r8> d;                              ///< 1..n
    const Vec<r8>* f = nullptr;             ///< inbreeding by code (0..n, or 0..n+m)
    const Mat<r8>* gamma = nullptr;         ///< m x m, null without metafounders

    i4 len() const { return n + m; }
    /// The parents, 2 x n.
    const ped::PedArray& parents() const { return ext ? *ext : own; }
    /// x := column e of A (x and q of len() entries, element 1 at [0]).
    void column(i4 e, r8* x, r8* q) const;
    /// X := A V for k interleaved vectors (k values of a code adjacent; k len() entries each).
    void times(i4 k, const r8* V, r8* X, r8* Q) const;
    /// The diagonal element of code c: 1 + F(c).
    r8 diag(i4 c) const { return 1.0 + (*f)(c); }
};

/// The operator of a module-layout pedigree rows (n x >= 3: code or 0, sire, dam): the
/// parents copied, D from F (an unknown parent counts as F = 0), or from dself when given.
/// who names the caller in the stops: a row holding another code, a parent not coded before
/// its progeny, a missing variance.
a_operator operator_of_rows(const Mat<i4>& rows, const Vec<r8>& F, std::string_view who, const Vec<r8>* dself = nullptr);
/// The operator of a sub-pedigree with metafounders (parents first, codes n+1..n+m the
/// metafounders), D with an unknown parent at F = -1.
a_operator operator_of_subp(const ped::Subp& s, const Mat<r8>& gamma, std::string_view who);

/// whichA22 (desc_A22.which) where a reduced pedigree is needed: 3 or 4; any other value
/// gives 3 with a warning.
i4 reduced_pedigree_method(const matrix_descriptor& desc_A22);
/// The reduced pedigree of the genotyped animals of ped by method 3 or 4, then its
/// inbreeding (external file or Meuwissen and Luo, as opt says) unless skip_inbreeding, then
/// the listing of msg > 150.
void reduced_pedigree_with_inbreeding(redped& rp, i4 method, bool skip_inbreeding, i4 msg, const a22i_options& opt,
                                      const pedigree_side& ped);
/// One line per animal of rp (msg > 150): old code, v(k), k, sire and dam.
void list_reduced_pedigree(const redped& rp, const Vec<r8>& v);

/// F(0..n) by Meuwissen and Luo for parents coded parents first (sire(i), dam(i) in 0..i-1;
/// other codes stop the run, naming who).  The arrays are only read.  progress: the lines
/// " at p% - i animals" every n/10 animals (none below 10 animals).
void ml_inbreeding(VecView<const i4> sire, VecView<const i4> dam, Vec<r8>& F, bool progress, std::string_view who);

/// The thread team of a column loop of `work` product entries.
inline int column_team(i8 work) { return threads_for(work); }
/// "    Calculating A22 ... OpenMP...elapsed time: " with the seconds, then the thread line.
void colleau_time_lines(std::string_view what, double seconds, int team);

/// The column loop of the A22 builders: for j = 1..ncol on a static schedule over the team,
/// y = column code_of(j) of A, then use(j, y) (y of op.len() entries, element 1 at [0]).
/// Each j runs on one thread with that thread's own vectors.
template <class CodeOf, class Use>
void column_loop(const a_operator& op, i4 ncol, int team, CodeOf code_of, Use use) {
    const i4 N = op.len();
#pragma omp parallel num_threads(team)
    {
        std::vector<r8> y(static_cast<std::size_t>(N) + 1), q(static_cast<std::size_t>(N) + 1);
#pragma omp for schedule(static)
        for (i4 j = 1; j <= ncol; ++j) {
            op.column(code_of(j), y.data(), q.data());
            use(j, y.data());
        }
    }
}

/// Checks that every genotyped animal of ped has a code in 0..n (0 only where allow_zero) and
/// that genid holds ngen codes.
void check_genotyped_codes(std::string_view who, bool allow_zero, const pedigree_side& ped);

}  // namespace kx::grm::detail
