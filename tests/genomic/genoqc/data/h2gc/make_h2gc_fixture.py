#!/usr/bin/python3
"""Reference of the heritability-of-gene-content test, computed with numpy.

Writes h2gc_reference.txt:
  line 1            n m
  next n lines      A22 (tabular relationships of a small pedigree), 17 digits
  next n lines      the genotypes of the n animals (m markers, 5 = missing)
  next m lines      marker, logL at h2 0.97, 0.98, 0.99, 2 (logL(0.97) - logL(0.98)), h2 at the vertex

Model per marker: y = 1 mu + a + e, var(a) = A22 sa2, var(e) = I se2, lambda = (1 - h2) / h2
(h2 as single-precision values).  C = [[n, 1'], [1, I + lambda A22^-1]], s = C^-1 r with
r = (sum y, y), se2 = y'(y - mu - a) / (n - 1), sa2 = se2 / lambda,
logL = -0.5 (ln|C| - 1 - ln se2 + n ln sa2 + n).  A missing genotype is the mean of the
called ones.  The vertex is that of the parabola through the three points (np.polyfit),
limited to [0, 1].

Run from anywhere:  /usr/bin/python3 make_h2gc_fixture.py
"""
import os
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def tabular_a(sire, dam):
    n = len(sire)
    a = np.zeros((n, n))
    for i in range(n):
        s, d = sire[i] - 1, dam[i] - 1
        for j in range(i):
            v = 0.0
            if s >= 0:
                v += 0.5 * a[j, s]
            if d >= 0:
                v += 0.5 * a[j, d]
            a[i, j] = a[j, i] = v
        a[i, i] = 1.0 + (0.5 * a[s, d] if s >= 0 and d >= 0 else 0.0)
    return a


def main():
    # Founders 1, 2, 3; 4 and 5 full sibs; 6 = 4 x 3; 7 = 5 x 6; 8 = 4 x 5 (inbred); 9 = 7 x 8.
    sire = [0, 0, 0, 1, 1, 4, 5, 4, 7]
    dam = [0, 0, 0, 2, 2, 3, 6, 5, 8]
    a22 = tabular_a(sire, dam)
    n = a22.shape[0]
    rng = np.random.default_rng(20261217)
    m = 12
    geno = rng.integers(0, 3, size=(n, m)).astype(float)
    geno[rng.random((n, m)) < 0.1] = 5.0
    geno[:, 0] = [0, 2, 5, 1, 1, 1, 0, 2, 1]  # a missing value among 0, 1, 2
    geno[:, 1] = [0, 2, 1, 1, 1, 2, 0, 1, 2]  # follows the pedigree closely
    h = np.array([0.97, 0.98, 0.99], dtype=np.float32).astype(np.float64)
    lam = (1.0 - h) / h
    ai = np.linalg.inv(a22)
    logl = np.zeros((m, 3))
    for k in range(3):
        c = np.zeros((n + 1, n + 1))
        c[0, 0] = n
        c[0, 1:] = 1.0
        c[1:, 0] = 1.0
        c[1:, 1:] = lam[k] * ai + np.eye(n)
        sign, logdet = np.linalg.slogdet(c)
        assert sign > 0
        for j in range(m):
            y = geno[:, j].copy()
            called = y != 5.0
            y[~called] = y[called].mean() if called.any() else 0.0
            r = np.concatenate(([y.sum()], y))
            s = np.linalg.solve(c, r)
            se2 = y @ (y - s[0] - s[1:]) / (n - 1)
            sa2 = se2 / lam[k]
            logl[j, k] = -0.5 * (logdet - 1.0 - np.log(se2) + n * np.log(sa2) + n)
    with open(os.path.join(HERE, "h2gc_reference.txt"), "w") as f:
        f.write(f"{n} {m}\n")
        for i in range(n):
            f.write(" ".join(repr(float(v)) for v in a22[i]) + "\n")
        for i in range(n):
            f.write(" ".join(str(int(v)) for v in geno[i]) + "\n")
        for j in range(m):
            b = np.polyfit(h, logl[j], 2)
            vertex = min(max(-b[1] / (2.0 * b[0]), 0.0), 1.0)
            lr = 2.0 * (logl[j, 0] - logl[j, 1])
            f.write(f"{j + 1} {logl[j, 0]!r} {logl[j, 1]!r} {logl[j, 2]!r} {lr!r} {vertex!r}\n")


if __name__ == "__main__":
    main()
