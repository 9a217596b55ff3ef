#!/usr/bin/env bash
# Builds everything and runs the whole test suite; then builds the whole tree in a plain Release
# build (build-release), the build type users and distributions pick; then runs the suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), and the threaded suites under
# ThreadSanitizer (build-tsan); then the fuzz targets of the device messages for a bounded number
# of inputs each (build-fuzz); last the Windows edition, cross-built and tested under wine
# (build-win, see tools/windows.sh). Every build treats warnings as errors (SNC_WERROR). A failing
# test ends the script with failure at the end of its run.
#
#   ./tools/test.sh            all six runs (what CI does)
#   ./tools/test.sh --quick    the normal suite only (also SNC_QUICK=1)
#   ./tools/test.sh --release  the Release build only
#   ./tools/test.sh --asan     the ASan + UBSan run only
#   ./tools/test.sh --tsan     the TSan run only
#   ./tools/test.sh --fuzz     the fuzz smoke only
#   ./tools/test.sh --windows  the Windows build and its tests under wine only
#
# Other arguments are passed to the ctest runs of the suite and the sanitizer builds (e.g.
# -R test_devicelist).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
supp=$root/tests/sanitizers

runs=()
ctest_args=()
for arg in "$@"; do
    case "$arg" in
    --quick) runs+=(normal) ;;
    --release) runs+=(release) ;;
    --asan) runs+=(asan) ;;
    --tsan) runs+=(tsan) ;;
    --fuzz) runs+=(fuzz) ;;
    --windows) runs+=(windows) ;;
    *) ctest_args+=("$arg") ;;
    esac
done
if [ ${#runs[@]} -eq 0 ]; then
    if [ "${SNC_QUICK:-0}" = 1 ]; then
        runs=(normal)
    else
        runs=(normal release asan tsan fuzz windows)
    fi
fi

"$root/tools/deps.sh" --test

# The threaded suites: the endpoint on loopback and between namespaces, the device list fed over
# loopback, and the window against virtual devices.
tsan_tests=(test_udpsearch test_udpsearch_ns test_devicelist test_e2e)

# configure DIR ARGS...: a Ninja build tree under the source tree, warnings as errors.
configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja -DSNC_WERROR=ON "$@" >/dev/null
}

# timed NAME COMMAND...: runs the command and says how long it took.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

normal() {
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$root/build"
    (cd "$root/build" && ctest --output-on-failure ${ctest_args[@]+"${ctest_args[@]}"})
}

# GCC warns about more at -O3 than at the normal run's -O2 (RelWithDebInfo). The build is the
# check; of the suite, which the normal run has passed, only the command lines run here.
release() {
    configure build-release -DCMAKE_BUILD_TYPE=Release
    cmake --build "$root/build-release"
    (cd "$root/build-release" && ctest --output-on-failure -R '^test_cli$')
}

# Unoptimised builds: the sanitizers see every access, and they compile fastest.
asan() {
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DSNC_SANITIZE=address,undefined
    cmake --build "$root/build-asan"
    # LeakSanitizer checks every test process, and the virtual devices they start, at exit. Under
    # the offscreen platform it reports nothing of Qt's, so there is nothing to suppress.
    (cd "$root/build-asan" &&
        ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ctest --output-on-failure ${ctest_args[@]+"${ctest_args[@]}"})
}

tsan() {
    configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DSNC_SANITIZE=thread
    cmake --build "$root/build-tsan" --target "${tsan_tests[@]}"
    # QProcess forks while other threads run: without die_after_fork=0 TSan ends the child.
    # tsan.supp covers the threads that Qt starts for itself; see the file.
    local only
    only="^($(IFS='|' && echo "${tsan_tests[*]}"))\$"
    (cd "$root/build-tsan" &&
        TSAN_OPTIONS="die_after_fork=0 suppressions=$supp/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
            ctest --output-on-failure -R "$only" ${ctest_args[@]+"${ctest_args[@]}"})
}

fuzz() {
    "$root/tools/fuzz.sh"
}

# The Windows part needs the cross-built Qt (tools/windows.sh says where it looks). Without it the
# run says so loudly and goes on, unless SNC_REQUIRE_WINDOWS=1.
windows() {
    local tarball=${SNC_QT_MINGW_TARBALL:-$root/../shared/qt6-mingw/qt6-mingw-6.4.2.tar.xz}
    local qt=${SNC_QT_MINGW:-/opt/qt6-mingw}
    if [ ! -f "$tarball" ] && [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ] &&
        [ "${SNC_REQUIRE_WINDOWS:-0}" != 1 ]; then
        echo "== windows: NOT RUN: no Qt for Windows at $tarball or $qt" >&2
        return 0
    fi
    "$root/tools/windows.sh" ${ctest_args[@]+"${ctest_args[@]}"}
}

for run in "${runs[@]}"; do
    timed "$run" "$run"
done
