// Preconditioned conjugate gradients, conjugate gradients squared and BiCGSTAB, each
// written once over a matrix adapter (dense or hash-stored).
#include <algorithm>
#include <cmath>

#include "sparse/detail/iter.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::iter {

namespace {

using detail::copy_in;
using detail::copy_out;
using detail::dot;
using detail::finite;
using detail::Preconditioner;

/// Best iterate seen so far (smallest measure), returned when a solve fails.
struct BestIterate {
    // A copy of the iterate, so later changes to the running x do not reach it.
    Vec<r8> x;
    r8 measure = HUGE_VAL;
    bool have = false;
    void offer(const Vec<r8>& cur, r8 m) {
        // A measure that is infinite or NaN is refused, and an equal one does not replace the
        // earlier iterate. have lets the first finite measure in whatever its size.
        if (finite(m) && (!have || m < measure)) {
            x = cur;
            measure = m;
            have = true;
        }
    }
    void restore(Vec<r8>& cur) const {
        // With nothing accepted so far, cur stays as it is.
        if (have) cur = x;
    }
};

// The comparison is strict and false for NaN, so a NaN measure does not pass as convergence; with
// conv_crit = 0 even a measure of 0 does not.
bool below(r8 measure, const iter_settings& s) { return measure < static_cast<r8>(s.conv_crit); }

// counter must not be 0. It is the reported counter, so when the rounds ran out the time is
// divided by max_rounds + 1, one more than the rounds run.
r4 per_round(double t0, double t1, i4 counter) {
    return static_cast<r4>(static_cast<r4>(t1 - t0) / static_cast<r4>(counter));
}

// ---- PCG -------------------------------------------------------------------------------

template <class Op>
Report pcg(const Op& A, In b, Out xo, std::optional<i4> bs, i4 verbosity, bool printp, const iter_settings& s,
           bool dense) {
    const i4 n = std::max(A.n(), 0);
    // The preconditioner is built before the clock starts, so its cost is not in the time per
    // round.
    Preconditioner M(A, bs, printp);
    Vec<r8> bv(n), x(n), r(n), z(n), p(n), w(n);
    // b is copied before x is written, so the caller's two views may share storage.
    copy_in(b, bv);
    if (s.zero_start) {
        x.fill(0.0);
        // With x = 0 the residual b - A x is b itself, which saves one product with A.
        r = bv;
    } else {
        copy_in(xo, x);
        A.times(x, w);
        for (i4 i = 1; i <= n; ++i) r(i) = bv(i) - w(i);
    }
    const r8 bb = dot(bv, bv);
    Report rep;
    BestIterate best;
    const double t0 = clk::cpu_seconds();
    if (bb == 0.0) {
        // b = 0: the solution is x = 0 (0/0 measures avoided).
        x.fill(0.0);
    } else {
        // The starting point competes as an iterate, so a solve that fails in its first round can
        // fall back to it.
        best.offer(x, dot(r, r) / bb);
        if (s.max_rounds < 1) rep.status = Status::max_rounds;  // no round ran: nothing converged
        r8 rho_prev = 0;
        for (i4 k = 1; k <= s.max_rounds; ++k) {
            // One round: z = M^-1 r, a new direction p made from z and the old p, then a step
            // alpha along p. For the single equation 2 x = 4, z = 2, rho = 8, p'w = 8 and alpha =
            // 1, so x = 2 and r = 0 after round 1.
            M.apply(r, z);
            const r8 rho = dot(r, z);
            if (k == 1) {
                p = z;
            } else {
                // rho_prev is the r'z of the round before; it is set at the end of the loop body
                // and so is first read in round 2.
                const r8 beta = rho / rho_prev;
                for (i4 i = 1; i <= n; ++i) p(i) = z(i) + beta * p(i);
            }
            A.times(p, w);
            // A starting x that already solves the system has r = 0, so this is 0/0; the test
            // below tells that case from a real failure.
            const r8 alpha = rho / dot(p, w);
            if (!finite(alpha)) {
                // r = 0 has converged; otherwise (p'w = 0, or a preconditioner that maps r to
                // 0) nothing sound can be added: the best finite iterate is the answer.
                rep.rounds = k;
                if (dot(r, r) == 0.0) break;
                rep.status = Status::non_finite;
                best.restore(x);
                break;
            }
            for (i4 i = 1; i <= n; ++i) x(i) += alpha * p(i);
            // The cheap update of r drifts from b - A x through rounding; recomputing it costs one
            // more product with A. The first test keeps a setting of 0 out of the remainder and
            // lets 0 or less switch the recomputation off.
            if (s.resid_every > 0 && k % s.resid_every == 0) {
                A.times(x, w);
                for (i4 i = 1; i <= n; ++i) r(i) = bv(i) - w(i);
            } else {
                for (i4 i = 1; i <= n; ++i) r(i) -= alpha * w(i);
            }
            rep.measure = dot(r, r) / bb;
            if (verbosity >= 2) fio::write(io::STDOUT, "(A,I5,A,G11.4)", "round = ", k, "  convergence = ", rep.measure);
            // Convergence is tested first, which is harmless for NaN because the comparison is
            // then false.
            if (below(rep.measure, s)) {
                rep.rounds = k;
                break;
            }
            if (!finite(rep.measure)) {
                rep.status = Status::non_finite;
                rep.rounds = k;
                best.restore(x);
                break;
            }
            best.offer(x, rep.measure);
            // On running out, x stays the last iterate even if an earlier one had a smaller
            // measure. With the default of 1000 rounds the counter becomes 1001.
            if (k == s.max_rounds) {
                rep.status = Status::max_rounds;
                rep.rounds = s.max_rounds + 1;
            }
            rho_prev = rho;
        }
    }
    const double t1 = clk::cpu_seconds();
    copy_out(x, xo);
    // The hash-stored variant reports 0 here and leaves the time out of its summary line.
    rep.sec_per_round = dense ? per_round(t0, t1, rep.rounds) : 0.0f;
    if (verbosity >= 1) {
        if (dense)
            fio::write(io::STDOUT, "(I0,A,G10.3,A,G10.3)", rep.rounds, " iterations,   convergence criterion=",
                       rep.measure, " sec per round=", rep.sec_per_round);
        else
            fio::write(io::STDOUT, "(I5,A,G11.4)", rep.rounds, " iterations,   convergence criterion=", rep.measure);
    }
    return rep;
}

/// The end of a CGS/BiCGSTAB round after its measure: true when the solve ends.
bool round_ends(Report& rep, BestIterate& best, Vec<r8>& x, i4 k, const iter_settings& s) {
    // Failure comes before the offer, and restore puts back the best earlier iterate. The caller
    // must have set rep.measure and rep.rounds for this round.
    if (!finite(rep.measure)) {
        rep.status = Status::non_finite;
        best.restore(x);
        return true;
    }
    best.offer(x, rep.measure);
    if (below(rep.measure, s)) return true;
    // Returns false even in the last round: the caller's loop condition ends the solve, and the
    // status set here remains.
    if (k == s.max_rounds) {
        rep.status = Status::max_rounds;
        rep.rounds = s.max_rounds + 1;
    }
    return false;
}

void summary_free(const Report& rep) {
    fio::print(rep.rounds, " iterations,   convergence criterion=", rep.measure, " sec/round=", rep.sec_per_round);
}

/// Ends a CGS/BiCGSTAB solve that cannot go on: the best iterate seen is the answer.
void give_up(Report& rep, Status why, const BestIterate& best, Vec<r8>& x) {
    // Sets status and x alone; rep.measure keeps the value computed last, which need not belong to
    // the restored iterate.
    rep.status = why;
    best.restore(x);
}

/// The frame the non-symmetric solvers share: the title, the preconditioner, x0 = 0 and
/// r0 = b (the first iterate a failed solve may fall back to), the timing and the closing
/// line.  body(M, b, x, r, b'b, best, rep) runs the
/// rounds; it is not called when b = 0 (or n = 0): x = 0 is then the solution, not a
/// breakdown.
template <class Op, class Body>
Report nonsymmetric(const Op& A, In b, Out xo, std::optional<i4> bs, const iter_settings& s, const char* title, Body body) {
    fio::print(title);
    const i4 n = std::max(A.n(), 0);
    // Built before the clock starts, so the time per round covers the rounds alone. It is not
    // printed.
    Preconditioner M(A, bs, false);
    Vec<r8> bv(n), x(n, 0.0), r(n);
    copy_in(b, bv);
    r = bv;
    const r8 bb = dot(bv, bv);
    BestIterate best;
    Report rep;
    const double t0 = clk::cpu_seconds();
    if (bb != 0.0) {
        // The measure of x = 0 is b'b / b'b = 1, so a failing solve returns x = 0 unless some
        // round got below 1.
        best.offer(x, 1.0);  // x0 = 0, r0 = b
        if (s.max_rounds < 1) rep.status = Status::max_rounds;  // no round ran: nothing converged
        // body changes x, r, best and rep through references; its return just ends the rounds, and
        // the closing steps below run for success and failure alike.
        body(M, bv, x, r, bb, best, rep);
    }
    const double t1 = clk::cpu_seconds();
    copy_out(x, xo);
    rep.sec_per_round = per_round(t0, t1, rep.rounds);
    summary_free(rep);
    return rep;
}

// ---- CGS -------------------------------------------------------------------------------

template <class Op>
Report cgs(const Op& A, In b, Out xo, std::optional<i4> bs, const iter_settings& s, const char* title) {
    return nonsymmetric(A, b, xo, bs, s, title,
                        [&](const Preconditioner& M, const Vec<r8>& bv, Vec<r8>& x, Vec<r8>& r, r8 bb,
                            BestIterate& best, Report& rep) {
        // Conjugate gradients squared needs products with A but none with its transpose. bv
        // doubles as the fixed vector against which rho and alpha are formed.
        const i4 n = bv.size();
        Vec<r8> u(n), p(n), q(n), ph(n), v(n), uq(n);
        r8 rho_prev = 0;
        for (i4 k = 1; k <= s.max_rounds; ++k) {
            rep.rounds = k;
            const r8 rho = dot(bv, r);
            // A zero rho would make the step 0 and the next round's beta a division by zero, so
            // the solve stops here.
            if (rho == 0.0) {
                fio::print("CGS Fail ");
                return give_up(rep, Status::breakdown, best, x);
            }
            if (k == 1) {
                u = r;
                p = u;
            } else {
                const r8 beta = rho / rho_prev;
                for (i4 i = 1; i <= n; ++i) {
                    // u must be formed before p, which uses the new u together with q and p of the
                    // round before.
                    u(i) = r(i) + beta * q(i);
                    p(i) = u(i) + beta * (q(i) + beta * p(i));
                }
            }
            // Here ph = M^-1 p and v = A ph; both vectors are reused for other values later in the
            // round, once q no longer needs v.
            M.apply(p, ph);
            A.times(ph, v);
            const r8 alpha = rho / dot(bv, v);
            // Stops before x is touched, so x still holds the iterate of the round before until
            // the best one is put back.
            if (!finite(alpha)) return give_up(rep, Status::non_finite, best, x);
            for (i4 i = 1; i <= n; ++i) {
                q(i) = u(i) - alpha * v(i);
                uq(i) = u(i) + q(i);
            }
            M.apply(uq, v);             // v = u_hat
            for (i4 i = 1; i <= n; ++i) x(i) += alpha * v(i);
            A.times(v, ph);             // ph = A u_hat
            // x moves by alpha M^-1 (u + q) and r by A times the same step, so r follows b - A x
            // and the measure is that of the unpreconditioned system. For 2 x = 4, alpha is 1 and
            // q is 0, so x becomes 2 and r becomes 0. This solver does not recompute r from x.
            for (i4 i = 1; i <= n; ++i) r(i) -= alpha * ph(i);
            rep.measure = dot(r, r) / bb;
            fio::print("round ", k, "   convergence=", rep.measure);
            if (round_ends(rep, best, x, k, s)) return;
            rho_prev = rho;
        }
    });
}

// ---- BiCGSTAB --------------------------------------------------------------------------

template <class Op>
Report bicgstab(const Op& A, In b, Out xo, std::optional<i4> bs, const iter_settings& s, const char* title) {
    return nonsymmetric(A, b, xo, bs, s, title,
                        [&](const Preconditioner& M, const Vec<r8>& bv, Vec<r8>& x, Vec<r8>& r, r8 bb,
                            BestIterate& best, Report& rep) {
        const i4 n = bv.size();
        Vec<r8> p(n), y(n), v(n), sv(n), z(n), t(n);
        // alpha, omega and rho_prev carry over from one round to the next and are first read in
        // round 2, when round 1 has set them.
        r8 rho_prev = 0, alpha = 0, omega = 0;
        for (i4 i = 1; i <= s.max_rounds; ++i) {
            rep.rounds = i;
            const r8 rho = dot(bv, r);
            if (rho == 0.0) {
                fio::print("BiCGSAB Fail ");
                return give_up(rep, Status::breakdown, best, x);
            }
            if (i == 1) {
                p = r;
            } else {
                // Neither divisor is 0 here, because a round with rho = 0 or omega = 0 has already
                // ended the solve.
                const r8 beta = (alpha / omega) * (rho / rho_prev);
                // v still holds A y of the round before; it must not be recomputed before this
                // line.
                for (i4 k = 1; k <= n; ++k) p(k) = beta * (p(k) - omega * v(k)) + r(k);
            }
            M.apply(p, y);
            A.times(y, v);
            alpha = rho / dot(bv, v);
            if (!finite(alpha)) return give_up(rep, Status::non_finite, best, x);
            // sv is the residual after the first half of the round, with the step alpha * y not
            // yet added to x.
            for (i4 k = 1; k <= n; ++k) sv(k) = r(k) - alpha * v(k);
            rep.measure = dot(sv, sv) / bb;
            // If the half step is enough, x gets just its alpha part. Leaving here also avoids 0/0
            // in omega when sv is 0: for 2 x = 4, alpha = 1 gives sv = 0 and x = 2.
            if (below(rep.measure, s)) {
                fio::print("round ", i, "   convergence by norms=", rep.measure);
                for (i4 k = 1; k <= n; ++k) x(k) += alpha * y(k);
                return;
            }
            M.apply(sv, z);
            A.times(z, t);
            // This omega makes the norm of sv - omega * t smallest. It is NaN when t is 0, which
            // the finite test below catches.
            omega = dot(sv, t) / dot(t, t);
            if (omega == 0.0) {
                fio::print("BiCGSAB Fail ");
                return give_up(rep, Status::breakdown, best, x);
            }
            if (!finite(omega)) return give_up(rep, Status::non_finite, best, x);
            // Both half steps are added together, after omega has passed its tests, so a breakdown
            // leaves x without a half-finished round.
            for (i4 k = 1; k <= n; ++k) x(k) += alpha * y(k) + omega * z(k);
            // Rounds 50, 100 and so on take r from b - A x to remove rounding drift. The interval
            // is fixed: resid_every has no effect here.
            if (i % 50 == 0) {
                A.times(x, t);
                for (i4 k = 1; k <= n; ++k) r(k) = bv(k) - t(k);
            } else {
                for (i4 k = 1; k <= n; ++k) r(k) = sv(k) - omega * t(k);
            }
            rep.measure = dot(r, r) / bb;
            fio::print("round ", i, "   convergence=", rep.measure);
            if (round_ends(rep, best, x, i, s)) return;
            rho_prev = rho;
        }
    });
}

}  // namespace

