#!/usr/bin/env bash
# Reading items in the methods other archivers write: bzip2, LZMA and
# Deflate64 items made by 7-Zip from one file, merged by ours and extracted by
# 7-Zip, side by side, on a real mix of binaries and text: a tar of /usr/lib
# and /usr/share cut to SIZE_MIB.
#
#   bench/methods_bench.sh BUILD_DIR [SIZE_MIB]
#
# BUILD_DIR holds cli/qvt. SIZE_MIB (default 256) is the size of the item.
# METHODS (default "BZip2 LZMA Deflate64") are 7-Zip's names of the methods.
# Both tools read the same archive, warm in the page cache, and write into
# the same file system; each one runs three times and its best time counts.
set -euo pipefail
build="${1:?usage: bench/methods_bench.sh BUILD_DIR [SIZE_MIB]}"
size_mib="${2:-256}"
methods="${METHODS:-BZip2 LZMA Deflate64}"
qvt="$build/cli/qvt"
[ -x "$qvt" ] || { echo "methods_bench: build the qvt target in $build first" >&2; exit 2; }
. "$(dirname "$0")/lib.sh"
bench_start methods 7zz tar /usr/bin/time

mib="$size_mib"
tar_source methods
echo "== other methods: a $size_mib MiB tar of /usr/lib and /usr/share, merged by ours and by 7zz x ($(nproc) cores)"

for method in $methods; do
  # 7-Zip's fastest level for LZMA and bzip2 (reading is what is timed);
  # its default for Deflate64.
  level=-mx1
  [ "$method" = Deflate64 ] && level=
  rm -f "$work/$method.zip"
  (cd "$work" && 7zz a -tzip -bd -mm="$method" $level "$method.zip" source.tar >/dev/null)
  echo "  $method: $(stat -c %s "$work/$method.zip") bytes"
  cat "$work/$method.zip" >/dev/null # warm the page cache
  measure "qvt merge $method (ours)" "$work/source.tar" "$qvt" merge "$work/$method.zip" -d "$work/out" -q
  ours_t="$best_time" ours_m="$best_mem"
  measure "7zz x $method" "$work/source.tar" 7zz x -bd -y -o"$work/out" "$work/$method.zip"
  sz_t="$best_time"
  echo "  ratio $method: ours/7zz $(ratio "$ours_t" "$sz_t")"
  verdict "$method" "ours <= 7zz" "$ours_t <= $sz_t"
  verdict "$method" "peak memory < 256 MiB" "$ours_m < 262144"
  rm -f "$work/$method.zip"
done
