#!/usr/bin/env bash
# Remakes docs/screenshot.png (or the PNG file given): the window with four simulated devices
# listed and the first one's settings in the form. The X server (Xvfb), the devices and the tool
# all run in a network namespace of their own inside a user namespace: no root is needed, and the
# only addresses on show are 198.18.99.x. The devices are started one by one, each followed by a
# refresh, so the rows always come in the same order; the first device alone fills the form.
#
# SNC_SCREEN=WIDTHxHEIGHT runs the X server at that size and grabs the whole screen instead of the
# window, to see how the window fits (with QT_SCALE_FACTOR, for instance, to try a scaled desktop):
#   SNC_SCREEN=1366x768 tools/screenshot.sh /tmp/laptop.png
#
# --windows shows the Windows edition instead (build-win, see tools/windows.sh) under wine, with
# the same Linux devices, and writes docs/screenshot-windows.png:
#   tools/screenshot.sh --windows [FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

windows=${SNC_SCREENSHOT_WINDOWS:-0}
if [ "${1:-}" = --windows ]; then
    windows=1
    shift
fi

if [ "${SNC_SCREENSHOT_INSIDE:-}" != 1 ]; then
    default=$root/docs/screenshot.png
    [ "$windows" = 1 ] && default=$root/docs/screenshot-windows.png
    out=$(realpath -m "${1:-$default}")
    "$root/tools/deps.sh" --screenshot
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build" --target serial-net-config serial-net-device
    if [ "$windows" = 1 ]; then
        if [ -f "$root/build-win/build.ninja" ]; then
            cmake --build "$root/build-win" --target serial-net-config
        else
            "$root/tools/windows.sh" --build
        fi
    fi
    mkdir -p "$(dirname "$out")"
    SNC_SCREENSHOT_INSIDE=1 SNC_SCREENSHOT_WINDOWS=$windows exec unshare --user --map-root-user \
        --net "$0" "$out"
fi

out=$1
tmp=$(mktemp -d)
pids=()
cleanup() {
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    [ "$windows" = 1 ] && /usr/lib/wine/wineserver -k >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT

# One link whose first address is the tool's adapter; the devices' addresses follow it.
ip link set lo up
ip link add snc0 type veth peer name snc1
for a in 1 11 12 13 14; do ip addr add 198.18.99.$a/24 dev snc0; done
ip link set snc0 up
ip link set snc1 up

Xvfb -displayfd 3 -screen 0 "${SNC_SCREEN:-1920x1200}x24" -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; echo "Xvfb did not start"; exit 1; }
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Waits until FILE has a line matching PATTERN.
await() {
    for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "timed out waiting for '$2' in $1"
    cat "$1"
    exit 1
}

if [ "$windows" = 1 ]; then
    # Wine creates its sockets in its server, which must start inside this namespace: a prefix
    # of the screenshot's own, booted first with its output going nowhere.
    unset QT_QPA_PLATFORM
    export WINEPREFIX=$root/build-win/wine-screenshot WINEDEBUG=-all
    /usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1
    "$root/cmake/wine-run.sh" "$root/build-win/app/serial-net-config.exe" >"$tmp/tool.log" 2>&1 &
    pids+=($!)
    window=$(xdotool search --sync --onlyvisible --name '^网络转串口设备配置工具$' | head -n 1)
else
    "$root/build/app/serial-net-config" >"$tmp/tool.log" 2>&1 &
    pids+=($!)
    window=$(xdotool search --sync --onlyvisible --class serial-net-config | head -n 1)
fi
xdotool windowfocus --sync "$window"
# Under wine the window takes a few seconds more to read its fonts.
sleep $((windows ? 6 : 1))
# Keyboard focus starts in "本机网卡"; the next widget is the refresh button, and a space
# presses it.
xdotool key Tab

n=0
for device in "--mode MQTT --type SNC-100-WiFi-LTE 198.18.99.11" \
    "--mode TCPClient --type SNC-100-WiFi 198.18.99.12" "--mode VornCloud 198.18.99.13" \
    "--mode HTTPClient --broadcast 198.18.99.14"; do
    n=$((n + 1))
    # shellcheck disable=SC2086 # the options are words
    "$root/build/tools/serial-net-device" $device >"$tmp/device$n.log" 2>&1 &
    pids+=($!)
    await "$tmp/device$n.log" listening
    xdotool key space
    await "$tmp/device$n.log" sent
done
# The status bar counts the devices two seconds after the last answer.
sleep 3
if [ -n "${SNC_SCREEN:-}" ]; then
    import -window root "$out"
else
    import -window "$window" "$out"
fi
echo "wrote $out"
