#!/usr/bin/env bash
# Remakes the plink2 relationship fixture of the G tests.  Needs /usr/bin/python3 (Debian
# python3-numpy) and plink2.  The outputs are committed; the tests never run plink2.
#   genotypes.txt  "n m", then one animal a line: its m genotypes 0/1/2 (no missing)
#   rel_plink2.txt "n", then the n x n matrix of plink2 --make-rel square bin, one row a
#                  line, 17 significant digits
# plink2 reads the same genotypes from a .bed written here (founders only, so its allele
# frequencies are those of every animal; it wants 50 animals at least); the .bed set and plink2's outputs are removed.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np

work = sys.argv[1]
rng = np.random.default_rng(4141)
n, m = 60, 200
p = rng.uniform(0.05, 0.95, m)
M = rng.binomial(2, p, size=(n, m))
# Every marker polymorphic: plink2 and G both divide by 2p(1-p).
for j in range(m):
    if M[:, j].min() == M[:, j].max():
        M[0, j] = 1
with open("genotypes.txt", "w") as f:
    f.write(f"{n} {m}\n")
    for i in range(n):
        f.write(" ".join(str(v) for v in M[i]) + "\n")
with open(f"{work}/g.fam", "w") as f:
    for i in range(n):
        f.write(f"F{i + 1} A{i + 1} 0 0 0 -9\n")
with open(f"{work}/g.bim", "w") as f:
    for j in range(m):
        f.write(f"1 m{j + 1} 0 {j + 1} A C\n")
# SNP-major .bed: 00 two copies of the first allele (A), 10 one, 11 none; four animals a byte,
# the first in the low bits.
code = {2: 0b00, 1: 0b10, 0: 0b11}
out = bytearray(b"\x6c\x1b\x01")
for j in range(m):
    for b0 in range(0, n, 4):
        byte = 0
        for k, i in enumerate(range(b0, min(b0 + 4, n))):
            byte |= code[int(M[i, j])] << (2 * k)
        out.append(byte)
with open(f"{work}/g.bed", "wb") as f:
    f.write(out)
PY
plink2 --bfile "$work/g" --make-rel square bin --threads 1 --out "$work/rel" >/dev/null
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np

work = sys.argv[1]
n = int(open("genotypes.txt").readline().split()[0])
R = np.fromfile(f"{work}/rel.rel.bin", dtype="<f8").reshape(n, n)
with open("rel_plink2.txt", "w") as f:
    f.write(f"{n}\n")
    for row in R:
        f.write(" ".join(f"{v:.17g}" for v in row) + "\n")
PY
