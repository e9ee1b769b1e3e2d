#!/usr/bin/python3
"""Genotypes with planted faults for ZETQON's checks, and the flags plink 1.9 gives them.

Writes, in this folder:
  geno.txt, ped.txt, map.txt     the run's inputs (marker file, pedigree, map)
  expected_marker.txt            marker, counted-allele frequency, call rate, HWE p-value
                                 (chi-square with 1 df), |O(HET) - E(HET)|, Mendel errors of
                                 the marker (plink), expected flag code
  expected_animal.txt            animal position, ID, call rate over the effective markers,
                                 expected flag code
  expected_pairs.txt             progeny position, parent position, role, Mendel errors of
                                 the progeny (plink), compared markers
  expected_summary.txt           K (comparisons) and the number of markers flagged 5

Everything counted comes from plink 1.9 (--missing, --freq counts, --hardy, --mendel
--mendel-duos; --nonfounders, so that every animal counts) run on the same genotypes in .ped
form; this script only applies the
thresholds and the order of the checks to plink's counts:
  1. markers: call rate < 0.9, then MAF < 0.05, then monomorphic, then |O-E| het > 0.15
     (each code only on markers still unflagged; thresholds as single-precision values);
  2. animals: call rate over the markers left < 0.9 (plink --missing after --exclude);
  3. markers: Mendel errors / K > 0.1, K the parent-progeny comparisons (one per progeny with
     a genotyped parent left; plink --mendel after --exclude and --remove);
  4. pairs: Mendel errors of the progeny (plink, after also excluding the markers of step 3)
     over the markers compared, divided in single precision, > 0.01.
The compared markers of a pair (called in the progeny and in that parent, in a trio as in a
duo) are counted here from the genotypes.

Run: python3 make_peer_fixtures.py   (needs numpy and plink1.9 on the PATH)
"""
import os
import subprocess
import tempfile

import numpy as np

f32 = np.float32
M = 300
rng = np.random.default_rng(20240601)

sires = ["S%03d" % i for i in range(1, 11)]
dams = ["D%03d" % i for i in range(1, 16)]
ghost = ["X01", "X02"]  # pedigree-only sires, not genotyped
progeny = ["P%04d" % i for i in range(1, 126)]
genotyped = sires + dams + progeny
pedigree = {}  # id -> (sire, dam)
for a in ghost + sires + dams:
    pedigree[a] = ("0", "0")
for k, a in enumerate(progeny):
    s = sires[rng.integers(len(sires))]
    d = dams[rng.integers(len(dams))]
    if k % 25 == 3:
        s = ghost[k % 2]
    if k % 16 == 5:
        d = "0"
    pedigree[a] = (s, d)

p = rng.uniform(0.1, 0.9, M)
p[0:4] = 1.0     # monomorphic
p[4:8] = 0.015   # rare allele
alleles = {}


def founder():
    return (rng.random((2, M)) < p).astype(int)


for a in ghost + sires + dams:
    alleles[a] = founder()
wrong = {"P0003", "P0017", "P0042", "P0088"}
for a in progeny:
    s, d = pedigree[a]
    if a in wrong:
        alleles.setdefault("W" + a, founder())
        s = "W" + a
    h = np.zeros((2, M), dtype=int)
    for r, par in enumerate((s, d)):
        src = alleles[par] if par != "0" else founder()
        pick = rng.integers(0, 2, M)
        h[r] = src[pick, np.arange(M)]
    alleles[a] = h
G = np.array([alleles[a].sum(axis=0) for a in genotyped])  # animals x markers, 0/1/2
n = len(genotyped)
# HWE faults: nearly everybody heterozygous
for j in range(14, 19):
    G[:, j] = np.where(rng.random(n) < 0.9, 1, 2 * rng.integers(0, 2, n))
# Mendelian faults: progeny genotypes unrelated to the parents
for j in range(19, 25):
    for i in range(len(sires) + len(dams), n):
        G[i, j] = rng.binomial(2, 0.5)
