#!/bin/sh
# Makes the peer fixture of the packed-count tests: a random genotype table (genotypes.txt,
# one line per animal: id then one value 0/1/2/5 per marker, counting allele "A"), the same
# data as a text pedigree-style input of the peer tool, and the peer's frequency counts,
# Hardy-Weinberg genotype counts and missingness.  Run from this directory; needs python3
# and plink1.9.  The outputs are committed; the tests never run the peer.
set -e
python3 - <<'PY'
import random
random.seed(2026)
n, m = 60, 37
with open("genotypes.txt", "w") as g, open("peer.ped", "w") as p, open("peer.map", "w") as mp:
    for k in range(1, m + 1):
        mp.write(f"1 m{k} 0 {k * 1000}\n")
    for a in range(1, n + 1):
        vals = []
        for k in range(m):
            r = random.random()
            vals.append(5 if r < 0.08 else random.choice([0, 1, 1, 2, 2, 2]) if k % 3 else random.choice([0, 0, 1, 2]))
        g.write(f"a{a} " + " ".join(map(str, vals)) + "\n")
        al = {0: "C C", 1: "A C", 2: "A A", 5: "0 0"}
        p.write(f"f{a} a{a} 0 0 1 -9 " + " ".join(al[v] for v in vals) + "\n")
PY
plink1.9 --file peer --freq counts --hardy --missing --allow-no-sex --out peer >/dev/null
rm -f peer.log peer.nosex peer.ped peer.map
