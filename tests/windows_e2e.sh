#!/usr/bin/env bash
# serial-net-cli.exe under wine in one network namespace, a Linux serial-net-device in another,
# joined by a veth pair: the Windows CLI lists the device and changes its configuration, and the
# device receives exactly the bytes that the Linux serial-net-cli sends for the same commands.
#   windows_e2e.sh BUILD_DIR LINUX_BUILD_DIR
# Exits 77 (skipped) without root or without the Linux build.
set -euo pipefail
build=$1
linux=$2
cli_win=$build/cli/serial-net-cli.exe
cli_linux=$linux/cli/serial-net-cli
device=$linux/tools/serial-net-device
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: network namespaces need root"
    exit 77
fi
for f in "$cli_linux" "$device"; do
    [ -x "$f" ] || { echo "SKIP: no Linux build at $linux ($f)"; exit 77; }
done

tag=$$
toolNs=snc-wt-$tag
deviceNs=snc-wd-$tag
toolIp=198.18.61.1
deviceIp=198.18.61.2
work=$(mktemp -d)
# Wine creates its sockets in its server, so the server must live in the tool's namespace: a
# prefix kept in the build tree so that it is made only once, whose server no other test uses.
export WINEPREFIX=$build/wine-isolated
devicePid=

cleanup() {
    [ -n "$devicePid" ] && kill "$devicePid" 2>/dev/null && wait "$devicePid" 2>/dev/null
    ip netns exec "$toolNs" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    ip netns del "$toolNs" 2>/dev/null || true
    ip netns del "$deviceNs" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$toolNs"
ip netns add "$deviceNs"
ip link add "swt$tag" type veth peer name "swd$tag"
ip link set "swt$tag" netns "$toolNs"
ip link set "swd$tag" netns "$deviceNs"
ip -n "$toolNs" addr add "$toolIp/24" dev "swt$tag"
ip -n "$deviceNs" addr add "$deviceIp/24" dev "swd$tag"
for ns in "$toolNs" "$deviceNs"; do
    ip -n "$ns" link set lo up
done
ip -n "$toolNs" link set "swt$tag" up
ip -n "$deviceNs" link set "swd$tag" up

# startDevice LOG: a fresh device, so that each CLI starts from the same record, logging the
# bytes it receives to LOG. Up once its socket is bound: a query would show in the log.
startDevice() {
    if [ -n "$devicePid" ]; then
        kill "$devicePid" && wait "$devicePid" 2>/dev/null || true
    fi
    ip netns exec "$deviceNs" "$device" --id WIN-E2E --mode TCPClient --log "$1" "$deviceIp" >/dev/null 2>&1 &
    devicePid=$!
    for _ in $(seq 100); do
        ip netns exec "$deviceNs" ss -Hlun "src $deviceIp:5002" | grep -q . && return 0
        sleep 0.1
    done
    echo "FAIL: the device did not start"
    exit 1
}

# cli SIDE ARGS...: one command of the Windows (win) or the Linux (linux) CLI in the tool's
# namespace, its standard output and error together.
cli() {
    local side=$1
    shift
    if [ "$side" = win ]; then
        ip netns exec "$toolNs" env LC_ALL=C.UTF-8 "$here/../cmake/wine-run.sh" "$cli_win" "$@" \
            2>&1 | tr -d '\r'
        return "${PIPESTATUS[0]}"
    fi
    ip netns exec "$toolNs" "$cli_linux" "$@" 2>&1
}

# Boots the prefix inside the namespace with its output going nowhere (see tools/windows.sh),
# after stopping a server of it that an interrupted run may have left in another namespace.
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
ip netns exec "$toolNs" env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    /usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1

failed=0
# check WHAT STATUS OUTPUT PATTERN: the command succeeded and said what it should.
check() {
    if [ "$2" != 0 ] || ! grep -Eq "$4" <<<"$3"; then
        echo "FAIL: $1 (status $2):"
        echo "$3"
        failed=1
    else
        echo "ok: $1"
    fi
}

for side in linux win; do
    startDevice "$work/$side.log"
    out=$(cli "$side" scan --adapter "$toolIp" --count 1) && status=0 || status=$?
    check "$side scan" "$status" "$out" "^WIN-E2E .*$deviceIp"
    out=$(cli "$side" set WIN-E2E Baud=9600 StopBit=1.5 NetHeartBitEnable=true \
        "NetHeartBit=de ad BE EF" --adapter "$toolIp" --yes) && status=0 || status=$?
    check "$side set" "$status" "$out" "WIN-E2E now shows the new values"
done

# Queries, the command and the check afterwards, byte for byte.
if [ -s "$work/win.log" ] && cmp -s "$work/linux.log" "$work/win.log"; then
    echo "ok: the device received the same $(wc -l <"$work/win.log") datagrams from both"
else
    echo "FAIL: the device received other bytes from the Windows CLI:"
    diff "$work/linux.log" "$work/win.log" || true
    failed=1
fi
exit $failed