# missing values: a few everywhere, many on markers 9-14 and on three animals
miss = rng.random(G.shape) < 0.005
for j in range(8, 14):
    miss[rng.choice(n, 23, replace=False), j] = True
for a in ("P0010", "P0050", "S005"):
    miss[genotyped.index(a), rng.choice(M, 45, replace=False)] = True
G = np.where(miss, 5, G)

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "geno.txt"), "w") as f:
    for a, row in zip(genotyped, G):
        f.write("%10s %s\n" % (a, "".join(str(v) for v in row)))
with open(os.path.join(here, "ped.txt"), "w") as f:
    for a in ghost + sires + dams + progeny:
        f.write("%s %s %s\n" % (a, *pedigree[a]))
with open(os.path.join(here, "map.txt"), "w") as f:
    for j in range(M):
        f.write("%d 1 %d\n" % (j + 1, 1000 * (j + 1)))

# ---- plink
scratch = tempfile.TemporaryDirectory()
work = scratch.name
pos = {a: i for i, a in enumerate(genotyped)}


def par_or_zero(x):
    return x if x in pos else "0"


with open(os.path.join(work, "all.ped"), "w") as f:
    for i, a in enumerate(genotyped):
        s, d = pedigree[a]
        sex = 1 if a in sires else 2 if a in dams else 1 + i % 2
        code = {0: "C C", 1: "A C", 2: "A A", 5: "0 0"}
        f.write("F %s %s %s %d -9 %s\n" % (a, par_or_zero(s), par_or_zero(d), sex,
                                           " ".join(code[v] for v in G[i])))
with open(os.path.join(work, "all.map"), "w") as f:
    for j in range(M):
        f.write("1 m%d 0 %d\n" % (j + 1, 1000 * (j + 1)))


def plink(*args):
    subprocess.run(["plink1.9", "--file", os.path.join(work, "all"), "--allow-no-sex", "--nonfounders", "--silent"]
                   + list(args),
                   check=True, cwd=work)


def table(name):
    with open(os.path.join(work, name)) as f:
        rows = [line.split() for line in f]
    return rows[0], rows[1:]


def write_list(name, items):
    with open(os.path.join(work, name), "w") as f:
        for x in items:
            f.write(x + "\n")


plink("--missing", "--freq", "counts", "--out", "a")
plink("--hardy", "--out", "a")
h, rows = table("a.lmiss")
called_m = np.array([int(r[h.index("N_GENO")]) - int(r[h.index("N_MISS")]) for r in rows])
rate_m = called_m / n
h, rows = table("a.frq.counts")
freq = np.zeros(M)
for j, r in enumerate(rows):
    a1, a2, c1, c2 = r[h.index("A1")], r[h.index("A2")], int(r[h.index("C1")]), int(r[h.index("C2")])
    count_a = c1 if a1 == "A" else c2 if a2 == "A" else 0
    freq[j] = count_a / (c1 + c2) if c1 + c2 > 0 else 0.0
h, rows = table("a.hwe")
het_stat = np.zeros(M)
hwe_p = np.zeros(M)
for r in rows:
    if not r[h.index("TEST")].startswith("ALL"):
        continue
    j = int(r[h.index("SNP")][1:]) - 1
    a2 = r[h.index("A2")]
    x, y, z = (int(v) for v in r[h.index("GENO")].split("/"))  # A1A1 / A1A2 / A2A2
    nAA, nAB, nBB = (z, y, x) if a2 == "A" else (x, y, z)
    nc = nAA + nAB + nBB
    q = freq[j]
    eAA, eAB, eBB = nc * q * q, nc * 2 * q * (1 - q), nc * (1 - q) ** 2
    het_stat[j] = abs(nAB - eAB) / nc if nc else 0.0
    if eAA and eAB and eBB:
        from scipy.stats import chi2
        chi = (nBB - eBB) ** 2 / eBB + (nAB - eAB) ** 2 / eAB + (nAA - eAA) ** 2 / eAA
        hwe_p[j] = chi2.sf(chi, 1)

