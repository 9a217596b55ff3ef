#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then the fuzz targets of the device messages
# for a bounded number of inputs each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" --test
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build"
cd "$root/build"
ctest --output-on-failure "$@"
"$root/tools/fuzz.sh"
