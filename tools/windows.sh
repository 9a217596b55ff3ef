#!/usr/bin/env bash
# The Windows edition, cross-built on Debian 12 and tested under wine: installs what it needs,
# unpacks the cross-built Qt, configures build-win/ with cmake/mingw-w64.cmake, builds, runs the
# test suite under wine and makes the zip (and the installer) in build-win/.
#
#   ./tools/windows.sh            all of it (what the test command runs)
#   ./tools/windows.sh --build    configure and build only
#
# Other arguments are passed to ctest (e.g. -R test_form). SNC_QT_MINGW_TARBALL names the Qt
# tarball (default: shared/qt6-mingw/ beside the checkout), SNC_QT_MINGW where it is unpacked
# (default /opt/qt6-mingw). As root it runs in a network namespace of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-win
qt=${SNC_QT_MINGW:-/opt/qt6-mingw}
tarball=${SNC_QT_MINGW_TARBALL:-$root/../shared/qt6-mingw/qt6-mingw-6.4.2.tar.xz}
export SNC_QT_MINGW=$qt
# A prefix of this build's own: its server must not be one that another checkout's tests, or
# another network namespace, started.
export WINEPREFIX=${WINEPREFIX:-$build/wine}

only_build=0
ctest_args=()
for arg in "$@"; do
    case "$arg" in
    --build) only_build=1 ;;
    *) ctest_args+=("$arg") ;;
    esac
done

"$root/tools/deps.sh" --windows

# As root the rest runs in a network namespace of its own, with loopback and one adapter (a veth
# pair): wine binds the tool's port on every address, which would collide with other suites on
# the machine.
if [ "$(id -u)" = 0 ] && [ "${SNC_WINDOWS_NETNS:-}" != 1 ]; then
    exec env SNC_WINDOWS_NETNS=1 unshare --net bash -c 'ip link set lo up &&
        ip link add snc-win type veth peer name snc-win-peer &&
        ip addr add 198.18.70.1/24 dev snc-win && ip link set snc-win-peer up &&
        ip link set snc-win up && exec "$0" "$@"' "$0" "$@"
fi

# timed NAME COMMAND...: runs the command and says how long it took.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== windows $name: $((SECONDS - start)) s"
}

unpack_qt() {
    if [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
        [ -f "$tarball" ] || { echo "windows.sh: no Qt for Windows at $tarball" >&2; exit 1; }
        mkdir -p "$(dirname "$qt")"
        tar -C "$(dirname "$qt")" -xJf "$tarball"
    fi
    # Qt's Chinese texts for the standard buttons come from Debian (they are the same files on
    # every platform), for the tests run in the build tree.
    mkdir -p "$qt/translations"
    cp -u /usr/share/qt6/translations/qtbase_zh_CN.qm "$qt/translations/"
}

# The header-only JSON library, staged where the cross build looks for Windows packages.
stage_json() {
    local sysroot=$build/sysroot
    mkdir -p "$sysroot/include" "$sysroot/share/cmake"
    cp -ru /usr/include/nlohmann "$sysroot/include/"
    cp -ru /usr/share/cmake/nlohmann_json "$sysroot/share/cmake/"
}

configure_and_build() {
    # -O2: GCC 12's -O3 warns wrongly about std::string copies (-Wrestrict) in mingw's headers.
    cmake -S "$root" -B "$build" -G Ninja -DSNC_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DSNC_WINDOWS_ROOTS="$qt;$build/sysroot" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
    cmake --build "$build"
    # The end-to-end test's Linux side (tests/windows_e2e.sh), where the Linux build tree is.
    if [ -f "$root/build/build.ninja" ]; then
        cmake --build "$root/build" --target serial-net-cli serial-net-device
    fi
}

# Wine's own service processes are started once here with their output going nowhere: started
# by the first test instead, they would hold its output pipe open and CTest would wait for them.
# The server stays while the tests run and is stopped after them.
start_wine() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= /usr/lib/wine/wineserver -p </dev/null \
        >/dev/null 2>&1
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= /usr/lib/wine/wine64 wineboot -u </dev/null \
        >/dev/null 2>&1
}

stop_wine() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}

run_tests() {
    start_wine
    trap stop_wine EXIT
    local status=0
    (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 \
        ${ctest_args[@]+"${ctest_args[@]}"}) || status=$?
    stop_wine
    trap - EXIT
    return $status
}

package() {
    (cd "$build" && cpack >/dev/null)
    ls -l "$build"/serial-net-config-*-windows-x64.*
}

start=$SECONDS
timed unpack unpack_qt
stage_json
timed build configure_and_build
if [ "$only_build" = 1 ]; then
    echo "== windows: $((SECONDS - start)) s in all"
    exit 0
fi
status=0
timed tests run_tests || status=$?
timed package package
echo "== windows: $((SECONDS - start)) s in all"
exit $status
