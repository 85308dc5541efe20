#!/bin/sh
# Seeds for fuzz_par2: the recovery files of the set the target lays out
# (ours, and par2cmdline's when it is installed), written by the target.
# Usage: fuzz/make_par2_seed.sh FUZZ_PAR2_BINARY SEEDS_FOLDER
set -eu
QVT_FUZZ_PAR2_SEEDS=$2 "$1" -runs=0 >/dev/null 2>&1
