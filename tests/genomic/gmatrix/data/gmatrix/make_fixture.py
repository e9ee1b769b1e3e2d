#!/usr/bin/env python3
"""Reference G of a small genotype set for every method (1-4) and scale (1-4).

Writes g_reference.txt: "n m", the genotypes (one animal a line, 5 = missing), the
centring frequencies, the scale frequencies, then for each method and scale a line
"G <method> <scale>" and the n*n elements of G column by column.
G is formed here element by element from the raw genotypes, not from the centred matrix.
Run: /usr/bin/python3 make_fixture.py  (Debian python3-numpy)."""
import numpy as np

rng = np.random.default_rng(41)
n, m = 7, 60
p_true = rng.uniform(0.05, 0.95, m)
M = rng.binomial(2, p_true, size=(n, m)).astype(float)
M[rng.random((n, m)) < 0.08] = 5.0  # missing
M[:, 3] = 0.0                         # a fixed marker: frequency 0
called = M != 5.0
pc = np.array([M[called[:, j], j].mean() / 2 for j in range(m)])  # centring: observed
ps = np.clip(pc + rng.uniform(-0.03, 0.03, m), 0.0, 1.0)          # scale frequencies differ
ps[3] = 0.0


def two_pq(p):
    v = 2 * p * (1 - p)
    return np.where(v == 0.0, 1e-5, v)


def gianola(p):
    mm = len(p)
    mean = p.sum() / mm
    a = (p * (1 - p)).sum()
    var = ((p - mean) ** 2).sum() / (mm - 1)
    t = mean * (1 - mean) / var - 1
    al, be = t * mean, t * (1 - mean)
    p0, q0 = al / (al + be), be / (al + be)
    H = a / mm
    return mm * ((p0 - q0) ** 2 + (2 + al + be) * 2 * H / (al + be))


def product(method):
    G = np.zeros((n, n))
    for i in range(n):
        for k in range(n):
            s = 0.0
            for j in range(m):
                if called[i, j] and called[k, j]:
                    t = (M[i, j] - 2 * pc[j]) * (M[k, j] - 2 * pc[j])
                    s += t if method == 1 else t / two_pq(pc[j])
            G[i, k] = s
    return G


out = [f"{n} {m}"]
for i in range(n):
    out.append(" ".join(str(int(v)) for v in M[i]))
out.append(" ".join(repr(float(v)) for v in pc))
out.append(" ".join(repr(float(v)) for v in ps))
for method in (1, 2, 3, 4):
    if method == 1:
        k = np.array([sum(2 * ps[j] * (1 - ps[j]) for j in range(m) if called[i, j]) for i in range(n)])
    else:
        k = called.sum(axis=1).astype(float)
    for scale in (1, 2, 3, 4):
        G = product(method)
        if scale == 1:
            G = G / np.sqrt(np.outer(k, k))
        elif scale == 2:
            G = G / (np.trace(G) / n)
        elif scale == 3:
            G = G / gianola(ps)
        if method == 3:
            for i in range(n):
                w = 1.0 / np.sqrt(two_pq(pc))
                s = 0.0
                for j in range(m):
                    z = (M[i, j] - 2 * pc[j]) * w[j] if called[i, j] else 0.0
                    if z != 0.0:
                        x = z + 2 * pc[j]
                        s += (x * x - (1 + 2 * pc[j]) * x + 2 * pc[j] ** 2) / w[j]
                G[i, i] = 1 + s / k[i]
        out.append(f"G {method} {scale}")
        out.append(" ".join(repr(float(v)) for v in G.flatten(order="F")))
open("g_reference.txt", "w").write("\n".join(out) + "\n")
