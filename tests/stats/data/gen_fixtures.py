#!/usr/bin/python3
"""Reference tables for the distribution tests, computed with scipy.

Run from this folder (needs scipy only when regenerating):  /usr/bin/python3 gen_fixtures.py
Each output file holds one case per line: the arguments, then the reference values,
separated by blanks and printed with repr (17 significant digits).
"""
import numpy as np
from scipy import special as sp, stats as st


def write(name, rows, header):
    with open(name, "w") as f:
        f.write("# " + header + "\n")
        for r in rows:
            f.write(" ".join(repr(float(v)) for v in r) + "\n")


# Special functions: x, value
write("dist_special_lgamma.txt",
      [(a, sp.gammaln(a)) for a in [1e-300, 1e-20, 1e-8, 0.001, 0.1, 0.3, 0.5, 0.7, 0.8, 0.95, 1.0, 1.05, 1.3,
                                     1.5, 1.9, 2.0, 2.1, 2.25, 2.5, 3.7, 5.5, 9.99, 10.0, 17.3, 150.0, 1e4, 1e10]],
      "a lgamma(a)")
def lg1p_ref(a):
    # ln Gamma(1+a) near a = 0 and a = 1 needs more than double precision: scipy's
    # gammaln(1+a) rounds 1+a first.  These few values come from mpmath (40 digits).
    import mpmath as mp
    mp.mp.dps = 40
    return float(mp.loggamma(1 + mp.mpf(a)))


def grm1_ref(a):
    import mpmath as mp
    mp.mp.dps = 40
    return float(1 / mp.gamma(1 + mp.mpf(a)) - 1)


write("dist_special_lgamma1p.txt",
      [(a, lg1p_ref(a)) for a in [-0.6, -0.5, -0.2, -0.01, -1e-5, 1e-12, 1e-5, 0.01, 0.2, 0.5, 0.6, 0.61, 0.9, 0.999,
                                  1.0, 1.001, 1.25, 1.5, 1.6]],
      "a lgamma(1+a)")
write("dist_special_grm1.txt",
      [(a, grm1_ref(a)) for a in [-0.5, -0.2, -1e-6, 2 ** -20, 1e-3, 0.3, 0.999, 1.0001, 1.2, 1.5]],
      "a 1/Gamma(1+a)-1")
write("dist_special_digamma.txt",
      [(x, sp.digamma(x)) for x in [-3.7, -2.5, -0.5, -1e-10, 1e-10, 0.1, 0.5, 1.0, 1.4616321449683622, 2.0, 3.0, 3.5,
                                    9.5, 10.0, 100.0, 1e8]],
      "x digamma(x)")
write("dist_special_gamma.txt",
      [(x, sp.gamma(x)) for x in [-14.5, -2.5, -0.5, 0.1, 0.5, 1.0, 1.5, 2.0, 4.5, 10.0, 14.9, 15.0, 30.5, 100.0, 171.5]],
      "x gamma(x)")
write("dist_special_erf.txt",
      [(x, sp.erf(x), sp.erfc(x), sp.erfcx(x)) for x in [-5.0, -2.0, -0.6, -0.3, -1e-9, 0.0, 1e-9, 0.3, 0.5, 0.6, 1.0, 2.5,
                                                          4.0, 4.5, 5.5, 6.0, 10.0, 25.0, 26.5, 27.0, 100.0, 1e5]],
      "x erf erfc erfcx")
write("dist_special_betaln.txt",
      [(a, b, sp.betaln(a, b)) for a, b in [(0.5, 0.5), (1, 1), (0.3, 2.5), (0.3, 9.0), (1.5, 1.7), (1.5, 4.0),
                                            (1.5, 12.0), (3, 5), (3, 2000), (5.5, 7.5), (5.5, 30), (8, 8), (20, 300),
                                            (1e-5, 3.0)]],
      "a b lnB(a,b)")

# Incomplete gamma ratio: a x P Q
gam = []
for a in [1e-3, 0.1, 0.5, 0.9, 1.0, 1.7, 2.5, 7.0, 19.5, 20.0, 35.0, 100.0, 1000.0, 1e5]:
    for f in [0.01, 0.3, 0.9, 0.99, 1.0, 1.01, 1.2, 2.0, 5.0]:
        x = a * f
        if a >= 100:
            x = a + (f - 1.0) * 6.0 * np.sqrt(a)  # the body around the mean
            if x <= 0:
                continue
        gam.append((a, x, sp.gammainc(a, x), sp.gammaincc(a, x)))
for a, x in [(0.5, 0.1), (0.5, 3.0), (2.5, 3.0), (1.0, 30.0), (3.0, 40.0), (0.3, 1.05), (0.3, 1.15), (12.0, 1.0)]:
    gam.append((a, x, sp.gammainc(a, x), sp.gammaincc(a, x)))
write("dist_gammainc.txt", gam, "a x P(a,x) Q(a,x)")

