#!/usr/bin/env bash
# Makes the Fortran-written fixtures of the relationship-matrix readers' tests:
# gf_*.bin with gfortran's default record framing, gf_sub_*.bin with records split into
# subrecords of at most 64 bytes (so the 200-byte body is framed in four pieces).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gfortran -O0 -o "$tmp/w" write_forms.f90
"$tmp/w" gf
gfortran -O0 -fmax-subrecord-length=64 -o "$tmp/ws" write_forms.f90
"$tmp/ws" gf_sub
rm -f gf_sub_stream.bin gf_sub_ijv.bin gf_sub_old.bin
ls -l gf_*.bin
