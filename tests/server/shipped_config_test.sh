#!/usr/bin/env bash
# The Redis configuration that the package ships (examples/), edited as the
# README says, on a real redis-server: nobody gets in without the password,
# the user tarnveld may store and read a contest's keys and nothing else,
# the data goes to an append-only file, and tarnveld-list --share reads the
# list as that user. The server listens on 127.0.0.1 at a free port, keeps
# its files in a scratch directory and is stopped by its pid.
#
# usage: shipped_config_test.sh CONF TARNVELD_LIST   (exit 77: skipped)
set -euo pipefail
conf=$1
list_tool=$2

if ! command -v redis-server >/dev/null || ! command -v redis-cli >/dev/null; then
  echo "redis-server is not installed (Debian package redis-server): skipped"
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnveld-redis-conf-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "shipped_config_test: $*" >&2
  [ -f "$dir/redis.log" ] && tail -n 20 "$dir/redis.log" >&2
  exit 1
}

password=test-password-1
# A port that nothing listens on: tried until the server starts on one.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  sed -e "s/^bind .*/bind 127.0.0.1/" -e "s/^port .*/port $port/" \
    -e "s/CHANGE-THIS-PASSWORD/$password/" "$conf" >"$dir/redis.conf"
  printf 'dir %s\nlogfile %s/redis.log\ndaemonize no\nsave ""\n' "$dir" "$dir" >>"$dir/redis.conf"
  redis-server "$dir/redis.conf" &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'Ready to accept connections' "$dir/redis.log" 2>/dev/null && break 2
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  wait "$pid" 2>/dev/null || true
  pid=
done
[ -n "$pid" ] || fail "redis-server did not start with the shipped configuration"

anyone() { redis-cli -p "$port" "$@" 2>&1; }
as_tarnveld() { redis-cli -p "$port" --user tarnveld --pass "$password" --no-auth-warning "$@" 2>&1; }
expect() {  # WHAT EXPECTED GOT
  case "$3" in
    $2*) ;;
    *) fail "$1: '$3', not '$2...'" ;;
  esac
}

expect "no password" "NOAUTH" "$(anyone PING)"
expect "the default user" "AUTH failed: WRONGPASS" "$(anyone --pass "$password" --no-auth-warning PING)"
expect "the user tarnveld" "PONG" "$(as_tarnveld PING)"

# What the positions do: add to the set, append to the log, run a script on
# the contest's keys, read the log.
expect "SADD" "1" "$(as_tarnveld SADD tarnveld:FD:entries W1AW-80-CW)"
expect "XADD" "[0-9]" "$(as_tarnveld XADD tarnveld:FD:log '*' entry W1AW-80-CW station pos1)"
expect "SADD" "1" "$(as_tarnveld SADD tarnveld:FD:entries K9XYZ-20-SSB)"
expect "XADD" "[0-9]" "$(as_tarnveld XADD tarnveld:FD:log '*' entry K9XYZ-20-SSB station pos2)"
expect "a script" "2" "$(as_tarnveld EVAL "return redis.call('SCARD', KEYS[1])" 1 tarnveld:FD:entries)"
# tarnveld loads its store script once and then runs it by its digest; the
# script tests the set, counts it, adds to it and appends to the log.
store="if redis.call('SISMEMBER', KEYS[1], ARGV[1]) == 1 then return 'DUPE' end
if redis.call('SCARD', KEYS[1]) >= 1499 then return 'FULL' end
redis.call('SADD', KEYS[1], ARGV[1])
return redis.call('XADD', KEYS[2], '*', 'entry', ARGV[1], 'station', ARGV[2])"
sha=$(as_tarnveld SCRIPT LOAD "$store")
expect "SCRIPT LOAD" "[0-9a-f]" "$sha"
expect "EVALSHA" "[0-9]" "$(as_tarnveld EVALSHA "$sha" 2 tarnveld:FD:entries tarnveld:FD:log AA1A-40-CW pos1)"
expect "EVALSHA again" "DUPE" "$(as_tarnveld EVALSHA "$sha" 2 tarnveld:FD:entries tarnveld:FD:log AA1A-40-CW pos2)"
expect "XREAD BLOCK" "tarnveld:FD:log" \
  "$(as_tarnveld XREAD COUNT 500 BLOCK 1 STREAMS tarnveld:FD:log 0)"

# What they must not do.
expect "FLUSHALL" "NOPERM" "$(as_tarnveld FLUSHALL)"
expect "KEYS" "NOPERM" "$(as_tarnveld KEYS '*')"
expect "CONFIG GET" "NOPERM" "$(as_tarnveld CONFIG GET dir)"
expect "ACL SETUSER" "NOPERM" "$(as_tarnveld ACL SETUSER other on)"
expect "SHUTDOWN" "NOPERM" "$(as_tarnveld SHUTDOWN NOSAVE)"
expect "another key" "NOPERM" "$(as_tarnveld SET other x)"
expect "a script on other keys" "NOPERM" \
  "$(as_tarnveld EVAL "return redis.call('SET', KEYS[1], 'x')" 1 other)"
expect "a script that names no key" "ERR" \
  "$(as_tarnveld EVAL "return redis.call('SET', 'other', 'x')" 0)"

[ -d "$dir/appendonlydir" ] || fail "no append-only file: appendonly is not yes"

said=$(TARNVELD_SHARE_USER=tarnveld TARNVELD_SHARE_PASSWORD=$password \
  "$list_tool" --share "redis://127.0.0.1:$port/FD" 2>&1) || fail "tarnveld-list --share: $said"
[ "$said" = $'W1AW-80-CW\nK9XYZ-20-SSB\nAA1A-40-CW' ] || fail "tarnveld-list --share says '$said'"
if said=$(TARNVELD_SHARE_USER=tarnveld TARNVELD_SHARE_PASSWORD=wrong \
  "$list_tool" --share "redis://127.0.0.1:$port/FD" 2>&1); then
  fail "tarnveld-list --share read the list with a wrong password"
fi
echo "the shipped Redis configuration: password, user, keys, commands and append-only file as the README says"
