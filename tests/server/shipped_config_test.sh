#!/usr/bin/env bash
# The Redis configuration that the package ships (examples/), edited as the
# README says, on a real redis-server: nobody gets in without a password,
# the user tarnveld may run the commands a position sends, on tarnveld's
# keys, and is refused every other (a table of both), the data goes to an
# append-only file, and tarnveld-list --share reads the list as that user.
# The server listens on 127.0.0.1 at a free port, keeps its files in a
# scratch directory and is stopped by its pid. (That nothing is lost across
# a restart is shown end to end, by tarnveld itself: tests/e2e.)
#
# usage: shipped_config_test.sh CONF [TARNVELD_LIST]   (exit 77: skipped)
set -euo pipefail
conf=$1
list_tool=${2:-}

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

# The passwords as the README makes them: the administrator's hexadecimal
# digits from od, the positions' anything at all.
printf %s "$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$dir/tarnveld-server.pass"
pw='p&ss/w rd "\x'\''s'
# The README's edits, on a copy of the file, included at the end of a
# stand-in for Debian's redis.conf; then the test's own port and loopback.
cp "$conf" "$dir/tarnveld.conf"
sed -i "s/#SERVER-PASSWORD-SHA256/#$(tr -d '\n' <"$dir/tarnveld-server.pass" | sha256sum | cut -c1-64)/" "$dir/tarnveld.conf"
sed -i "s/#POSITIONS-PASSWORD-SHA256/#$(printf %s "$pw" | sha256sum | cut -c1-64)/" "$dir/tarnveld.conf"

# A port that nothing listens on: tried until the server starts on one.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  printf 'daemonize no\ndir %s\nlogfile %s/redis.log\nsave ""\ninclude %s/tarnveld.conf\nbind 127.0.0.1\nport %s\n' \
    "$dir" "$dir" "$dir" "$port" >"$dir/redis.conf"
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
as_tarnveld() { REDISCLI_AUTH=$pw redis-cli -p "$port" --user tarnveld "$@" 2>&1; }
as_admin() { REDISCLI_AUTH=$(cat "$dir/tarnveld-server.pass") redis-cli -p "$port" "$@" 2>&1; }
expect() {  # WHAT EXPECTED GOT
  case "$3" in
    $2*) ;;
    *) fail "$1: '$3', not '$2...'" ;;
  esac
}

expect "no password" "NOAUTH" "$(anyone PING)"
expect "no password, FLUSHALL" "NOAUTH" "$(anyone FLUSHALL)"
expect "the positions' password alone" "AUTH failed: WRONGPASS" "$(REDISCLI_AUTH=$pw redis-cli -p "$port" PING 2>&1)"
expect "the user tarnveld with a wrong password" "AUTH failed: WRONGPASS" \
  "$(REDISCLI_AUTH=wrong redis-cli -p "$port" --user tarnveld PING 2>&1)"
expect "the administrator" "PONG" "$(as_admin PING)"
expect "the user tarnveld" "PONG" "$(as_tarnveld PING)"

# The store script's digest in the file; that it is the one tarnveld runs is
# checked by the server tests.
sha=$(grep -o 'evalsha|[0-9a-f]*' "$dir/tarnveld.conf" | cut -d'|' -f2)
[ ${#sha} = 40 ] || fail "no EVALSHA digest in the file"
other_sha=$(as_tarnveld SCRIPT LOAD "return 1")

permit() {  # EXPECTED COMMAND...: answered, with what it begins with
  local expected=$1
  shift
  expect "permitted: $*" "$expected" "$(as_tarnveld "$@" </dev/null)"
}
refuse() {  # COMMAND...: refused by the ACL (DEBUG by the server before it)
  local said
  said=$(timeout 5 env REDISCLI_AUTH="$pw" redis-cli -p "$port" --user tarnveld "$@" </dev/null 2>&1) || true
  case "$said" in
    NOPERM* | "ERR DEBUG command not allowed"*) ;;
    *) fail "refused: $*: '$said'" ;;
  esac
}

