// Bracketing search, zero finder and the entry points of the distribution functions.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "stats/dist.hpp"

namespace kx::cdf {

// ---------------------------------------------------------------- zero finder

void ZeroFinder::zero_finder_setup(double xlo, double xhi, double abstol, double reltol) {
    xxlo_ = xlo;
    xxhi_ = xhi;
    abstol_ = abstol;
    reltol_ = reltol;
    next_ = 0;
}

// Bus and Dekker's Algorithm R by reverse communication.  b is the best point, c the
// contrapoint (f(b), f(c) of opposite signs), a the previous b, d the one before.
void ZeroFinder::zero_finder(i4& status, double& x, double fx, double& xlo, double& xhi, bool& qleft, bool& qhi) {
    if (status <= 0) {
        xlo = xxlo_;
        xhi = xxhi_;
        b_ = x = xlo;
        next_ = 2;
        status = 1;
        return;
    }
    switch (next_) {
    case 2:
        fb_ = fx;
        xlo = xhi;
        a_ = x = xlo;
        next_ = 3;
        status = 1;
        return;
    case 3:
        if (fb_ < 0.0 && fx < 0.0) {
            status = -1;
            qleft = fx < fb_;
            qhi = false;
            return;
        }
        if (fb_ > 0.0 && fx > 0.0) {
            status = -1;
            qleft = fx > fb_;
            qhi = true;
            return;
        }
        fa_ = fx;
        first_ = true;
        c_ = a_;
        fc_ = fa_;
        ext_ = 0;
        break;
    case 8:
        fb_ = fx;
        if (fc_ * fb_ >= 0.0) {
            c_ = a_;
            fc_ = fa_;
            ext_ = 0;
        } else {
            ext_ = (w_ == mb_) ? 0 : ext_ + 1;
        }
        break;
    default:
        status = -1;
        return;
    }
    // Main step.
    if (std::fabs(fc_) < std::fabs(fb_)) {
        if (c_ != a_) {
            d_ = a_;
            fd_ = fa_;
        }
        a_ = b_;
        fa_ = fb_;
        xlo = c_;
        b_ = xlo;
        fb_ = fc_;
        c_ = a_;
        fc_ = fa_;
    }
    tol_ = 0.5 * std::max(abstol_, reltol_ * std::fabs(xlo));
    m_ = (c_ + b_) * 0.5;
    mb_ = m_ - b_;
    if (std::fabs(mb_) <= tol_) {
        xhi = c_;
        const bool ok = (fc_ >= 0.0 && fb_ <= 0.0) || (fc_ < 0.0 && fb_ >= 0.0);
        status = ok ? 0 : -1;
        return;
    }
    if (ext_ > 3) {
        w_ = mb_;
    } else {
        tol_ = std::copysign(tol_, mb_ == 0.0 ? 1.0 : mb_);
        pw_ = (b_ - a_) * fb_;
        if (first_) {
            qw_ = fa_ - fb_;
            first_ = false;
        } else {
            fdb_ = (fd_ - fb_) / (d_ - b_);
            fda_ = (fd_ - fa_) / (d_ - a_);
            pw_ = fda_ * pw_;
            qw_ = fdb_ * fa_ - fda_ * fb_;
        }
        if (pw_ < 0.0) {
            pw_ = -pw_;
            qw_ = -qw_;
        }
        if (ext_ == 3) pw_ *= 2.0;
        if (pw_ == 0.0 || pw_ <= qw_ * tol_)
            w_ = tol_;
        else if (pw_ < mb_ * qw_)
            w_ = pw_ / qw_;
        else
            w_ = mb_;
    }
    d_ = a_;
    fd_ = fa_;
    a_ = b_;
    fa_ = fb_;
    b_ = b_ + w_;
    xlo = b_;
    x = xlo;
    next_ = 8;
    status = 1;
}

// ---------------------------------------------------------------- bracketing search

void BracketSearch::INVR_setup(double small, double big, double absstp, double relstp, double stpmul, double abstol,
                               double reltol) {
    small_ = small;
    big_ = big;
    absstp_ = absstp;
    relstp_ = relstp;
    stpmul_ = stpmul;
    abstol_ = abstol;
    reltol_ = reltol;
    next_ = 0;
}

void BracketSearch::INVR(i4& status, double& x, double fx, bool& qleft, bool& qhi) {
    if (status <= 0) {
        if (!(small_ <= x && x <= big_)) {
            status = -2;  // start value outside [small, big]
            return;
        }
        xsave_ = x;
        x = small_;
        next_ = 2;
        status = 1;
        return;
    }
    bool zero_finding = false;
    switch (next_) {
    case 2:
        fsmall_ = fx;
        x = big_;
        next_ = 3;
        return;
    case 3: {
        fbig_ = fx;
        qincr_ = fbig_ > fsmall_;
        if (qincr_) {
            if (fsmall_ > 0.0) {
                status = -1;
                qleft = true;
                qhi = true;
                return;
            }
            if (fbig_ < 0.0) {
                status = -1;
                qleft = false;
                qhi = false;
                return;
            }
        } else {
            if (fsmall_ < 0.0) {
                status = -1;
                qleft = true;
                qhi = false;
                return;
            }
            if (fbig_ > 0.0) {
                status = -1;
                qleft = false;
                qhi = true;
                return;
            }
        }
        x = xsave_;
        step_ = std::max(absstp_, relstp_ * std::fabs(x));
        next_ = 4;
        return;
    }
    case 4:
        yy_ = fx;
        if (yy_ == 0.0) {
            status = 0;
            return;
        }
        if ((qincr_ && yy_ < 0.0) || (!qincr_ && yy_ > 0.0)) {
            xlb_ = xsave_;
            xub_ = std::min(xlb_ + step_, big_);
            x = xub_;
            next_ = 5;
        } else {
            xub_ = xsave_;
            xlb_ = std::max(xub_ - step_, small_);
            x = xlb_;
            next_ = 6;
        }
        return;
    case 5: {
        yy_ = fx;
        const bool qbdd = (qincr_ && yy_ >= 0.0) || (!qincr_ && yy_ <= 0.0);
        const bool qlim = xub_ >= big_;
        if (!qbdd && !qlim) {
            step_ *= stpmul_;
            xlb_ = xub_;
            xub_ = std::min(xlb_ + step_, big_);
            x = xub_;
            return;
        }
        if (qlim && !qbdd) {
            status = -1;
            qleft = false;
            qhi = !qincr_;
            x = big_;
            return;
        }
        break;
    }
    case 6: {
        yy_ = fx;
        const bool qbdd = (qincr_ && yy_ <= 0.0) || (!qincr_ && yy_ >= 0.0);
        const bool qlim = xlb_ <= small_;
        if (!qbdd && !qlim) {
            step_ *= stpmul_;
            xub_ = xlb_;
            xlb_ = std::max(xub_ - step_, small_);
            x = xlb_;
            return;
        }
        if (qlim && !qbdd) {
            status = -1;
            qleft = true;
            qhi = qincr_;
            x = small_;
            return;
        }
        break;
    }
    case 7:
        zero_finding = true;
        break;
    default:
        status = -1;
        return;
    }
    // Bracket found: narrow it with the zero finder.
    i4 zstatus = 1;
    if (!zero_finding) {
        zf_.zero_finder_setup(xlb_, xub_, abstol_, reltol_);
        zstatus = 0;
    }
    zf_.zero_finder(zstatus, x, fx, xlo_, xhi_, qleft, qhi);
    if (zstatus == 1) {
        next_ = 7;
        status = 1;
        return;
    }
    x = xlo_;
    status = 0;
}

// ---------------------------------------------------------------- search drivers

namespace {

constexpr double tol = 1e-8, atol = 1e-50;
constexpr double inf = 1e300, zero = 1e-300;
constexpr int max_evals = 10000;

// Outcome of one search.
enum class Found { ok, below, above, bad_start, failed, capped };

// Runs the bracketing search for a root of f in [small, big] from start.  f(x, fx)
// returns false when an evaluation fails (the search then ends with Found::failed).
template <class F>
Found run_invr(double small, double big, double start, double& x, F f) {
    BracketSearch srch;
    srch.INVR_setup(small, big, 0.5, 0.5, 5.0, atol, tol);
    i4 status = 0;
    x = start;
    bool qleft = false, qhi = false;
    double fx = 0.0;
    srch.INVR(status, x, fx, qleft, qhi);
    if (status == -2) return Found::bad_start;
    int n = 0;
    while (status == 1) {
        if (++n > max_evals) return Found::capped;
        if (!f(x, fx)) return Found::failed;
        srch.INVR(status, x, fx, qleft, qhi);
    }
    if (status == -1) return qleft ? Found::below : Found::above;
    return Found::ok;
}

// Zero finder on [0, 1] for the unknown x; f(x, fx) as above.
template <class F>
Found run_zero(double& x, F f) {
    ZeroFinder zf;
    zf.zero_finder_setup(0.0, 1.0, atol, tol);
    i4 status = 0;
    double fx = 0.0, xlo = 0.0, xhi = 0.0;
    bool qleft = false, qhi = false;
    zf.zero_finder(status, x, fx, xlo, xhi, qleft, qhi);
    int n = 0;
    while (status == 1) {
        if (++n > max_evals) return Found::capped;
        if (!f(x, fx)) return Found::failed;
        zf.zero_finder(status, x, fx, xlo, xhi, qleft, qhi);
    }
    if (status == -1) {
        // At convergence without a sign change the flags are those of the last
        // failed bracket; report by the side the best point lies on.
        return qleft ? Found::below : Found::above;
    }
    x = xlo;
    return Found::ok;
}

// Zero finder over a pair (v, w = 1 - v): the unknown is v when p <= q, else w, and the
// partner is recomputed before each evaluation.  cum_at(cum, ccum) evaluates at (v, w).
template <class C>
Found solve_pair(double p, double q, double& v, double& w, C cum_at) {
    const bool qporq = p <= q;
    auto set = [&](double t) {
        if (qporq) {
            v = t;
            w = 1.0 - t;
        } else {
            w = t;
            v = 1.0 - t;
        }
    };
    double u = 0.0, cum = 0.0, ccum = 0.0;
    const Found r = run_zero(u, [&](double t, double& fx) {
        set(t);
        cum_at(cum, ccum);
        fx = qporq ? cum - p : ccum - q;
        return true;
    });
    if (r == Found::ok) set(u);
    return r;
}

// Maps a search outcome onto status and bound.
void finish(Found r, double lo, double hi, i4& status, double& bound) {
    switch (r) {
    case Found::ok: status = 0; break;
    case Found::below: status = 1; bound = lo; break;
    case Found::above: status = 2; bound = hi; break;
    case Found::failed: status = 10; break;
    case Found::capped: status = 11; break;
    case Found::bad_start: status = -1; break;  // not reached: callers start inside
    }
}

bool sum_bad(double a, double b) { return std::fabs(((a + b) - 0.5) - 0.5) > 3.0 * machine_real_const(1); }

// The argument tests of an entry point, as a table run in order.  A test is skipped when
// the entry point computes that argument (which == skip); the first failing test sets
// status and bound.
enum class Rule { unit, open_unit, positive, nonneg, not_nan, sum };
struct Test {
    i4 skip;        ///< the `which` that computes this argument
    Rule rule;
    double a;       ///< the argument (sum: the first of the pair)
    i4 code;        ///< its position k (status -k); sum: the status itself
    double b = 0.0; ///< sum: the second of the pair
};

// Check helpers: each returns true (and sets status and bound) when the check fails.
struct Checker {
    i4& status;
    double& bound;
    bool fail(i4 st, double bd) {
        status = st;
        bound = bd;
        return true;
    }
    // v outside [0, 1] (NaN included) -> bound 0 below, 1 above
    bool unit(double v, i4 k) {
        if (!(v >= 0.0)) return fail(-k, 0.0);
        if (v > 1.0) return fail(-k, 1.0);
        return false;
    }
    bool positive(double v, i4 k) { return !(v > 0.0) ? fail(-k, 0.0) : false; }
    bool nonneg(double v, i4 k) { return !(v >= 0.0) ? fail(-k, 0.0) : false; }
    // p in (0, 1] style: v <= 0 -> 0, v > 1 -> 1
    bool open_unit(double v, i4 k) {
        if (!(v > 0.0)) return fail(-k, 0.0);
        if (v > 1.0) return fail(-k, 1.0);
        return false;
    }
    bool sum(double a, double b, i4 st) { return sum_bad(a, b) ? fail(st, (a + b < 0.0) ? 0.0 : 1.0) : false; }
    bool which(i4 w, i4 hi) {
        if (w < 1) return fail(-1, 1.0);
        if (w > hi) return fail(-1, hi);
        return false;
    }
    bool test(const Test& t) {
        switch (t.rule) {
        case Rule::unit: return unit(t.a, t.code);
        case Rule::open_unit: return open_unit(t.a, t.code);
        case Rule::positive: return positive(t.a, t.code);
        case Rule::nonneg: return nonneg(t.a, t.code);
        case Rule::not_nan: return std::isnan(t.a) ? fail(-t.code, 0.0) : false;
        case Rule::sum: return sum(t.a, t.b, t.code);
        }
        return false;
    }
    /// Runs the tests of the table in order; true at the first failure.
    bool run(i4 w, std::initializer_list<Test> tests) {
        for (const Test& t : tests)
            if (w != t.skip && test(t)) return true;
        return false;
    }
};

// How an entry point finds its unknown: the bracketing search over [lo, hi] from start
// (a bound reported as blo / bhi), or, with a partner w, the zero finder over the pair
// (v, w = 1 - v).
struct Search {
    double* v;
    double lo = 0.0, hi = 0.0, start = 5.0;
    double blo = 0.0, bhi = 0.0;
    double* w = nullptr;
};

// Search function: cum - p when p <= q, else ccum - q.
inline double target(double p, double q, double cum, double ccum) { return (p <= q) ? cum - p : ccum - q; }

// Computes the unknown of entry `which` (>= 2) by its row of the search table.
// cum(c1, c2) evaluates the distribution at the present arguments; the search function
// is target(p, q, ..) (or cum - p when lower_only); ok(cum, ccum, fx) says whether an
// evaluation may be used.
template <class Cum, class Ok>
void solve(i4 which, std::initializer_list<Search> table, double p, double q, bool lower_only, Cum cum, Ok ok,
           i4& status, double& bound) {
    const Search& s = table.begin()[which - 2];
    if (s.w) {
        finish(solve_pair(p, q, *s.v, *s.w, cum), 0.0, 1.0, status, bound);
        return;
    }
    double c1 = 0.0, c2 = 0.0;
    const Found r = run_invr(s.lo, s.hi, s.start, *s.v, [&](double v, double& fx) {
        *s.v = v;
        cum(c1, c2);
        fx = lower_only ? c1 - p : target(p, q, c1, c2);
        return ok(c1, c2, fx);
    });
    finish(r, s.blo, s.bhi, status, bound);
}

// The usual acceptance: any number but NaN.
constexpr auto not_nan = [](double, double, double fx) { return !std::isnan(fx); };
constexpr auto any = [](double, double, double) { return true; };

}  // namespace

double t_start_value(double p, double q, double df) {
    static constexpr double coef[4][5] = {{1.0, 1.0, 0.0, 0.0, 0.0},
                                          {3.0, 16.0, 5.0, 0.0, 0.0},
                                          {-15.0, 17.0, 19.0, 3.0, 0.0},
                                          {-945.0, -1920.0, 1482.0, 776.0, 79.0}};
    static constexpr double denom[4] = {4.0, 96.0, 384.0, 92160.0};
    static constexpr i4 ideg[4] = {2, 3, 4, 5};
    const double z = std::fabs(inv_normal(p, q));
    const double xx = z * z;
    double sum = z, denpow = 1.0;
    for (int i = 0; i < 4; ++i) {
        const double term = poly_eval(coef[i], ideg[i], xx) * z;
        denpow *= df;
        sum += term / (denpow * denom[i]);
    }
    return (p >= 0.5) ? sum : -sum;
}

// Each entry point: the argument tests (a table), the direct evaluation for which == 1,
// and the search table for the other unknowns (row which - 2).

void cdf_beta(i4 which, double& p, double& q, double& x, double& y, double& a, double& b, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 4)) return;
    if (c.run(which, {{1, Rule::unit, p, 2}, {1, Rule::unit, q, 3}, {2, Rule::unit, x, 4}, {2, Rule::unit, y, 5},
                      {3, Rule::positive, a, 6}, {4, Rule::positive, b, 7}, {1, Rule::sum, p, 3, q},
                      {2, Rule::sum, x, 4, y}}))
        return;
    if (which == 1) {
        cum_beta(x, y, a, b, p, q);
        status = 0;
        return;
    }
    solve(which, {{&x, 0, 0, 0, 0, 0, &y}, {&a, zero, inf, 5.0, zero, inf}, {&b, zero, inf, 5.0, zero, inf}}, p, q,
          false, [&](double& c1, double& c2) { cum_beta(x, y, a, b, c1, c2); }, any, status, bound);
}

