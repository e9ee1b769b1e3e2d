#!/usr/bin/python3
"""A small gene-content model solved densely with numpy, as the reference of ZETQON's sparse one.

Pedigree (entry: sire dam), entries 1 and 2 founders, 7 a full-sib mating (inbred):
    1: 0 0   2: 0 0   3: 1 2   4: 1 2   5: 1 0   6: 0 2   7: 3 4   8: 3 4   9: 7 5  10: 8 6
Genotyped animals, in genotype order, with their entries: 3 4 5 6 7 8 9 10.  No genotype is
missing; the gene contents of 6 markers come from a seeded generator.

For every heritability h (lambda = (1-h)/h) and marker, with y the gene contents, X = 1,
Z the incidence of the genotyped animals, A the numerator relationships (tabular method) and
H = I + Z A Z' / lambda:
    mu  = (X'H^-1 X)^-1 X'H^-1 y                 (generalised least squares)
    ve  = y'P y / (N - 1), P = H^-1 - H^-1 X (X'H^-1 X)^-1 X'H^-1
    va  = ve / lambda
    logL = -0.5 (log|V| + log|X'V^-1 X| + y'V^-1-projected y), V = ve H, at that ve
logL includes log|A| and no 2 pi terms; both are the same at every heritability, so the
differences of logL between heritabilities are what a test compares.

Writes reference.txt: the pedigree and genotypes, then one line per (h, marker):
    h marker mu ve va logL
Run: /usr/bin/python3 make_h2gc_reference.py
"""
import numpy as np

ped = {1: (0, 0), 2: (0, 0), 3: (1, 2), 4: (1, 2), 5: (1, 0), 6: (0, 2), 7: (3, 4), 8: (3, 4), 9: (7, 5),
       10: (8, 6)}
n = len(ped)
genotyped = [3, 4, 5, 6, 7, 8, 9, 10]
M = 6
rng = np.random.default_rng(4711)
Y = rng.integers(0, 3, size=(M, len(genotyped)))

# Numerator relationships by the tabular method (parents before progeny).
A = np.zeros((n + 1, n + 1))
for i in range(1, n + 1):
    s, d = ped[i]
    for j in range(1, i):
        A[i, j] = A[j, i] = 0.5 * ((A[j, s] if s else 0) + (A[j, d] if d else 0))
    A[i, i] = 1 + (0.5 * A[s, d] if s and d else 0)
A = A[1:, 1:]

N = len(genotyped)
X = np.ones((N, 1))
Z = np.zeros((N, n))
for r, e in enumerate(genotyped):
    Z[r, e - 1] = 1

with open("reference.txt", "w") as f:
    f.write("pedigree %d\n" % n)
    for i in range(1, n + 1):
        f.write("%d %d %d\n" % (i, ped[i][0], ped[i][1]))
    f.write("genotyped %d %s\n" % (N, " ".join(str(e) for e in genotyped)))
    f.write("markers %d\n" % M)
    for m in range(M):
        f.write(" ".join(str(v) for v in Y[m]) + "\n")
    for h in (0.5, 0.97, 0.98):
        lam = (1 - h) / h
        H = np.eye(N) + Z @ A @ Z.T / lam
        Hi = np.linalg.inv(H)
        XHX = X.T @ Hi @ X
        P = Hi - Hi @ X @ np.linalg.inv(XHX) @ X.T @ Hi
        for m in range(M):
            y = Y[m].astype(float)
            mu = (np.linalg.solve(XHX, X.T @ Hi @ y))[0]
            ve = y @ P @ y / (N - 1)
            va = ve / lam
            V = ve * H
            Vi = np.linalg.inv(V)
            logl = -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(X.T @ Vi @ X)[1] + y @ (P / ve) @ y)
            f.write("%.17g %d %.17g %.17g %.17g %.17g\n" % (h, m + 1, mu, ve, va, logl))
