#!/bin/sh
# The peer's reading of the PLINK export of the export tests' small case.
#   toPlink_raw.ped/.map  the export of that case with parent lines (checked by hand; the
#                         test checks that the export writes exactly these files)
#   alleles.txt           allele "2" counted at every marker
#   plink_raw.raw         plink1.9 --recode A: per animal the count of allele 2 of each
#                         marker, NA when missing; it must equal the genotypes of the case
# Run from anywhere:  sh make_export_fixture.sh   (needs plink1.9 on the PATH)
set -e
cd "$(dirname "$0")"
printf '2 2\n1 2\n3 2\n4 2\n' > alleles.txt
plink1.9 --file toPlink_raw --recode A --recode-allele alleles.txt --allow-no-sex --silent --out plink_raw
rm -f plink_raw.log plink_raw.nosex
