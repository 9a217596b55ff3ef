#!/usr/bin/env bash
# Builds the fuzz targets of the device messages with clang in build-fuzz/ and runs each one
# through CTest. Without arguments each target runs a bounded number of inputs, as in CI; any
# arguments are libFuzzer options that replace that bound, e.g. -max_total_time=600.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
"$root/tools/deps.sh" --fuzz
options=(-USNC_FUZZ_OPTIONS)
if [ $# -gt 0 ]; then
    options=("-DSNC_FUZZ_OPTIONS=$(IFS=';' && echo "$*")")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DSNC_FUZZ=ON -DSNC_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure
