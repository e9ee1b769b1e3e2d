#!/usr/bin/env python3
"""Genotypes with planted faults, and the peer's quality-control reports on them.

Writes, in this directory:
  geno.ped, geno.map      PLINK text input (one family "F1", IIDs 1..N = pedigree codes,
                          parents in the PAT/MAT columns, sires sex 1, dams sex 2)
  geno.bed/.bim/.fam      the same as PLINK binary input (made by plink1.9 --make-bed)
  p_freq.frq.counts       plink1.9 --freq counts --nonfounders
  p_miss.lmiss, .imiss    plink1.9 --missing
  p_hwe.hwe               plink1.9 --hardy --nonfounders
  p_mendel.mendel ...     plink1.9 --mendel --mendel-duos
  planted.txt             what was planted (wrong parents, error markers, HWE markers)

The data: N animals in three generations from random founders, M markers on three
chromosomes, allele frequencies between 0.05 and 0.95 with a few monomorphic and rare
markers; 2 % of genotypes missing at random, some markers and animals with many missing
calls; a few progeny whose recorded sire or dam is not their parent; a few markers with
genotyping errors; a few markers with too many or too few heterozygotes.

Run from anywhere:  python3 make_qc_fixtures.py   (needs plink1.9 on the PATH)
"""
import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20261217
N_FOUNDERS = 60
N_PROGENY = 160
M = 420
CHROMOSOMES = 3


def main():
    rng = random.Random(SEED)
    n = N_FOUNDERS + N_PROGENY
    sex = {}
    sire = {}
    dam = {}
    for a in range(1, N_FOUNDERS + 1):
        sex[a] = 1 if a <= N_FOUNDERS // 2 else 2
        sire[a] = dam[a] = 0
    # Progeny in two generations: parents from the animals before them.
    males = [a for a in sex if sex[a] == 1]
    females = [a for a in sex if sex[a] == 2]
    for a in range(N_FOUNDERS + 1, n + 1):
        sire[a] = rng.choice(males)
        dam[a] = rng.choice(females)
        sex[a] = 1 if rng.random() < 0.5 else 2
        if a == N_FOUNDERS + N_PROGENY // 2:
            males = [b for b in sex if sex[b] == 1]
            females = [b for b in sex if sex[b] == 2]
    # Some progeny with one parent unknown (duos).
    for a in rng.sample(range(N_FOUNDERS + 1, n + 1), 12):
        if rng.random() < 0.5:
            sire[a] = 0
        else:
            dam[a] = 0

    freq = [rng.uniform(0.05, 0.95) for _ in range(M)]
    mono = rng.sample(range(M), 6)
    for j in mono[:3]:
        freq[j] = 0.0
    for j in mono[3:]:
        freq[j] = 1.0
    for j in rng.sample([j for j in range(M) if j not in mono], 8):
        freq[j] = 0.02

    # Haplotypes: two alleles per marker, 1 = the counted allele.
    hap = {}
    for a in range(1, N_FOUNDERS + 1):
        hap[a] = [[1 if rng.random() < freq[j] else 0 for j in range(M)] for _ in range(2)]
    # True parents: the recorded ones, except for the planted wrong ones.
    true_sire = dict(sire)
    true_dam = dict(dam)
    wrong = rng.sample([a for a in range(N_FOUNDERS + 1, n + 1) if sire[a] and dam[a]], 10)
    for k, a in enumerate(wrong):
        pool = [b for b in range(1, a) if sex[b] == (1 if k % 3 else 2)]
        if k % 3:
            true_sire[a] = rng.choice([b for b in pool if b != sire[a]])
        else:
            true_dam[a] = rng.choice([b for b in pool if b != dam[a]])

    def gamete(p):
        if p == 0:
            return [1 if rng.random() < freq[j] else 0 for j in range(M)]
        h = hap[p]
        return [h[rng.randrange(2)][j] for j in range(M)]

    for a in range(N_FOUNDERS + 1, n + 1):
        hap[a] = [gamete(true_sire[a]), gamete(true_dam[a])]
    geno = {a: [hap[a][0][j] + hap[a][1][j] for j in range(M)] for a in range(1, n + 1)}

    # Markers with genotyping errors: homozygotes turned into the other homozygote.
    error_markers = rng.sample([j for j in range(M) if j not in mono], 6)
    for j in error_markers:
        for a in rng.sample(range(1, n + 1), 30):
            if geno[a][j] != 1:
                geno[a][j] = 2 - geno[a][j]
    # Markers out of Hardy-Weinberg equilibrium: all heterozygotes, or none.
    hwe_markers = rng.sample([j for j in range(M) if j not in mono and j not in error_markers], 6)
    for k, j in enumerate(hwe_markers):
        for a in range(1, n + 1):
            if k % 2 == 0:
                geno[a][j] = 1 if rng.random() < 0.9 else geno[a][j]
            elif geno[a][j] == 1:
                geno[a][j] = 0 if rng.random() < 0.5 else 2
    # Missing calls: 2 % at random, 30 % on a few markers, 25 % on a few animals.
    missing = {a: [rng.random() < 0.02 for _ in range(M)] for a in range(1, n + 1)}
    for j in rng.sample(range(M), 7):
        for a in range(1, n + 1):
            if rng.random() < 0.3:
                missing[a][j] = True
    for a in rng.sample(range(1, n + 1), 5):
        for j in range(M):
            if rng.random() < 0.25:
                missing[a][j] = True

    with open(os.path.join(HERE, "geno.map"), "w") as f:
        per = M // CHROMOSOMES
        for j in range(M):
            c = min(j // per + 1, CHROMOSOMES)
            f.write("%d snp%d 0 %d\n" % (c, j + 1, 10000 * (j + 1)))
    with open(os.path.join(HERE, "geno.ped"), "w") as f:
        for a in range(1, n + 1):
            words = ["F1", str(a), str(sire[a]), str(dam[a]), str(sex[a]), "-9"]
            for j in range(M):
                if missing[a][j]:
                    words += ["0", "0"]
                else:
                    g = geno[a][j]
                    words += [["A", "A"], ["A", "C"], ["C", "C"]][g]
            f.write(" ".join(words) + "\n")
    with open(os.path.join(HERE, "planted.txt"), "w") as f:
        f.write("wrong_parent %s\n" % " ".join(map(str, sorted(wrong))))
        f.write("error_markers %s\n" % " ".join(str(j + 1) for j in sorted(error_markers)))
        f.write("hwe_markers %s\n" % " ".join(str(j + 1) for j in sorted(hwe_markers)))

    def plink(*args):
        subprocess.run(["plink1.9", "--allow-no-sex", "--silent"] + list(args), cwd=HERE, check=True)

    plink("--file", "geno", "--make-bed", "--out", "geno")
    plink("--bfile", "geno", "--freq", "counts", "--nonfounders", "--out", "p_freq")
    plink("--bfile", "geno", "--missing", "--out", "p_miss")
    plink("--bfile", "geno", "--hardy", "--nonfounders", "--out", "p_hwe")
    plink("--bfile", "geno", "--mendel", "--mendel-duos", "--out", "p_mendel")
    for stem in ("geno", "p_freq", "p_miss", "p_hwe", "p_mendel"):
        for ext in (".log", ".nosex", ".hh"):
            path = os.path.join(HERE, stem + ext)
            if os.path.exists(path):
                os.remove(path)
    os.remove(os.path.join(HERE, "geno.ped"))
    os.remove(os.path.join(HERE, "geno.map"))


if __name__ == "__main__":
    main()
