#!/usr/bin/env bash
# The replicated set that the package ships (examples/tarnveld-redis.conf,
# tarnveld-replica.conf and tarnveld-sentinel.conf), set up as the README
# says on real servers on 127.0.0.1: a master, a replica and a Sentinel. The
# replica follows the master, the Sentinel names it, a switch of master
# rewrites the servers' files, and after all of them are killed and started
# again from those files every entry is still there, on both servers, and
# the Sentinel names the same master. Each is stopped by its pid.
#
# usage: replicated_config_test.sh EXAMPLES_DIR   (exit 77: skipped)
set -euo pipefail
examples=$1

for p in redis-server redis-sentinel redis-cli; do
  if ! command -v "$p" >/dev/null; then
    echo "$p is not installed (Debian packages redis-server, redis-sentinel): skipped"
    exit 77
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnveld-redis-set-XXXXXX")
declare -A pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "replicated_config_test: $*" >&2
  for log in "$dir"/*/log; do
    echo "--- $log" >&2
    tail -n 15 "$log" >&2
  done
  exit 1
}

# Three free ports on the loopback, below the range the kernel hands out to
# connecting clients: the servers are started and restarted on them later,
# and another test's client must not be holding one as its own end meanwhile.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((10000 + RANDOM % (ephemeral_low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port"
}
master_port=$(free_port)
replica_port=$(free_port)
sentinel_port=$(free_port)
[ "$master_port" != "$replica_port" ] && [ "$replica_port" != "$sentinel_port" ] &&
  [ "$master_port" != "$sentinel_port" ] || fail "the same port twice"

# The passwords, made as the README makes them: any characters for the
# positions', hexadecimal digits for the administrator's.
pw='p&ss/w rd "\x'
(umask 077; head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/server.pass")
server_pw=$(cat "$dir/server.pass")

# A server: a stand-in for Debian's redis.conf (its files in the scratch
# directory), then the two files and edits of the README, then the port and
# loopback of the test.
make_server() {  # NAME PORT [MASTER_PORT]
  local d=$dir/$1
  mkdir -p "$d"
  printf 'daemonize no\ndir %s\nlogfile %s/log\nsave ""\n' "$d" "$d" >"$d/redis.conf"
  cat "$examples/tarnveld-redis.conf" "$examples/tarnveld-replica.conf" >>"$d/redis.conf"
  sed -i "s/#SERVER-PASSWORD-SHA256/#$(tr -d '\n' <"$dir/server.pass" | sha256sum | cut -c1-64)/; s/CHANGE-THIS-SERVER-PASSWORD/$(cat "$dir/server.pass")/" "$d/redis.conf"
  sed -i "s/#POSITIONS-PASSWORD-SHA256/#$(printf %s "$pw" | sha256sum | cut -c1-64)/" "$d/redis.conf"
  [ -n "${3:-}" ] && echo "replicaof 127.0.0.1 $3" >>"$d/redis.conf"
  # The test's own: the loopback, its port, and a replica served at once.
  printf 'bind 127.0.0.1\nport %s\nrepl-diskless-sync-delay 0\n' "$2" >>"$d/redis.conf"
}
make_sentinel() {
  local d=$dir/sentinel
  mkdir -p "$d"
  install -m 640 "$examples/tarnveld-sentinel.conf" "$d/sentinel.conf"
  sed -i "s/192\.168\.1\.10/127.0.0.1/" "$d/sentinel.conf"
  sed -i "s/CHANGE-THIS-SERVER-PASSWORD/$(cat "$dir/server.pass")/" "$d/sentinel.conf"
  # The test's own: its port and files, the master's port, and a quicker
  # watch of the servers.
  sed -i "s/^port .*/port $sentinel_port/; s/^bind .*/bind 127.0.0.1/; s/^daemonize .*/daemonize no/" \
    "$d/sentinel.conf"
  sed -i "s|^pidfile .*|pidfile $d/pid|; s|^logfile .*|logfile $d/log|; s|^dir .*|dir $d|" "$d/sentinel.conf"
  sed -i "s/^sentinel monitor tarnveld 127.0.0.1 6379 /sentinel monitor tarnveld 127.0.0.1 $master_port /" \
    "$d/sentinel.conf"
}

start() {  # NAME PORT
  local program=redis-server file=$dir/$1/redis.conf
  if [ "$1" = sentinel ]; then
    program=redis-sentinel
    file=$dir/sentinel/sentinel.conf
  fi
  "$program" "$file" >>"$dir/$1/out" 2>&1 &
  pids[$1]=$!
  for _ in $(seq 200); do
    case "$(redis-cli -p "$2" PING 2>&1)" in PONG* | NOAUTH*) return ;; esac
    kill -0 "${pids[$1]}" 2>/dev/null || fail "$1 did not start: $(cat "$dir/$1/out")"
    sleep 0.05
  done
  fail "$1 does not answer"
}
kill_all() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}

