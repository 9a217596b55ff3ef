#!/usr/bin/env bash
# Builds the Debian package build/serial-net-config_VERSION_ARCH.deb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" --package
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target serial-net-config serial-net-cli serial-net-device snc_man_pages
cd "$root/build"
cpack -G DEB
