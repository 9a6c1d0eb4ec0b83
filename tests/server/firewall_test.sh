#!/usr/bin/env bash
# The firewall that the package ships (examples/tarnveld.nft), unedited, in
# front of a redis-server run with the shipped configuration and its own
# bind and port (every address, 6379): from the LAN's addresses
# (192.168.1.0/24) and the loopback the server answers, past protected mode
# too; from any other address, IPv4 or IPv6, the Redis and Sentinel ports
# answer nothing, while other ports do. All of it in a network namespace of
# its own, whose addresses are all on its loopback: nothing reaches the
# machine's own network or firewall. The servers are stopped by their pids.
#
# usage: firewall_test.sh EXAMPLES_DIR   (exit 77: skipped)
set -euo pipefail
examples=$1

if [ "${TARNVELD_IN_NAMESPACE:-}" != yes ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "needs root, for a network namespace and nft: skipped"
    exit 77
  fi
  for p in nft ip unshare redis-server redis-cli; do
    if ! command -v "$p" >/dev/null; then
      echo "$p is not installed (Debian packages nftables, iproute2, util-linux, redis-server): skipped"
      exit 77
    fi
  done
  if ! unshare -n true 2>/dev/null; then
    echo "no network namespace may be made here: skipped"
    exit 77
  fi
  TARNVELD_IN_NAMESPACE=yes exec unshare -n bash "$0" "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnveld-firewall-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "firewall_test: $*" >&2
  [ -f "$dir/redis.log" ] && tail -n 20 "$dir/redis.log" >&2
  exit 1
}

# A LAN address, an address off the LAN, and the same for IPv6.
ip link set lo up
ip addr add 192.168.1.5/32 dev lo
ip addr add 10.0.0.1/32 dev lo
ipv6=
if ip -6 addr add fd00::1/128 dev lo nodad 2>/dev/null; then ipv6=fd00::1; fi
nft -f "$examples/tarnveld.nft" || fail "nft refused the shipped table"

pw='p w&'
printf x >"$dir/server.pass"
cp "$examples/tarnveld-redis.conf" "$dir/tarnveld.conf"
sed -i "s/#SERVER-PASSWORD-SHA256/#$(tr -d '\n' <"$dir/server.pass" | sha256sum | cut -c1-64)/" "$dir/tarnveld.conf"
sed -i "s/#POSITIONS-PASSWORD-SHA256/#$(printf %s "$pw" | sha256sum | cut -c1-64)/" "$dir/tarnveld.conf"
printf 'daemonize no\ndir %s\nlogfile %s/redis.log\nsave ""\ninclude %s/tarnveld.conf\n' \
  "$dir" "$dir" "$dir" >"$dir/redis.conf"
redis-server "$dir/redis.conf" &
pids+=($!)
# Stand-ins on the Sentinel's port and on a port the table leaves alone.
for port in 26379 6380; do
  redis-server --port "$port" --save "" --daemonize no --logfile "$dir/$port.log" &
  pids+=($!)
done
for _ in $(seq 100); do
  [ "$(redis-cli -p 6380 PING 2>&1)" = PONG ] && [ "$(redis-cli -p 26379 PING 2>&1)" = PONG ] &&
    grep -q 'Ready to accept connections' "$dir/redis.log" && break
  sleep 0.05
done

# What a client at `host` gets on `port`: the first line of the reply, or
# nothing when the connection is never made (1 s).
answer() {  # HOST PORT
  REDISCLI_AUTH=$pw timeout 1 redis-cli -h "$1" -p "$2" --user tarnveld PING 2>&1 | head -n 1 || true
}
for host in 127.0.0.1 ::1 192.168.1.5; do
  [ "$(answer "$host" 6379)" = PONG ] || fail "the server does not answer $host: '$(answer "$host" 6379)'"
  [ -n "$(answer "$host" 26379)" ] || fail "the Sentinel's port does not answer $host"
done
for host in 10.0.0.1 $ipv6; do
  for port in 6379 26379; do
    [ -z "$(answer "$host" "$port")" ] || fail "port $port answers $host, off the LAN: '$(answer "$host" "$port")'"
  done
  [ -n "$(answer "$host" 6380)" ] || fail "another port does not answer $host"
done
echo "the shipped firewall: the Redis and Sentinel ports answer the LAN and the loopback only${ipv6:+, IPv6 too}"