void cdf_binom(i4 which, double& p, double& q, double& s, double& xn, double& pr, double& ompr, i4& status,
               double& bound) {
    Checker c{status, bound};
    if (c.which(which, 4)) return;
    if (c.run(which, {{1, Rule::unit, p, 2}, {1, Rule::unit, q, 3}, {3, Rule::positive, xn, 5}, {2, Rule::nonneg, s, 4}}))
        return;
    if (which != 2 && which != 3 && s > xn) return (void)c.fail(-4, xn);
    if (c.run(which, {{4, Rule::unit, pr, 6}, {4, Rule::unit, ompr, 7}, {1, Rule::sum, p, 3, q},
                      {4, Rule::sum, pr, 4, ompr}}))
        return;
    if (which == 1) {
        cum_binom(s, xn, pr, ompr, p, q);
        status = 0;
        return;
    }
    // The search starts at 5 within [0, xn]: fewer than 5 trials cannot hold it.
    if (which == 2 && xn < 5.0) return (void)c.fail(-5, 5.0);
    solve(which, {{&s, 0.0, xn, 5.0, 0.0, xn}, {&xn, zero, inf, 5.0, zero, inf}, {&pr, 0, 0, 0, 0, 0, &ompr}}, p, q,
          false, [&](double& c1, double& c2) { cum_binom(s, xn, pr, ompr, c1, c2); }, any, status, bound);
}

