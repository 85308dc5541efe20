#!/bin/sh
# A seed for fuzz_par2: par2cmdline's recovery files for the set the target
# lays out (x_001.bin of 1000 "a", x.bin of 300 "b"), in one PAR file.
# Usage: fuzz/make_par2_seed.sh SEEDS_FOLDER
set -eu
seeds=$1
command -v par2 >/dev/null 2>&1 || exit 0
tmp=$(mktemp -d)
head -c 1000 /dev/zero | tr '\0' a > "$tmp/x_001.bin"
head -c 300 /dev/zero | tr '\0' b > "$tmp/x.bin"
(cd "$tmp" && par2 create -q -q -s1000 -c1 x.par2 x_001.bin x.bin >/dev/null)
cat "$tmp"/x.par2 "$tmp"/x.vol*.par2 > "$seeds/par2-seed.par2"
rm -rf "$tmp"
