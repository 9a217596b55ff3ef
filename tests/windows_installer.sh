#!/usr/bin/env bash
# The Windows installer under wine: packs it with CPack, installs silently (/S) into a folder of
# its own, checks the programs, the Start-menu entries and the uninstaller's registration, runs
# the installed serial-net-cli, then uninstalls silently and checks that all of it is gone.
#   windows_installer.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
# The uninstaller goes on in a copy of itself after it returns: the test waits for every program
# of its wine server to end, so the server must be one of its own.
export WINEPREFIX=$build/wine-isolated WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine=/usr/lib/wine/wine64
cleanup() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
"$wine" wineboot -u </dev/null >/dev/null 2>&1

(cd "$build" && cpack -G NSIS64 -B "$work/pack" >/dev/null)
installer=$work/pack/serial-net-config-$version-windows-x64.exe
folder='C:\snc-installer-test'
unixFolder=$WINEPREFIX/drive_c/snc-installer-test
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/serial-net-config"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\serial-net-config'

failed=0
expect() {
    if eval "$2"; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        failed=1
    fi
}

# /D must come last, unquoted.
"$wine" "$installer" /S "/D=$folder" </dev/null >/dev/null 2>&1
/usr/lib/wine/wineserver -w
for f in serial-net-config.exe serial-net-cli.exe serial-net-device.exe Uninstall.exe \
    Qt6Core.dll platforms/qwindows.dll logo/logo_blue.png LICENSE.txt; do
    expect "installed $f" "[ -f '$unixFolder/$f' ]"
done
expect "Start-menu entry" "[ -f '$menu/Serial-to-Network Device Configuration.lnk' ]"
expect "Start-menu uninstaller" "[ -f '$menu/Uninstall.lnk' ]"
expect "uninstaller registered" \
    "'$wine' reg query '$key' /v UninstallString 2>/dev/null | tr -d '\r' | grep -qF '$folder'"
out=$("$wine" "$folder\\serial-net-cli.exe" --version 2>&1 | tr -d '\r') || true
expect "installed serial-net-cli runs" "[ '$out' = 'serial-net-cli $version' ]"

"$wine" "$folder\\Uninstall.exe" /S </dev/null >/dev/null 2>&1
/usr/lib/wine/wineserver -w
expect "uninstalled: folder gone" "[ ! -e '$unixFolder' ]"
expect "uninstalled: Start-menu entries gone" "[ ! -e '$menu' ]"
expect "uninstalled: registration gone" "! '$wine' reg query '$key' >/dev/null 2>&1"
exit $failed
