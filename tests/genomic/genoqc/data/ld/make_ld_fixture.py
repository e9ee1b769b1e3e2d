#!/usr/bin/python3
# The LD fixture: genotypes of 40 animals x 10 markers (codes 0, 1, 2, 5 = missing; some
# markers copies of others with noise), a map on two chromosomes, and r^2 of every pair of
# markers computed by numpy over the animals called at both (np.corrcoef).
#   /usr/bin/python3 make_ld_fixture.py   (writes genotypes.txt, map.txt, r2_numpy.txt)
import numpy as np

rng = np.random.default_rng(20261217)
n, m = 40, 10
p = rng.uniform(0.2, 0.8, m)
g = rng.binomial(2, p, size=(n, m)).astype(int)
for j, src in ((3, 1), (6, 5), (8, 1), (9, 6)):
    noise = rng.random(n) < 0.15
    g[:, j] = np.where(noise, rng.integers(0, 3, n), g[:, src])
miss = rng.random((n, m)) < 0.08
g[miss] = 5
chrom = np.array([1, 1, 2, 1, 2, 1, 1, 2, 1, 2])
pos = rng.integers(1000, 90000, m)
np.savetxt("genotypes.txt", g, fmt="%d")
with open("map.txt", "w") as f:
    for j in range(m):
        f.write(f"{j + 1} {chrom[j]} {pos[j]}\n")
with open("r2_numpy.txt", "w") as f:
    for u in range(m):
        for v in range(m):
            if u == v:
                continue
            both = (g[:, u] != 5) & (g[:, v] != 5)
            r = np.corrcoef(g[both, u], g[both, v])[0, 1]
            f.write(f"{u + 1} {v + 1} {r * r:.15f}\n")