# Incomplete beta ratio: a b x I_x(a,b) I_(1-x)(b,a); x = k/64 so that 1-x is exact.
bet = []
for a, b in [(0.5, 0.5), (1e-10, 0.7), (0.7, 1e-10), (0.2, 0.9), (0.9, 0.2), (0.05, 0.3), (0.6, 3.0), (3.0, 0.6), (0.3, 25.0),
             (2.0, 3.0), (5.5, 7.5), (15.0, 0.5), (30.0, 2.5), (50.0, 50.0), (45.0, 80.0), (200.0, 300.0),
             (1000.0, 1200.0), (2.5, 60.0), (0.999, 1.001)]:
    for k in [1, 8, 16, 24, 32, 40, 48, 56, 63]:
        x = k / 64.0
        bet.append((a, b, x, sp.betainc(a, b, x), sp.betainc(b, a, 1.0 - x)))
write("dist_betainc.txt", bet, "a b x I_x(a,b) I_(1-x)(b,a)")

# Distributions, direct values: parameters..., p, q
write("dist_chisq.txt",
      [(x, df, st.chi2.cdf(x, df), st.chi2.sf(x, df)) for df in [0.5, 1, 2, 3, 7.5, 30, 200]
       for x in [0.01 * df, 0.5 * df, df, 1.5 * df, 3 * df, df + 10 * np.sqrt(2 * df)]] +
      [(2 * np.log(20.0), 2.0, 0.95, 0.05), (3.841458820694124, 1.0, st.chi2.cdf(3.841458820694124, 1), st.chi2.sf(3.841458820694124, 1))],
      "x df p q")
write("dist_normal.txt",
      [(x, m, s, st.norm.cdf(x, m, s), st.norm.sf(x, m, s)) for (m, s) in [(0, 1), (10, 2), (-3, 0.5)]
       for x in [m + s * z for z in [-37.0, -20.0, -8.0, -5.0, -2.0, -0.66, -0.1, 0.0, 0.3, 0.7, 1.5, 3.0, 5.7, 8.0]]],
      "x mean sd p q")
write("dist_t.txt",
      [(t, df, st.t.cdf(t, df), st.t.sf(t, df)) for df in [0.7, 1, 2, 5, 30, 1000] for t in [-50, -3, -1, -0.2, 0.2, 1, 2.5, 8]],
      "t df p q")
write("dist_f.txt",
      [(f, a, b, st.f.cdf(f, a, b), st.f.sf(f, a, b)) for a, b in [(1, 1), (2, 5), (5, 2), (10, 30), (0.7, 3.3), (60, 80)]
       for f in [0.05, 0.5, 1.0, 2.0, 6.0, 30.0]],
      "f dfn dfd p q")
write("dist_beta.txt",
      [(k / 64.0, 1 - k / 64.0, a, b, st.beta.cdf(k / 64.0, a, b), sp.betainc(b, a, 1 - k / 64.0)) for a, b in [(0.5, 2), (2, 3), (8, 1.5), (40, 60)]
       for k in [2, 17, 30, 45, 60]],
      "x y a b p q")
write("dist_binom.txt",
      [(s, n, pr, st.binom.cdf(s, n, pr), st.binom.sf(s, n, pr)) for n, pr in [(10, 0.3), (40, 0.5), (200, 0.05), (1000, 0.7)]
       for s in [0, int(n * pr * 0.5), int(n * pr), int(n * pr * 1.3), n - 1]],
      "s xn pr p q")
write("dist_negbin.txt",
      [(s, n, pr, st.nbinom.cdf(s, n, pr), st.nbinom.sf(s, n, pr)) for n, pr in [(1, 0.3), (5, 0.5), (20, 0.8), (3.5, 0.2)]
       for s in [0, 1, 4, 10, 40]],
      "s xn pr p q")
write("dist_poisson.txt",
      [(s, lam, sp.gammaincc(s + 1, lam), sp.gammainc(s + 1, lam)) for lam in [0.1, 1.0, 4.5, 30.0, 500.0]
       for s in [0, 1, 3, 10, 25, 480, 520]],
      "s xlam p q")
write("dist_gamma.txt",
      [(x, a, sc, sp.gammainc(a, x * sc), sp.gammaincc(a, x * sc)) for a, sc in [(0.3, 1.0), (1.0, 2.0), (2.5, 0.5), (40.0, 4.0)]
       for x in [0.01, 0.5, 2.0, 8.0, 20.0]],
      "x shape scale p q")
write("dist_chisq_nc.txt",
      [(x, df, nc, st.ncx2.cdf(x, df, nc), st.ncx2.sf(x, df, nc)) for df, nc in [(1, 0.5), (3, 2), (5, 10), (10, 50), (2.5, 120)]
       for x in [0.5 * (df + nc), df + nc, 1.5 * (df + nc), 2.5 * (df + nc)]],
      "x df pnonc p q")
write("dist_f_nc.txt",
      [(f, a, b, nc, st.ncf.cdf(f, a, b, nc), st.ncf.sf(f, a, b, nc)) for a, b, nc in [(3, 10, 2), (5, 20, 10), (2, 8, 1), (10, 30, 30)]
       for f in [0.5, 1.0, 2.0, 4.0]],
      "f dfn dfd pnonc p q")