as_tarnveld() {  # PORT COMMAND...
  local port=$1
  shift
  REDISCLI_AUTH=$pw redis-cli -p "$port" --user tarnveld "$@" 2>&1
}
as_server() {
  local port=$1
  shift
  REDISCLI_AUTH=$server_pw redis-cli -p "$port" --user tarnveld-server "$@" 2>&1
}
# Waits up to 30 s until COMMAND's output holds TEXT.
wait_for() {  # WHAT TEXT COMMAND...
  local what=$1 text=$2 said=
  shift 2
  for _ in $(seq 300); do
    said=$("$@") || true
    case "$said" in *"$text"*) return ;; esac
    sleep 0.1
  done
  fail "$what: '$said', not '$text'"
}
role() { as_server "$1" ROLE | head -n 1; }
master_named() { redis-cli -p "$sentinel_port" SENTINEL get-master-addr-by-name tarnveld 2>&1 | tr '\n' ' '; }
entries() { as_tarnveld "$1" XRANGE tarnveld:FD:log - + | grep -c -E '^(W1AW|K9XYZ|AA1A)' || true; }

make_server master "$master_port"
make_server replica "$replica_port" "$master_port"
make_sentinel
start master "$master_port"
start replica "$replica_port"
start sentinel "$sentinel_port"

# The replica follows the master and receives what the positions store.
as_tarnveld "$master_port" XADD tarnveld:FD:log '*' entry W1AW-80-CW station pos1 >/dev/null
as_tarnveld "$master_port" XADD tarnveld:FD:log '*' entry K9XYZ-20-SSB station pos2 >/dev/null
wait_for "the replica's role" "slave" role "$replica_port"
wait_for "the replica's copy" "2" entries "$replica_port"
case "$(as_tarnveld "$replica_port" XADD tarnveld:FD:log '*' entry X station pos1)" in
  READONLY*) ;;
  *) fail "a replica took a write" ;;
esac

# The Sentinel names the master to anyone, and knows the replica.
wait_for "the Sentinel's master" "127.0.0.1 $master_port" master_named
said=$(redis-cli -p "$sentinel_port" --user tarnveld --pass anything --no-auth-warning \
  SENTINEL get-master-addr-by-name tarnveld 2>&1 | tr '\n' ' ')
[ "$said" = "127.0.0.1 $master_port " ] || fail "the Sentinel to tarnveld: '$said'"
for refused in "SENTINEL FAILOVER tarnveld" "SENTINEL REMOVE tarnveld" "SENTINEL SET tarnveld quorum 1" \
  "SENTINEL RESET *" "SENTINEL CONFIG SET resolve-hostnames yes" "SHUTDOWN" "ACL LIST"; do
  read -ra words <<<"$refused"
  case "$(redis-cli -p "$sentinel_port" "${words[@]}" 2>&1)" in
    NOPERM*) ;;
    *) fail "the Sentinel let anyone run $refused" ;;
  esac
done
wait_for "the Sentinel's replica" "$replica_port" as_server "$sentinel_port" SENTINEL replicas tarnveld

# A switch of master: the Sentinel promotes the replica, makes the old
# master its replica, and rewrites both servers' files.
said=$(as_server "$sentinel_port" SENTINEL FAILOVER tarnveld)
[ "$said" = OK ] || fail "SENTINEL FAILOVER: '$said'"
wait_for "the Sentinel's master after the switch" "127.0.0.1 $replica_port" master_named
wait_for "the new master's role" "master" role "$replica_port"
wait_for "the old master's role" "slave" role "$master_port"
as_tarnveld "$replica_port" XADD tarnveld:FD:log '*' entry AA1A-40-CW station pos1 >/dev/null
wait_for "the old master's copy" "3" entries "$master_port"
grep -q "^replicaof 127.0.0.1 $replica_port" "$dir/master/redis.conf" ||
  fail "the old master's file does not follow the new master"
! grep -q '^replicaof' "$dir/replica/redis.conf" || fail "the new master's file still follows"

# Everything killed and started again from the files as rewritten.
kill_all
start master "$master_port"
start replica "$replica_port"
start sentinel "$sentinel_port"
wait_for "the new master after the restart" "master" role "$replica_port"
wait_for "the old master after the restart" "slave" role "$master_port"
[ "$(entries "$replica_port")" = 3 ] || fail "the new master lost entries across the restart"
wait_for "the old master's copy after the restart" "3" entries "$master_port"
wait_for "the Sentinel's master after the restart" "127.0.0.1 $replica_port" master_named
grep -q 'CRITICAL' "$dir"/*/log && fail "a server's log says CRITICAL"
echo "the shipped replicated set: the replica follows, the Sentinel names the master, a switch and a restart lose nothing"