void cdf_chisq(i4 which, double& p, double& q, double& x, double& df, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 3)) return;
    if (c.run(which, {{1, Rule::unit, p, 2}, {1, Rule::open_unit, q, 3}, {2, Rule::nonneg, x, 4},
                      {3, Rule::positive, df, 5}, {1, Rule::sum, p, 3, q}}))
        return;
    if (which == 1) {
        cum_chisq(x, df, p, q);
        status = (p > 1.5 || q > 1.5) ? 10 : 0;
        return;
    }
    // The gamma ratio fails with a value above 1.5.
    const double porq = (p <= q) ? p : q;
    solve(which, {{&x, 0.0, inf, 5.0, 0.0, inf}, {&df, zero, inf, 5.0, zero, inf}}, p, q, false,
          [&](double& c1, double& c2) { cum_chisq(x, df, c1, c2); },
          [&](double, double, double fx) { return !(porq + fx > 1.5) && !std::isnan(fx); }, status, bound);
}

namespace {
// p of the non-central forms lies in [0, 1 - 2^-53].
bool check_nc_p(Checker& c, i4 which, double p) {
    constexpr double one_m = 0.9999999999999999;
    if (which == 1) return false;
    if (!(p >= 0.0)) return c.fail(-2, 0.0);
    if (p > one_m) return c.fail(-2, one_m);
    return false;
}
}  // namespace