Report SOLVE_DENSEM_PCG(const densem& A, In b, Out x, std::optional<i4> block_size, i4 verbosity,
                        bool print_preconditioner, const iter_settings& s) {
    // The last argument selects the dense form of the report, with the time per round.
    return pcg(detail::DenseOp{A}, b, x, block_size, verbosity, print_preconditioner, s, true);
}

Report SOLVE_SPARSE_HASHM_PCG(const sparse_hashm& A, In b, Out x, std::optional<i4> block_size, i4 verbosity,
                              bool print_preconditioner, const iter_settings& s) {
    // The warning does not stop the solve. The entries are used as stored, and the method relies
    // on a symmetric positive definite matrix.
    if (A.kind == 'f') fio::print("SOLVE_SPARSE_HASHM_PCG: not work Non-Symetric full-stored matrix");
    return pcg(detail::HashOp{A}, b, x, block_size, verbosity, print_preconditioner, s, false);
}

Report SOLVE_DENSEM_CGS(const densem& A, In b, Out x, std::optional<i4> block_size, const iter_settings& s) {
    return cgs(detail::DenseOp{A}, b, x, block_size, s, "Solving by SOLVE_DENSEM_CGS");
}

Report SOLVE_SPARSE_HASHM_CGS(const sparse_hashm& A, In b, Out x, std::optional<i4> block_size, const iter_settings& s) {
    return cgs(detail::HashOp{A}, b, x, block_size, s, "Solving by SOLVE_SPARSE_HASHM_CGS");
}

Report SOLVE_DENSEM_BiCGSTAB(const densem& A, In b, Out x, std::optional<i4> block_size, const iter_settings& s) {
    return bicgstab(detail::DenseOp{A}, b, x, block_size, s, "Solving by SOLVE_DENSEM_BiCGSTAB");
}

Report SOLVE_SPARSE_HASHM_BiCGSTAB(const sparse_hashm& A, In b, Out x, std::optional<i4> block_size,
                                   const iter_settings& s) {
    return bicgstab(detail::HashOp{A}, b, x, block_size, s, "Solving by SOLVE_SPARSE_HASHM_BiCGSTAB");
}

}  // namespace kx::iter
