#!/usr/bin/env bash
# Deflating a set and reading it back, side by side with Info-ZIP zip and
# 7-Zip, on a real mix of binaries and text: a tar of /usr/lib and
# /usr/share cut to SIZE_MIB.
#
#   bench/deflate_bench.sh BUILD_DIR [SIZE_MIB]
#
# BUILD_DIR holds cli/qvt. SIZE_MIB (default 256) is the size of the tar.
# LEVELS (default "1 2 6 9"; "1 2 3 4 5 6 7 8 9" for all) are the levels
# split into 100 MiB volumes by ours and by `zip -N -s 100m`. The level-6
# set is then merged and tested by ours and by `7zz x` / `7zz t`. Every tool
# reads the same file, warm in the page cache, and writes into the same file
# system; each one runs three times and its best time counts.
set -euo pipefail
build="${1:?usage: bench/deflate_bench.sh BUILD_DIR [SIZE_MIB]}"
size_mib="${2:-256}"
levels="${LEVELS:-1 2 6 9}"
qvt="$build/cli/qvt"
[ -x "$qvt" ] || { echo "deflate_bench: build the qvt target in $build first" >&2; exit 2; }
. "$(dirname "$0")/lib.sh"
bench_start deflate 7zz zip unzip tar /usr/bin/time

mib="$size_mib"
# Binaries, libraries, text and compressed files as a system holds them.
tar_source deflate
echo "== deflate: $size_mib MiB tar of /usr/lib and /usr/share into 100 MiB volumes ($(nproc) cores)"
cat "$work/source.tar" >/dev/null # warm the page cache

set_size() { du -cb "$@" | tail -1 | cut -f1; }
for level in $levels; do
  measure "qvt split -l $level (ours)" - "$qvt" split "$work/source.tar" -s 100M -l "$level" -o "$work/out/source.qvt" -q
  ours_t="$best_time" ours_m="$best_mem"
  ours_size="$(set_size "$work"/out/source*.qvt)"
  if [ "$level" = 6 ]; then
    rm -rf "$work/set6" && mv "$work/out" "$work/set6"
  fi
  measure "zip -$level -s 100m" - sh -c 'cd "$1" && zip -q -'"$level"' -s 100m -j source.zip "$2"' sh "$work/out" "$work/source.tar"
  zip_t="$best_time"
  zip_size="$(set_size "$work"/out/source.z*)"
  echo "  level $level: ours $ours_size bytes, zip $zip_size bytes;" \
    "time ours/zip $(ratio "$ours_t" "$zip_t"), size ours/zip $(awk -v a="$ours_size" -v b="$zip_size" 'BEGIN { printf "%.4f", a / b }')"
  if [ "$level" = 1 ]; then
    verdict "level 1" "time <= 0.25 x zip -1" "$ours_t <= 0.25 * $zip_t"
    verdict "level 1" "size <= 1.01 x zip -1" "$ours_size <= 1.01 * $zip_size"
  else
    verdict "level $level" "time <= 0.55 x zip -$level" "$ours_t <= 0.55 * $zip_t"
    verdict "level $level" "size <= 1.005 x zip -$level" "$ours_size <= 1.005 * $zip_size"
  fi
  verdict "level $level" "peak memory < 64 MiB" "$ours_m < 65536"
done

if [ -d "$work/set6" ]; then
  echo "== merge and test of the level-6 set"
  link_7zip_names "$work/set6" "$work/7z" >/dev/null
  cat "$work"/set6/* >/dev/null # warm the page cache
  measure "qvt merge (ours)" "$work/source.tar" "$qvt" merge "$work/set6/source.qvt" -d "$work/out" -q
  ours_t="$best_time" ours_m="$best_mem"
  measure "7zz x" "$work/source.tar" 7zz x -bd -y -o"$work/out" "$work/7z/source.zip"
  sz_t="$best_time"
  echo "  ratio: merge ours/7zz $(ratio "$ours_t" "$sz_t")"
  verdict "merge" "time <= 0.4 x 7zz x" "$ours_t <= 0.4 * $sz_t"
  verdict "merge" "peak memory < 64 MiB" "$ours_m < 65536"
  measure "qvt test (ours)" - "$qvt" test "$work/set6/source.qvt"
  ours_t="$best_time"
  measure "7zz t" - 7zz t -bd "$work/7z/source.zip"
  sz_t="$best_time"
  echo "  ratio: test ours/7zz $(ratio "$ours_t" "$sz_t")"
  verdict "test" "time <= 0.4 x 7zz t" "$ours_t <= 0.4 * $sz_t"
fi
