#!/usr/bin/env bash
# Runs lintian on the Debian package that the package test left in DEB-DIR and fails on any error
# or warning. Skipped (status 77) where lintian is not installed; ./tools/deps.sh --test installs it.
#
# Usage: lintian.sh DEB-DIR
set -uo pipefail
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: skipped"
    exit 77
fi
debs=("$1"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: not one .deb in $1: ${debs[*]}"
    exit 1
fi
lintian --fail-on error,warning "${debs[0]}"
