#!/usr/bin/env bash
# The Windows zip runs from an empty folder: packs it with CPack, unpacks it into a new folder
# and runs each program's --version and serial-net-cli adapters under wine with nothing else on
# the search path, neither Qt nor the mingw runtime.
#   windows_zip.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G ZIP -B "$work/pack" >/dev/null)
zip=$work/pack/serial-net-config-$version-windows-x64.zip
unzip -q "$zip" -d "$work/unpacked"
folder=$work/unpacked/serial-net-config-$version-windows-x64
cd "$folder"

unset WINEPATH
# Qt's own variables would not reach the programs anyway; none may point back at the build.
for name in $(compgen -e); do
    [[ $name == QT_* || $name == WINEQT_* ]] && unset "$name"
done
export WINEDEBUG=-all

failed=0
# check NAME EXPECTED COMMAND...: the command's output must match the pattern.
check() {
    local name=$1 expected=$2 out status=0
    shift 2
    out=$(/usr/lib/wine/wine64 "$@" 2>&1 | tr -d '\r') || status=$?
    if [ $status -ne 0 ] || ! grep -Eq "$expected" <<<"$out"; then
        echo "FAIL: $name (status $status): $out"
        failed=1
    else
        echo "ok: $name"
    fi
}
check "serial-net-config --version" "^serial-net-config $version\$" ./serial-net-config.exe --version
check "serial-net-cli --version" "^serial-net-cli $version\$" ./serial-net-cli.exe --version
check "serial-net-device --version" "^serial-net-device $version\$" ./serial-net-device.exe --version
# Every adapter is an IPv4 address, or the placeholder when there is none.
check "serial-net-cli adapters" '^([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+|本机无网卡)$' \
    ./serial-net-cli.exe adapters
for f in Qt6Core.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll libstdc++-6.dll \
    logo/logo_blue.png translations/qtbase_zh_CN.qm licences/LGPL-3 LICENSE.txt README.txt; do
    [ -f "$f" ] || { echo "FAIL: $f missing from the zip"; failed=1; }
done
exit $failed
