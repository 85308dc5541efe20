#!/usr/bin/env bash
# Installs the Debian packages a job needs (when run as root) and says which
# are missing otherwise:
#   setup.sh runtime   build and run the programs (make run, make install)
#   setup.sh test      runtime, and the tests with their peer tools (make test)
#   setup.sh fuzz      runtime, and libFuzzer (make fuzz)
#   setup.sh bench     runtime, and the peers the benchmarks time (make bench)
#   setup.sh           all of them
set -euo pipefail
runtime=(g++ cmake make pkg-config zlib1g-dev libisal-dev libgf-complete-dev libssl-dev libbz2-dev liblzma-dev libzstd-dev qt6-base-dev)
test=(libgtest-dev libgmock-dev zip unzip 7zip libarchive-tools python3 locales xvfb xauth par2 mtools)
fuzz=(clang libclang-rt-14-dev zip python3)
bench=(zip unzip 7zip python3 par2)
case "${1:-all}" in
  runtime) packages=("${runtime[@]}") ;;
  test) packages=("${runtime[@]}" "${test[@]}") ;;
  fuzz) packages=("${runtime[@]}" "${fuzz[@]}") ;;
  bench) packages=("${runtime[@]}" "${bench[@]}") ;;
  all) packages=("${runtime[@]}" "${test[@]}" "${fuzz[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 [runtime|test|fuzz|bench]" >&2; exit 2 ;;
esac
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run 'sudo make setup' (or install them with apt-get)" >&2
  exit 1
fi
