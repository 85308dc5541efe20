#!/usr/bin/env bash
# Runs the benchmarks of the build folder given as $1 (configure with
# -DCMAKE_BUILD_TYPE=Release and build the qvt and bench_crc targets first).
# Add further benchmarks below, one block each.
set -euo pipefail
build="${1:?usage: bench/run.sh BUILD_DIR}"

echo "== CRC-32 and cipher throughput"
"$build/bench/bench_crc"

echo "== stored merge against 7-Zip, cat and dd"
"$(dirname "$0")/merge_bench.sh" "$build"

echo "== stored split against 7-Zip and split"
"$(dirname "$0")/split_bench.sh" "$build"

echo "== deflate, merge and test of a deflated set against zip and 7-Zip"
"$(dirname "$0")/deflate_bench.sh" "$build"

echo "== recovery volumes against par2cmdline"
"$(dirname "$0")/recovery_bench.sh" "$build"

echo "== AES-256 split and merge against 7-Zip"
"$(dirname "$0")/aes_bench.sh" "$build"

echo "== bzip2, LZMA and Deflate64 items against 7-Zip"
"$(dirname "$0")/methods_bench.sh" "$build"