void cdf_chisq_nc(i4 which, double& p, double& q, double& x, double& df, double& pnonc, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 4) || check_nc_p(c, which, p)) return;
    if (c.run(which, {{2, Rule::nonneg, x, 4}, {3, Rule::positive, df, 5}, {4, Rule::nonneg, pnonc, 6}})) return;
    if (which == 1) {
        cum_chisq_nc(x, df, pnonc, p, q);
        status = 0;
        return;
    }
    solve(which, {{&x, 0.0, inf, 5.0, 0.0, inf}, {&df, zero, inf, 5.0, zero, inf}, {&pnonc, 0.0, 1e4, 5.0, zero, 1e4}},
          p, q, true, [&](double& c1, double& c2) { cum_chisq_nc(x, df, pnonc, c1, c2); }, not_nan, status, bound);
}

void cdf_f(i4 which, double& p, double& q, double& f, double& dfn, double& dfd, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 4)) return;
    if (c.run(which, {{1, Rule::unit, p, 2}, {1, Rule::open_unit, q, 3}, {2, Rule::nonneg, f, 4},
                      {3, Rule::positive, dfn, 5}, {4, Rule::positive, dfd, 6}, {1, Rule::sum, p, 3, q}}))
        return;
    if (which == 1) {
        cum_f(f, dfn, dfd, p, q);
        status = 0;
        return;
    }
    solve(which, {{&f, 0.0, inf, 5.0, 0.0, inf}, {&dfn, zero, inf, 5.0, zero, inf}, {&dfd, zero, inf, 5.0, zero, inf}},
          p, q, false, [&](double& c1, double& c2) { cum_f(f, dfn, dfd, c1, c2); }, not_nan, status, bound);
}