mflag = np.zeros(M, dtype=int)
for j in range(M):
    if rate_m[j] < f32(0.9):
        mflag[j] = 1
    elif freq[j] < f32(0.05) or 1 - freq[j] < f32(0.05):
        mflag[j] = 2
    elif freq[j] in (0.0, 1.0):
        mflag[j] = 3
    elif het_stat[j] > 0.15:
        mflag[j] = 6
write_list("ex1.txt", ["m%d" % (j + 1) for j in range(M) if mflag[j]])
plink("--exclude", "ex1.txt", "--missing", "--out", "b")
h, rows = table("b.imiss")
rate_a = {r[1]: (int(r[h.index("N_GENO")]) - int(r[h.index("N_MISS")])) / int(r[h.index("N_GENO")]) for r in rows}
aflag = {a: (1 if rate_a[a] < f32(0.9) else 0) for a in genotyped}
removed = [a for a in genotyped if aflag[a]]
write_list("rm.txt", ["F " + a for a in removed])


def linked(a):
    s, d = pedigree[a]
    ok = lambda x: x in pos and not aflag[x]
    return (s if ok(s) else None), (d if ok(d) else None)


K = sum(1 for a in genotyped if not aflag[a] and any(linked(a)))
plink("--exclude", "ex1.txt", "--remove", "rm.txt", "--mendel", "--mendel-duos", "--out", "c")
h, rows = table("c.lmendel")
mendel_m = np.zeros(M, dtype=int)
for r in rows:
    mendel_m[int(r[h.index("SNP")][1:]) - 1] = int(r[h.index("N")])
L = 0
for j in range(M):
    if mflag[j] == 0 and mendel_m[j] / K > f32(0.1):
        mflag[j] = 5
        L += 1
write_list("ex2.txt", ["m%d" % (j + 1) for j in range(M) if mflag[j]])
plink("--exclude", "ex2.txt", "--remove", "rm.txt", "--mendel", "--mendel-duos", "--out", "d")
h, rows = table("d.mendel")
errors = {}
for r in rows:
    errors[r[h.index("KID")]] = errors.get(r[h.index("KID")], 0) + 1
kept = np.array([mflag[j] == 0 for j in range(M)])
pairs = []
for a in genotyped:
    if aflag[a]:
        continue
    s, d = linked(a)
    i = pos[a]
    called = lambda x: (G[pos[x]] != 5) & kept
    for role, par in ((1, s), (2, d)):
        if par is None:
            continue
        b = int(np.sum(called(a) & called(par)))
        c = errors.get(a, 0)
        pairs.append((i + 1, pos[par] + 1, role, c, b))
        ratio = f32(c) / f32(b) if b else f32(0)
        if ratio > f32(0.01):
            aflag[a] = aflag[a] or 2

with open(os.path.join(here, "expected_marker.txt"), "w") as f:
    for j in range(M):
        f.write("%d %.10f %.10f %.6e %.10f %d %d\n" % (j + 1, freq[j], rate_m[j], hwe_p[j], het_stat[j],
                                                       mendel_m[j], mflag[j]))
with open(os.path.join(here, "expected_animal.txt"), "w") as f:
    for i, a in enumerate(genotyped):
        f.write("%d %s %.10f %d\n" % (i + 1, a, rate_a[a], aflag[a]))
with open(os.path.join(here, "expected_pairs.txt"), "w") as f:
    for t in pairs:
        f.write("%d %d %d %d %d\n" % t)
with open(os.path.join(here, "expected_summary.txt"), "w") as f:
    f.write("%d %d\n" % (K, L))
print("K", K, "L", L, "marker flags", np.bincount(mflag), "animal flags",
      np.bincount(list(aflag.values())))
