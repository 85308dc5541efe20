#!/usr/bin/env bash
# Recovery volumes against par2cmdline: a split that makes 2 recovery
# volumes as it goes against the same split without them and against par2
# creating them afterwards; creating 2 recovery slices for an existing set of
# 100 MiB volumes; repairing 2 missing volumes with them.
#
#   bench/recovery_bench.sh BUILD_DIR [SIZE_MIB]
#
# BUILD_DIR holds cli/qvt. SIZE_MIB (default 1024) is the size of the
# incompressible file whose set of 100 MiB volumes is protected. Both tools
# make the same recovery set (one 100 MiB slice per volume: par2 create
# -s104857600 -c2) from the same files, warm in the page cache, and repair the
# same damaged set with the same recovery files (ours: par2 reads them too).
# Ours flushes its files to the disk before publishing them; par2 does not.
set -euo pipefail
build="${1:?usage: bench/recovery_bench.sh BUILD_DIR [SIZE_MIB]}"
size_mib="${2:-1024}"
qvt="$build/cli/qvt"
[ -x "$qvt" ] || { echo "recovery_bench: build the qvt target in $build first" >&2; exit 2; }
. "$(dirname "$0")/lib.sh"
bench_start recovery par2 /usr/bin/time
runs=2

mib="$size_mib"
echo "== recovery: $size_mib MiB in 100 MiB volumes, 2 recovery slices"
head -c "$((size_mib << 20))" /dev/urandom >"$work/source.bin"
cat "$work/source.bin" >/dev/null # warm the page cache

# split -r 2 reads the source once: its volumes, still in the page cache,
# give the recovery files, and volumes and recovery files are published in
# one step. Against the same split without -r, and against that split plus
# par2 creating the same recovery files from its volumes.
measure "qvt split (no recovery)" - "$qvt" split "$work/source.bin" -s 100M -o "$work/out/source.qvt" -q
split_t="$best_time"
measure "qvt split -r 2 (ours)" - "$qvt" split "$work/source.bin" -s 100M -o "$work/out/source.qvt" -r 2 -q
split_r_t="$best_time" split_r_m="$best_mem"
(cd "$work/out" && par2 verify -q -q source.qvt.par2) || { echo "recovery_bench: par2 rejects the split's recovery files" >&2; exit 1; }
measure "par2 create -s104857600 -c2 (set)" - sh -c '"$1" split "$2" -s 100M -o "$3/source.qvt" -q && cd "$3" && exec par2 create -q -q -s104857600 -c2 peer.par2 source*.qvt' sh "$qvt" "$work/source.bin" "$work/out"
split_par2_t="$best_time"
echo "  ratios: split -r 2 / split $(ratio "$split_r_t" "$split_t"), split -r 2 / (split + par2 create) $(ratio "$split_r_t" "$split_par2_t")"
verdict "recovery" "split -r 2 <= 1.3 x split" "$split_r_t <= 1.3 * $split_t"
verdict "recovery" "split -r 2 <= 0.2 x (split + par2 create)" "$split_r_t <= 0.2 * $split_par2_t"
verdict "recovery" "split -r 2 peak memory < 256 MiB" "$split_r_m < 262144"

mkdir -p "$work/set"
"$qvt" split "$work/source.bin" -s 100M -o "$work/set/source.qvt" -q
rm "$work/source.bin"
volumes=("$work"/set/source*.qvt)
echo "  the set: ${#volumes[@]} volumes"
cat "${volumes[@]}" >/dev/null # warm the page cache

measure "qvt protect -r 2 (ours)" - "$qvt" protect "$work/set/source.qvt" -r 2 -q
create_ours_t="$best_time" create_ours_m="$best_mem"
# par2 names the volumes relative to the folder it runs in.
measure "par2 create -s104857600 -c2" - sh -c 'cd "$1" && rm -f peer*.par2 && exec par2 create -q -q -s104857600 -c2 peer.par2 source*.qvt' sh "$work/set"
create_par2_t="$best_time"
rm -f "$work"/set/peer*.par2
(cd "$work/set" && par2 verify -q -q source.qvt.par2) || { echo "recovery_bench: par2 rejects our recovery files" >&2; exit 1; }
echo "  our recovery files: accepted by par2 verify"

# Two volumes lost before every run, the first and the last numbered one;
# the originals kept aside by hard link.
first="$(basename "${volumes[1]}")" last="$(basename "${volumes[${#volumes[@]} - 1]}")"
mkdir -p "$work/keep"
ln "$work/set/$first" "$work/set/$last" "$work/keep/"
lose() { rm -f "$work/set/$first" "$work/set/$last" "$work"/set/*.qvt.1; }
repair_ours() { lose && "$qvt" repair "$work/set/source.qvt" -q; }
repair_par2() { lose && (cd "$work/set" && par2 repair -q -q source.qvt.par2); }
measure "qvt repair, 2 missing (ours)" - bash -c "$(declare -f lose repair_ours); work='$work' qvt='$qvt' first='$first' last='$last'; repair_ours"
repair_ours_t="$best_time" repair_ours_m="$best_mem"
cmp "$work/keep/$first" "$work/set/$first" && cmp "$work/keep/$last" "$work/set/$last" ||
  { echo "recovery_bench: our repair wrote wrong volumes" >&2; exit 1; }
measure "par2 repair, 2 missing" - bash -c "$(declare -f lose repair_par2); work='$work' first='$first' last='$last'; repair_par2"
repair_par2_t="$best_time"
cmp "$work/keep/$first" "$work/set/$first" && cmp "$work/keep/$last" "$work/set/$last" ||
  { echo "recovery_bench: par2 wrote wrong volumes" >&2; exit 1; }

echo "  ratios: create ours/par2 $(ratio "$create_ours_t" "$create_par2_t"), repair ours/par2 $(ratio "$repair_ours_t" "$repair_par2_t")"
verdict "recovery" "create ours <= 0.2 x par2" "$create_ours_t <= 0.2 * $create_par2_t"
verdict "recovery" "repair ours <= 0.2 x par2" "$repair_ours_t <= 0.2 * $repair_par2_t"
verdict "recovery" "peak memory < 256 MiB" "$create_ours_m < 262144 && $repair_ours_m < 262144"