void cdf_f_nc(i4 which, double& p, double& q, double& f, double& dfn, double& dfd, double& pnonc, i4& status,
              double& bound) {
    Checker c{status, bound};
    if (c.which(which, 5) || check_nc_p(c, which, p)) return;
    if (c.run(which, {{2, Rule::nonneg, f, 4}, {3, Rule::positive, dfn, 5}, {4, Rule::positive, dfd, 6},
                      {5, Rule::nonneg, pnonc, 7}}))
        return;
    if (which == 1) {
        cum_f_nc(f, dfn, dfd, pnonc, p, q);
        status = 0;
        return;
    }
    solve(which,
          {{&f, 0.0, inf, 5.0, 0.0, inf}, {&dfn, zero, inf, 5.0, zero, inf}, {&dfd, zero, inf, 5.0, zero, inf},
           {&pnonc, 0.0, 1e4, 5.0, 0.0, 1e4}},
          p, q, true, [&](double& c1, double& c2) { cum_f_nc(f, dfn, dfd, pnonc, c1, c2); }, not_nan, status, bound);
}

void cdf_gamma(i4 which, double& p, double& q, double& x, double& shape, double& scale, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 4)) return;
    if (c.run(which, {{1, Rule::unit, p, 2}, {1, Rule::open_unit, q, 3}, {2, Rule::nonneg, x, 4},
                      {3, Rule::positive, shape, 5}, {4, Rule::positive, scale, 6}, {1, Rule::sum, p, 3, q}}))
        return;
    if (which == 1) {
        cum_gamma(x * scale, shape, p, q);
        // The ratio's failure value 2 is a failure here as well.
        status = (p > 1.5) ? 10 : 0;
    } else if (which == 2 || which == 4) {
        double xx = 0.0;
        i4 ierr = 0;
        incomplete_gamma_inverse(shape, xx, -1.0, p, q, ierr);
        if (ierr < 0) {
            status = 10;
            return;
        }
        if (which == 2)
            x = xx / scale;
        else
            scale = xx / x;
        status = 0;
    } else {
        const double xscale = x * scale;
        const bool qporq = p <= q;
        solve(2, {{&shape, zero, inf, 5.0, zero, inf}}, p, q, false,
              [&](double& c1, double& c2) { cum_gamma(xscale, shape, c1, c2); },
              [&](double cum, double ccum, double fx) {
                  if ((qporq && cum > 1.5) || (!qporq && ccum > 1.5)) return false;
                  return !std::isnan(fx);
              },
              status, bound);
    }
}

