#!/usr/bin/env bash
# Runs a checker and fails on any complaint: a failing exit status, or a warning or error in its
# output (notes, hints and infos pass; with --silent any output fails). A missing checker fails as
# well, naming its package.
#
# Usage: check_quiet.sh [--silent] DEBIAN-PACKAGE COMMAND [ARGUMENT]...
set -uo pipefail
silent=0
if [ "$1" = --silent ]; then
    silent=1
    shift
fi
package=$1
shift
if ! command -v "$1" >/dev/null; then
    echo "$1 is missing: install the Debian package $package (./tools/deps.sh --test does)"
    exit 1
fi
output=$("$@" 2>&1)
status=$?
[ -n "$output" ] && printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit 1
[ "$silent" -eq 1 ] && [ -n "$output" ] && exit 1
if grep -Eiq '(^|: )(warning|error)|^ *[EW]: ' <<<"$output"; then
    exit 1
fi