# What a position and tarnveld-list send, as the user tarnveld.
permit e0e1f9fabfc9d4800c877a703b823ac0578ff8db SCRIPT LOAD "return 1"
permit NOSCRIPT EVALSHA "$sha" 2 tarnveld:FD:entries tarnveld:FD:log W1AW pos1 1499
permit 1 SADD tarnveld:FD:entries W1AW-80-CW
permit 1 XADD tarnveld:FD:log '*' entry W1AW-80-CW station pos1
permit 1 SADD tarnveld:FD:entries K9XYZ-20-SSB
permit 1 XADD tarnveld:FD:log '*' entry K9XYZ-20-SSB station pos2
permit 1 SISMEMBER tarnveld:FD:entries W1AW-80-CW
permit 2 SCARD tarnveld:FD:entries
permit 1 XRANGE tarnveld:FD:log - + COUNT 500
permit tarnveld:FD:log XREAD COUNT 500 BLOCK 1 STREAMS tarnveld:FD:log 0
permit 1 SADD tarnveld:other-contest:entries X
permit PONG PING
permit master ROLE
permit 0 WAIT 0 1

# Refused: other keys, other databases, the server's scripts and functions,
# its settings, its clients and its time; and on tarnveld's own keys,
# whatever a position never sends.
refuse SCAN 0
refuse RANDOMKEY
refuse DBSIZE
refuse KEYS '*'
refuse EXISTS other
refuse TYPE other
refuse SET other x
refuse GET other
refuse SADD other x
refuse XADD other '*' entry x
refuse SET tarnveld:FD:x y
refuse DEL tarnveld:FD:entries
refuse UNLINK tarnveld:FD:log
refuse SREM tarnveld:FD:entries W1AW-80-CW
refuse XDEL tarnveld:FD:log 0-1
refuse XTRIM tarnveld:FD:log MAXLEN 0
refuse RENAME tarnveld:FD:log tarnveld:x
refuse EXPIRE tarnveld:FD:log 1
refuse OBJECT ENCODING tarnveld:FD:log
refuse SELECT 1
refuse MOVE tarnveld:FD:entries 1
refuse SWAPDB 0 1
refuse COPY tarnveld:FD:log tarnveld:x DB 1
refuse EVAL "while true do end" 0
refuse EVAL_RO "return 1" 0
refuse EVALSHA "$other_sha" 0
refuse EVALSHA_RO "$sha" 2 tarnveld:FD:entries tarnveld:FD:log
refuse SCRIPT FLUSH
refuse SCRIPT KILL
refuse SCRIPT EXISTS "$sha"
refuse FUNCTION FLUSH
refuse FUNCTION LIST
refuse FUNCTION LOAD "#!lua name=x
redis.register_function('x', function() while true do end end)"
refuse FUNCTION DELETE x
refuse FCALL x 0
refuse FCALL_RO x 0
refuse MULTI
refuse FLUSHALL
refuse FLUSHDB
refuse CONFIG GET dir
refuse CONFIG SET appendonly no
refuse ACL SETUSER other on
refuse ACL LIST
refuse SHUTDOWN NOSAVE
refuse SAVE
refuse BGREWRITEAOF
refuse REPLICAOF 127.0.0.1 1
refuse DEBUG SLEEP 1
refuse CLIENT LIST
refuse CLIENT KILL ID 1
refuse CLIENT PAUSE 1000
refuse MONITOR
refuse INFO
refuse SLOWLOG GET
refuse LATENCY RESET
refuse PUBLISH c x
refuse SUBSCRIBE c
expect "the administrator may remove an old contest" "1" "$(as_admin DEL tarnveld:other-contest:entries)"

[ -d "$dir/appendonlydir" ] || fail "no append-only file: appendonly is not yes"

if [ -n "$list_tool" ]; then
  said=$(TARNVELD_SHARE_USER=tarnveld TARNVELD_SHARE_PASSWORD=$pw \
    "$list_tool" --share "redis://127.0.0.1:$port/FD" 2>&1) || fail "tarnveld-list --share: $said"
  [ "$said" = $'W1AW-80-CW\nK9XYZ-20-SSB' ] || fail "tarnveld-list --share says '$said'"
  if said=$(TARNVELD_SHARE_USER=tarnveld TARNVELD_SHARE_PASSWORD=wrong \
    "$list_tool" --share "redis://127.0.0.1:$port/FD" 2>&1); then
    fail "tarnveld-list --share read the list with a wrong password"
  fi
fi
echo "the shipped Redis configuration: passwords, the user's keys and commands, and the append-only file as the README says"
