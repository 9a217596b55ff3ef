#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the tool, when any is missing.
set -euo pipefail
# qt6-translations-l10n: Qt's own Chinese texts, such as "确定" on the message boxes' buttons.
packages=(cmake ninja-build g++ qt6-base-dev nlohmann-json3-dev fonts-wqy-microhei
    qt6-translations-l10n)
case "${1:-}" in
--package)
    # dpkg-shlibdeps (and the file command it needs) for the package's library dependencies.
    packages+=(dpkg-dev file)
    ;;
--test)
    # Network namespaces, the validators of the desktop entry, metainfo and man pages, the
    # package test and lintian on the package, and the fuzz targets (below).
    packages+=(iproute2 desktop-file-utils appstream groff-base dpkg-dev file lintian clang
        libclang-rt-14-dev)
    ;;
--fuzz)
    # tools/fuzz.sh: clang with its sanitizer and libFuzzer runtimes.
    packages+=(clang libclang-rt-14-dev)
    ;;
--windows)
    # tools/windows.sh: the mingw-w64 cross compiler (posix threads), Qt's host tools for moc
    # and rcc, wine to run the tests, zip and NSIS for the distributables.
    packages+=(g++-mingw-w64-x86-64-posix qt6-base-dev-tools wine64 zip nsis)
    ;;
--screenshot)
    # tools/screenshot.sh: a virtual X server, key presses, and a window grabber.
    packages+=(iproute2 util-linux xvfb xdotool imagemagick)
    ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
