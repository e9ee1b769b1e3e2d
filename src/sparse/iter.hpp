// Iterative solvers of A x = b: preconditioned conjugate gradients (symmetric positive
// definite A), conjugate gradients squared and BiCGSTAB (any square A), each for a dense
// matrix (`densem`) and a hash-stored one (`sparse_hashm`).  Namespace kx::iter.
//
// Vocabulary
//   measure      (r'r) / (b'b) after the residual update of a round; a solve has
//                converged when it falls strictly below `conv_crit` (widened to double).
//   preconditioner  M^-1: the inverse diagonal of A (block size absent, <= 1), or the
//                inverse of each diagonal block of order `block_size` taken from the upper
//                triangle of the block (symmetric).  A pivot of a block that is not
//                clearly positive is rejected: its row and column of the block inverse are 0.
//   counter      the round in which the solve ended; max_rounds + 1 when the rounds ran
//                out; 1 when no round ran.
//
// Argument order: A, b (read only), x (in/out), then block_size and the options, then the
// settings record last.  b and x are vector views (`VecView`, util/array.hpp: n elements at
// any stride); element k of b and x is the k-th element of the view whatever its lower bound.
//
// Settings are per call: an `iter_settings` record passed by the caller (the defaults are the
// library's initial values).  Nothing survives a call; every solve builds its own
// preconditioner, which is private to the call (no shared factorization is touched).
//
// Outcomes are returned as a `Report`:
//   converged   the measure fell below conv_crit (also b = 0, which gives x = 0 at once);
//   max_rounds  the rounds ran out; x is the last iterate;
//   breakdown   a CGS/BiCGSTAB breakdown (rho = 0 or omega = 0); x is the best iterate seen;
//   non_finite  a value became infinite or NaN; x is the best finite iterate seen.
//
// Thread safety: a solve runs on the calling thread and keeps no shared state; several
// solves may run at once on matrices that nobody changes.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::iter {

using sparsem::densem;
using sparsem::sparse_hashm;

/// Settings of one solve.
struct iter_settings {
    r4 conv_crit = 1e-10f;  ///< converged when measure < conv_crit (compared in double)
    i4 max_rounds = 1000;   ///< most rounds of one solve
    bool zero_start = true; ///< PCG: start from x = 0 (otherwise from the x passed in)
    i4 resid_every = 100;   ///< PCG: r := b - A x in every round that is a multiple of it
};

enum class Status : int { converged = 0, max_rounds = 1, breakdown = 2, non_finite = 3 };

/// Outcome of a solve.
struct Report {
    Status status = Status::converged;
    i4 rounds = 1;          ///< the counter printed in the summary line
    r8 measure = 0;         ///< the measure computed last
    r4 sec_per_round = 0;   ///< process CPU seconds per round
};

using In = VecView<const r8>;
using Out = VecView<r8>;

// ---- conjugate gradients ---------------------------------------------------------------

/// PCG with the dense matrix.  verbosity >= 2 prints a line per round, >= 1 the summary.
Report SOLVE_DENSEM_PCG(const densem& A, In b, Out x, std::optional<i4> block_size = std::nullopt,
                        i4 verbosity = 2, bool print_preconditioner = false, const iter_settings& s = {});
/// PCG with the hash-stored matrix (kind 'u' symmetric; kind 'f' used as stored, after a warning).
Report SOLVE_SPARSE_HASHM_PCG(const sparse_hashm& A, In b, Out x, std::optional<i4> block_size = std::nullopt,
                              i4 verbosity = 2, bool print_preconditioner = false, const iter_settings& s = {});

// ---- conjugate gradients squared -------------------------------------------------------

Report SOLVE_DENSEM_CGS(const densem& A, In b, Out x, std::optional<i4> block_size = std::nullopt,
                        const iter_settings& s = {});
Report SOLVE_SPARSE_HASHM_CGS(const sparse_hashm& A, In b, Out x, std::optional<i4> block_size = std::nullopt,
                              const iter_settings& s = {});

// ---- BiCGSTAB --------------------------------------------------------------------------

Report SOLVE_DENSEM_BiCGSTAB(const densem& A, In b, Out x, std::optional<i4> block_size = std::nullopt,
                            const iter_settings& s = {});
Report SOLVE_SPARSE_HASHM_BiCGSTAB(const sparse_hashm& A, In b, Out x, std::optional<i4> block_size = std::nullopt,
                                   const iter_settings& s = {});

}  // namespace kx::iter
