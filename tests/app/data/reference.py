#!/usr/bin/env python3
"""Independent reference for the small KALDERIX case in tests/app/data/small.

Plain Python (no third-party packages).  It evaluates the model of small/kalderix.par
with the options of small/options.txt from first principles (normalized Legendre
polynomials with the single-precision scale factor, quadratic forms, weighted trait
groups, reliabilities) and writes the output files the program must produce into
small/expected_<acctype>/.  Run:  python3 reference.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SMALL = os.path.join(HERE, "small")


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def legendre(x, n):
    # P_n by the three-term recurrence (independent of the program's explicit sum),
    # scaled by sqrt((2n+1)/2) formed in single precision.
    p0, p1 = 1.0, x
    if n == 0:
        p = 1.0
    elif n == 1:
        p = x
    else:
        for k in range(1, n):
            p0, p1 = p1, ((2 * k + 1) * x * p1 - k * p0) / (k + 1)
        p = p1
    return f32(math.sqrt(f32((2 * n + 1) * 0.5))) * p


def std(x, lo, hi):
    return 2.0 * (x - lo) / (hi - lo) - 1.0


NT, NINC = 2, 2
R = [[5, 1], [1, 4]]
GA = [[4, 1, 1, 0.5], [1, 3, 0.2, 0.6], [1, 0.2, 2, 0.3], [0.5, 0.6, 0.3, 1]]
GP = [[2, 0.3, 0, 0], [0.3, 1.5, 0, 0], [0, 0, 0.5, 0.1], [0, 0, 0.1, 0.4]]
GS = [[GA[i][j] + GP[i][j] for j in range(4)] for i in range(4)]
TMIN, TMAX = 0.0, 10.0
POINTS = [0.0, 5.0, 10.0]
CUM = (1, 3)
USER = [1.0, 0.5]
GROUPS = [([1, 2], [1.0, -1.0]), ([2, 0], [2.0, 0.0])]
LABELS = ["1_2", "2_0"]
IDS = {1: "COW_A", 2: "COW_B", 3: "COW_C"}
INB = {1: 0.0, 2: 0.0, 3: 0.25}
# solutions of animal a, coefficient k, trait t
SOL = {(1, 1, 1): 1.0, (1, 1, 2): -0.5, (2, 1, 1): 0.25, (2, 1, 2): 0.75, (3, 1, 1): -1.5, (3, 1, 2): 2.0,
       (1, 2, 1): 0.5, (1, 2, 2): 0.25, (2, 2, 1): -0.125, (2, 2, 2): 0.5, (3, 2, 1): 1.0, (3, 2, 2): -1.0}


def scaled(f, M):
    return [[f * v for v in row] for row in M]


PEC = {1: scaled(0.5, GA), 2: scaled(0.8, GA),
       3: [[1.0, 0.1, 0.2, 0.05], [0.1, 0.9, 0.03, 0.15], [0.2, 0.03, 0.7, 0.04], [0.05, 0.15, 0.04, 0.5]]}


def idx(k, t):  # 0-based row of coefficient k, trait t (traits fastest)
    return (k - 1) * NT + (t - 1)


def qf(phi, M, t1, t2):
    return sum(phi[n] * M[idx(n + 1, t1)][idx(m + 1, t2)] * phi[m] for n in range(NINC) for m in range(NINC))


def tables(phi, G, resid=True):
    V = [[qf(phi, G, i, j) for j in (1, 2)] for i in (1, 2)]
    T = [[qf(phi, GS, i, j) + (R[i - 1][j - 1] if resid else 0.0) for j in (1, 2)] for i in (1, 2)]
    return V, T


def wform(X, g, h=None):
    h = g if h is None else h
    (tg, wg), (th, wh) = GROUPS[g], GROUPS[h]
    s = 0.0
    for u in range(2):
        for l in range(2):
            if tg[u] and th[l]:
                s += wg[u] * X[tg[u] - 1][th[l] - 1] * wh[l]
    return s


def acc(pev, F, V, kind):
    r = pev / ((1 + F) * V)
    return {1: 1 - r, 2: math.sqrt(1 - r) if r <= 1 else float("nan"), 3: 1 - math.sqrt(r)}[kind]


def f(v, w, d):
    return "%*.*f" % (w, d, v)


def main():
    tp_phi = [[legendre(std(p, TMIN, TMAX), k) for k in range(NINC)] for p in POINTS]
    cum_phi = [sum(legendre(std(d, TMIN, TMAX), k) for d in range(CUM[0], CUM[1] + 1)) for k in range(NINC)]
    kinds = [("tp", tp_phi, True), ("cum", [cum_phi], False), ("user", [USER], True)]
    files = {"tp": ("solutions_timepoints", "solutions_timepoints_funcebv"),
             "cum": ("solutions_cumulative", "solutions_cumulative_funcebv"),
             "user": ("solutions_user", "solutions_user_funcebv")}
    for acctype in (1, 2, 3):
        out = os.path.join(SMALL, "expected_%d" % acctype)
        os.makedirs(out, exist_ok=True)
        for kind, phis, resid in kinds:
            tv = [tables(phi, GA, resid) for phi in phis]
            lines, glines = [], []
            for a in (1, 2, 3):
                ebv_written = {}
                for t in (1, 2):
                    s = "%10d%10d%10d %s" % (t, 2, a, IDS[a])
                    for p, phi in enumerate(phis):
                        e = sum(phi[k - 1] * SOL[(a, k, t)] for k in (1, 2))
                        ebv_written[(p, t)] = float(f(e, 20, 8))
                        pev = qf(phi, PEC[a], t, t)
                        s += " " + f(e, 20, 8) + " " + f(acc(pev, INB[a], tv[p][0][t - 1][t - 1], acctype), 8, 4)
                    lines.append(s)
                for g in range(2):
                    s = LABELS[g].ljust(32) + " %10d%10d %s" % (2, a, IDS[a])
                    for p, phi in enumerate(phis):
                        tr, w = GROUPS[g]
                        e = sum(w[j] * ebv_written[(p, tr[j])] for j in range(2) if tr[j])
                        P = [[qf(phi, PEC[a], t1, t2) for t2 in (1, 2)] for t1 in (1, 2)]
                        s += " " + f(e, 20, 8) + " " + f(acc(wform(P, g), INB[a], wform(tv[p][0], g), acctype), 8, 4)
                    glines.append(s)
            with open(os.path.join(out, files[kind][0]), "w") as fh:
                fh.write("\n".join(lines) + "\n")
            with open(os.path.join(out, files[kind][1]), "w") as fh:
                fh.write("\n".join(glines) + "\n")
        for e, G, suffix in ((2, GA, "_2_3"), (4, GP, "_4_5")):
            dv, dh, gv, gh = [], [], [], []
            for d in range(0, 11):
                t = std(d, TMIN, TMAX)
                phi = [legendre(t, k) for k in range(NINC)]
                V, T = tables(phi, G, False)
                head = "%4d %12.8f" % (d, t)
                dv.append(head + "".join(" " + f(V[i][j], 20, 8) for i in range(2) for j in range(i, 2)))
                dh.append(head + "".join(" " + f(V[i][i] / (R[i][i] + T[i][i]), 20, 8) for i in range(2)))
                gv.append(head + "".join(" " + f(wform(V, g, h), 20, 8) for g in range(2) for h in range(g, 2)))
                gh.append(head + "".join(" " + f(wform(V, g) / (wform(T, g) + wform(R, g)), 20, 8) for g in range(2)))
            for name, ls in (("daily_variances", dv), ("daily_h2", dh), ("daily_variances_group", gv),
                             ("daily_h2_group", gh)):
                with open(os.path.join(out, name + suffix), "w") as fh:
                    fh.write("\n".join(ls) + "\n")
        # Selected table lines of the log (fixed layouts checked by the tests).
        with open(os.path.join(out, "log_lines"), "w") as fh:
            for p, phi in zip(POINTS, tp_phi):
                fh.write(" Day " + f(p, 8, 2) + " Coefficients" + "".join(f(c, 12, 4) for c in phi) + "\n")
            for p, phi in zip(POINTS, tp_phi):
                V, T = tables(phi, GA)
                fh.write("".join(f(V[i][i] / T[i][i], 12, 4) + " " for i in range(2)) + "\n")
            # "(20(F12.4,1X))" in one write: the blank after the last value is not written.
            fh.write(" ".join(f(c, 12, 4) for c in cum_phi) + "\n")
            V, T = tables(cum_phi, GA, False)
            fh.write("".join(f(V[i][i] / T[i][i], 12, 4) + " " for i in range(2)) + "\n")
            V, T = tables(USER, GA)
            fh.write("".join(f(V[i][i] / T[i][i], 12, 4) + " " for i in range(2)) + "\n")

    # The library module's heritabilities (rr_ebv_functions): the totals carry no
    # residual; the driver adds it, scaled by (cum_to - cum_from) for cumulative values
    # and by (maxtime - mintime) for the user vector.
    with open(os.path.join(SMALL, "expected_module_h2"), "w") as fh:
        for t in (1, 2):
            for p, phi in zip(POINTS, tp_phi):
                V, T = tables(phi, GA, False)
                fh.write("tp %d %g %.12e\n" % (t, p, V[t - 1][t - 1] / (T[t - 1][t - 1] + R[t - 1][t - 1])))
        for name, phi, scale in (("cum", cum_phi, CUM[1] - CUM[0]), ("user", USER, TMAX - TMIN)):
            V, T = tables(phi, GA, False)
            for t in (1, 2):
                pv = R[t - 1][t - 1] * scale + T[t - 1][t - 1]
                fh.write("%s %d %.12e %.12e\n" % (name, t, pv, V[t - 1][t - 1] / pv))
            for g in range(2):
                pv = scale * wform(R, g) + wform(T, g)
                fh.write("%s_group %d %.12e %.12e\n" % (name, g + 1, pv, wform(V, g) / pv))


if __name__ == "__main__":
    main()
