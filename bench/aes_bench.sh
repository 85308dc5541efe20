#!/usr/bin/env bash
# AES-256 splitting and merging of stored volumes, side by side with 7-Zip.
#
#   bench/aes_bench.sh BUILD_DIR [SIZE_MIB]
#
# BUILD_DIR holds cli/qvt. SIZE_MIB (default 1024) is the size of the
# incompressible file, cut into 100 MiB volumes with AES-256 (WinZip AE-x):
# ours with `qvt split -p`, 7-Zip with `7zz a -tzip -mx0 -mem=AES256 -v100m`.
# Both merges read the same set, ours (7-Zip under its own names for a split
# ZIP), and must give the file back. Every tool reads the same file, warm in
# the page cache, and writes into the same file system; each one runs three
# times and its best time counts. The cost is the HMAC-SHA1 over every byte,
# which cannot be spread over cores; ours runs it on a core of its own, beside
# the reading, the AES and the writing, which 7-Zip does one after the other.
set -euo pipefail
build="${1:?usage: bench/aes_bench.sh BUILD_DIR [SIZE_MIB]}"
size_mib="${2:-1024}"
qvt="$build/cli/qvt"
[ -x "$qvt" ] || { echo "aes_bench: build the qvt target in $build first" >&2; exit 2; }
. "$(dirname "$0")/lib.sh"
bench_start aes 7zz /usr/bin/time

mib="$size_mib"
password="bench-password"
echo "== AES-256: $size_mib MiB, incompressible, 100 MiB stored volumes"
head -c "$((size_mib << 20))" /dev/urandom >"$work/source.bin"
cat "$work/source.bin" >/dev/null # warm the page cache

measure "qvt split -s 100M -p (ours)" - "$qvt" split "$work/source.bin" -s 100M -p "$password" -o "$work/out/source.qvt" -q
split_ours="$best_time"
# The set of the last run is what both merges read.
mkdir -p "$work/set"
mv "$work/out"/source*.qvt "$work/set/"
"$qvt" list "$work/set/source.qvt" | grep -q " AES-256 " || { echo "aes_bench: our set is not AES-256" >&2; exit 1; }
n="$(link_7zip_names "$work/set" "$work/set7")"
7zz t -p"$password" "$work/set7/source.zip" >/dev/null || { echo "aes_bench: 7-Zip rejects our set" >&2; exit 1; }
echo "  our set: $n volumes, accepted by 7zz t"

measure "7zz a -tzip -mx0 -mem=AES256 -v100m" - \
  7zz a -bd -tzip -mx0 -mem=AES256 -p"$password" -v100m "$work/out/source.zip" "$work/source.bin"
split_7z="$best_time"

measure "qvt merge -p (ours)" "$work/source.bin" "$qvt" merge "$work/set/source.qvt" -d "$work/out" -p "$password" -q
merge_ours="$best_time"
measure "7zz x (our set)" "$work/source.bin" 7zz x -bd -y -p"$password" -o"$work/out" "$work/set7/source.zip"
merge_7z="$best_time"

echo "  ratios: split ours/7zz $(ratio "$split_ours" "$split_7z"), merge ours/7zz $(ratio "$merge_ours" "$merge_7z")"
verdict "AES split" "ours <= 0.5 x 7zz" "$split_ours <= 0.5 * $split_7z"
verdict "AES merge" "ours <= 0.5 x 7zz" "$merge_ours <= 0.5 * $merge_7z"