void cdf_negbin(i4 which, double& p, double& q, double& s, double& xn, double& pr, double& ompr, i4& status,
                double& bound) {
    Checker c{status, bound};
    if (c.which(which, 4)) return;
    if (c.run(which, {{1, Rule::unit, p, 2}, {1, Rule::open_unit, q, 3}, {2, Rule::nonneg, s, 4},
                      {3, Rule::nonneg, xn, 5}, {4, Rule::unit, pr, 6}, {4, Rule::unit, ompr, 7},
                      {1, Rule::sum, p, 3, q}, {4, Rule::sum, pr, 4, ompr}}))
        return;
    if (which == 1) {
        cum_negbin(s, xn, pr, ompr, p, q);
        status = 0;
        return;
    }
    solve(which, {{&s, 0.0, inf, 5.0, 0.0, inf}, {&xn, 0.0, inf, 5.0, 0.0, inf}, {&pr, 0, 0, 0, 0, 0, &ompr}}, p, q,
          false, [&](double& c1, double& c2) { cum_negbin(s, xn, pr, ompr, c1, c2); }, not_nan, status, bound);
}

void cdf_normal(i4 which, double& p, double& q, double& x, double& mean, double& sd, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 4)) return;
    if (c.run(which, {{1, Rule::open_unit, p, 2}, {1, Rule::open_unit, q, 3}, {1, Rule::sum, p, 3, q},
                      {4, Rule::positive, sd, 6}, {2, Rule::not_nan, x, 4}, {3, Rule::not_nan, mean, 5}}))
        return;
    if (which == 1) {
        cum_normal((x - mean) / sd, p, q);
    } else {
        const double z = inv_normal(p, q);
        if (which == 2)
            x = sd * z + mean;
        else if (which == 3)
            mean = x - sd * z;
        else
            sd = (x - mean) / z;
    }
    status = 0;
}

