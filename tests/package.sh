#!/usr/bin/env bash
# Builds the Debian package into DEB-DIR (emptied first; the lintian test reads it there), unpacks
# it into a temporary root (dpkg -x) and checks what a user gets: the package's fields, exactly the
# installed files, the metainfo against the installed tree, one version everywhere, and the
# programs running from there.
#
# Usage: package.sh BUILD-DIR VERSION APP-ID DEB-DIR
set -uo pipefail
build=$1 version=$2 id=$3 debdir=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog appstreamcli timeout; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (./tools/deps.sh --test)"; exit 1; }
done

rm -rf "$debdir"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$debdir" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
debs=("$debdir"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: not one .deb: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = serial-net-config ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 qt6-qpa-plugins \
    fonts-wqy-microhei qt6-translations-l10n; do
    grep -Eq "(^|[ ,|])$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done

root=$tmp/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
expected="usr/bin/serial-net-cli
usr/bin/serial-net-config
usr/bin/serial-net-device
usr/share/applications/$id.desktop
usr/share/doc/serial-net-config/changelog.gz
usr/share/doc/serial-net-config/copyright
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/64x64/apps/$id.png
usr/share/man/man1/serial-net-cli.1.gz
usr/share/man/man1/serial-net-config.1.gz
usr/share/man/man1/serial-net-device.1.gz
usr/share/metainfo/$id.metainfo.xml
usr/share/serial-net-config/logo/logo_blue.png"
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$(LC_ALL=C sort <<<"$expected")" ] ||
    fail "installed files differ:$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual"))"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "desktop entry's icon"

# Launchable desktop entry and metainfo must agree as installed.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

# One version everywhere: CMake's project(VERSION), the programs, the package, the AppStream
# release and the changelog's latest entry (kept by hand in packaging/changelog).
for program in serial-net-config serial-net-cli serial-net-device; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --version)
    [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
release=$(grep -o '<release version="[^"]*"' "$root/usr/share/metainfo/$id.metainfo.xml" | head -1)
[ "$release" = "<release version=\"$version\"" ] || fail "AppStream's latest release: $release"
changelog=$(zcat "$root/usr/share/doc/serial-net-config/changelog.gz" |
    dpkg-parsechangelog -l - -S Version)
[ "$changelog" = "$version" ] || fail "changelog's latest entry: '$changelog'"

# The installed tool, started from elsewhere, finds its header image. It keeps running until
# stopped, which is how a healthy start looks here.
out=$(cd "$tmp" && QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/serial-net-config" 2>&1)
status=$?
[ $status -eq 124 ] || fail "installed tool ended with status $status: $out"
! grep -q "logo not found" <<<"$out" || fail "installed tool did not find its logo"

[ $failures -eq 0 ] && echo "package ok: $(basename "$deb")"
exit $((failures > 0))
