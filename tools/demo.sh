#!/usr/bin/env bash
# Starts the tool next to four simulated devices that live in a network namespace of their own,
# joined to this host by a veth link (host side 198.18.99.1). Needs root. Choose "198.18.99.1"
# in "本机网卡" and press "刷新设备列表". Everything is removed again when the tool closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "demo.sh needs root (network namespaces)" >&2; exit 1; }
"$root/tools/deps.sh" --test
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target serial-net-config serial-net-device

ns=snc-demo-$$
device="$root/build/tools/serial-net-device"
cleanup() {
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip link del sncdemo$$ 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
ip link add sncdemo$$ type veth peer name sncdev$$
ip link set sncdev$$ netns "$ns"
ip addr add 198.18.99.1/24 dev sncdemo$$
ip link set sncdemo$$ up
ip -n "$ns" link set lo up
for a in 11 12 13 14; do ip -n "$ns" addr add 198.18.99.$a/24 dev sncdev$$; done
ip -n "$ns" link set sncdev$$ up

ip netns exec "$ns" "$device" --mode MQTT --type SNC-100-WiFi-LTE 198.18.99.11 &
ip netns exec "$ns" "$device" --mode TCPClient --type SNC-100-WiFi 198.18.99.12 &
ip netns exec "$ns" "$device" --mode VornCloud 198.18.99.13 &
ip netns exec "$ns" "$device" --mode HTTPClient --broadcast 198.18.99.14 &
"$root/build/app/serial-net-config"
