#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine: the emulator CTest and the build's
# generators use (see mingw-w64.cmake). The Qt and mingw runtime DLLs are found through
# WINEPATH; the program's own folder comes first, as on Windows.
#
# Wine passes no host variable that starts with QT_ on: each is handed over as WINEQT_..., which
# wine turns back into QT_...
set -euo pipefail
qt=${SNC_QT_MINGW:-/opt/qt6-mingw}
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$qt/bin;$runtime;/usr/x86_64-w64-mingw32/lib"
export WINEPREFIX=${WINEPREFIX:-$HOME/.local/share/serial-net-config/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# QTest logs through the debugger channel unless told otherwise when its output is no console;
# the offscreen platform takes its fonts from a folder (the CJK font Debian installs).
export QT_FORCE_STDERR_LOGGING=${QT_FORCE_STDERR_LOGGING:-1}
export QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-Z:/usr/share/fonts/truetype/wqy}
for name in $(compgen -e); do
    [[ $name == QT_* ]] && export "WINE$name=${!name}"
done
exec /usr/lib/wine/wine64 "$@"
