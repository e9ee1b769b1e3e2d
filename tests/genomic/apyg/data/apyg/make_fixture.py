#!/usr/bin/env python3
"""Reference blocks of the APY G of a small genotype set, formed element by element.

Animals are listed core first (APY order): nc core animals, then the non-core ones; the
last non-core animal has no called genotype and marker 3 is fixed (frequency 0).
Writes apyg_reference.txt:
  "n nc m", the genotypes (one animal a line, 5 = missing), the marker weights,
  the counted frequencies, then for each case ("m1", "m1w", "m3") a line
  "<case> sum2pq k" and Gpp (nc*nc, column by column), Gpy (nc*(n-nc), column by column),
  gyy (n-nc), and last "apyinv" with the inverse of the APY G of case m1 (n*n, APY order,
  column by column): [Gpp Gpy; Gpy' Gyp inv(Gpp) Gpy + diag(gyy - diag(Gyp inv(Gpp) Gpy))].
Method 1: G(i,k) = sum_j (x_ij - 2p_j)(x_kj - 2p_j) [w_j] / sqrt(k_i k_k) over the markers
called for both, k_i = sum of 2p(1-p) over the markers called for i (at least 1e-8).
Method 3: off-diagonal sum_j (x_ij - 2p_j)(x_kj - 2p_j) / d_j / sqrt(n_i n_k), d_j = 2p(1-p)
(1e-5 in single precision where 0), n_i the called count; diagonal
1 + (1/n_i) sum over called j with z != 0 of (x'^2 - (1 + 2p)x' + 2p^2) sqrt(d_j),
z = (x - 2p)/sqrt(d_j), x' = z + 2p.
Run: /usr/bin/python3 make_fixture.py  (Debian python3-numpy)."""
import numpy as np

rng = np.random.default_rng(43)
n, nc, m = 10, 4, 40
p_true = rng.uniform(0.05, 0.95, m)
M = rng.binomial(2, p_true, size=(n, m)).astype(float)
M[rng.random((n, m)) < 0.08] = 5.0
M[:, 2] = 0.0          # marker 3 fixed
M[n - 1, :] = 5.0      # an animal without a called genotype
called = M != 5.0
cnt = called.sum(axis=0)
p = np.array([M[called[:, j], j].sum() / (2.0 * np.float32(cnt[j])) if cnt[j] else 0.0 for j in range(m)])
w = rng.uniform(0.2, 3.0, m)
sum2pq = float((2 * p * (1 - p)).sum())
d = 2 * p * (1 - p)
d = np.where(d == 0.0, float(np.float32(1e-5)), d)


def centred(i, j):
    return M[i, j] - 2 * p[j] if called[i, j] else 0.0


def method1(weights):
    k = np.maximum([sum(2 * p[j] * (1 - p[j]) for j in range(m) if called[i, j]) for i in range(n)], 1e-8)
    G = np.zeros((n, n))
    for i in range(n):
        for l in range(n):
            s = sum(centred(i, j) * centred(l, j) * weights[j] for j in range(m))
            G[i, l] = s / np.sqrt(k[i] * k[l])
    return G, float(np.mean(k))


def method3():
    k = np.maximum(called.sum(axis=1).astype(float), 1e-8)
    G = np.zeros((n, n))
    for i in range(n):
        for l in range(n):
            G[i, l] = sum(centred(i, j) * centred(l, j) / d[j] for j in range(m)) / np.sqrt(k[i] * k[l])
    for i in range(n):
        s = 0.0
        for j in range(m):
            z = centred(i, j) / np.sqrt(d[j])
            if z == 0.0:
                continue
            x = z + 2 * p[j]
            s += (x * x - (1 + 2 * p[j]) * x + 2 * p[j] ** 2) * np.sqrt(d[j])
        G[i, i] = 1.0 + s / k[i]
    return G, sum2pq


def blocks(G):
    return G[:nc, :nc], G[:nc, nc:], np.diag(G[nc:, nc:]).copy()


def fmt(v):
    return " ".join(repr(float(x)) for x in np.ravel(v, order="F"))


with open("apyg_reference.txt", "w") as f:
    f.write(f"{n} {nc} {m}\n")
    for i in range(n):
        f.write(" ".join(str(int(v)) for v in M[i]) + "\n")
    f.write(fmt(w) + "\n")
    f.write(fmt(p) + "\n")
    cases = [("m1", *method1(np.ones(m))), ("m1w", *method1(w)), ("m3", *method3())]
    for name, G, k in cases:
        Gpp, Gpy, gyy = blocks(G)
        f.write(f"{name} {sum2pq!r} {k!r}\n")
        f.write(fmt(Gpp) + "\n" + fmt(Gpy) + "\n" + fmt(gyy) + "\n")
    G = cases[0][1]
    Gpp, Gpy, gyy = blocks(G)
    # the animal without genotypes has gyy 0: give it 1 so that the APY G is invertible
    gyy = gyy.copy()
    gyy[-1] = 1.0
    Q = Gpy.T @ np.linalg.solve(Gpp, Gpy)
    A = np.block([[Gpp, Gpy], [Gpy.T, Q + np.diag(gyy - np.diag(Q))]])
    f.write("apyinv\n" + fmt(np.linalg.inv(A)) + "\n")