void cdf_poisson(i4 which, double& p, double& q, double& s, double& xlam, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 3)) return;
    if (c.run(which, {{1, Rule::unit, p, 2}, {1, Rule::open_unit, q, 3}, {2, Rule::nonneg, s, 4},
                      {3, Rule::nonneg, xlam, 5}, {1, Rule::sum, p, 3, q}}))
        return;
    if (which == 1) {
        cum_poisson(s, xlam, p, q);
        status = 0;
        return;
    }
    solve(which, {{&s, 0.0, inf, 5.0, 0.0, inf}, {&xlam, 0.0, inf, 5.0, 0.0, inf}}, p, q, false,
          [&](double& c1, double& c2) { cum_poisson(s, xlam, c1, c2); },
          [](double cum, double ccum, double fx) { return !std::isnan(fx) && cum <= 1.5 && ccum <= 1.5; }, status,
          bound);
}

void cdf_t(i4 which, double& p, double& q, double& t, double& df, i4& status, double& bound) {
    Checker c{status, bound};
    if (c.which(which, 3)) return;
    if (c.run(which, {{1, Rule::open_unit, p, 2}, {1, Rule::open_unit, q, 3}, {2, Rule::not_nan, t, 4},
                      {3, Rule::positive, df, 5}, {1, Rule::sum, p, 3, q}}))
        return;
    if (which == 1) {
        cum_t(t, df, p, q);
        status = 0;
        return;
    }
    const double start = which == 2 ? t_start_value(p, q, df) : 5.0;
    solve(which, {{&t, -inf, inf, start, -inf, inf}, {&df, zero, 1e10, 5.0, zero, 1e10}}, p, q, false,
          [&](double& c1, double& c2) { cum_t(t, df, c1, c2); }, not_nan, status, bound);
}

}  // namespace kx::cdf
