#!/usr/bin/env bash
# The private cluster of scripts/dev-cluster, checked at the database level: a row written on
# node 1 is read on nodes 2 and 3; with node 2 killed, nodes 1 and 3 go on taking writes and
# node 2, started again, catches up by IST; node 3 frozen for a few seconds and thawed comes
# back; then every table of qelbase has the same CHECKSUM TABLE on all three nodes.
# It brings up a cluster of its own (QEL_DEVCLUSTER_DIR, default build/devcluster-check) and
# takes it down at the end, whether it passes or not (QEL_CLUSTER_KEEP=1 keeps it).
# Its ports (27000..28919) lie apart from every other test's: it needs no port lock.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export QEL_DEVCLUSTER_DIR=${QEL_DEVCLUSTER_DIR:-$ROOT/build/devcluster-check}
CLUSTER=$ROOT/scripts/dev-cluster
FREEZE_S=${QEL_CLUSTER_FREEZE_S:-5}

say() { echo "check: $*" >&2; }
fail() {
    say "FAILED: $*"
    "$CLUSTER" status >&2 || true
    exit 1
}

finish() {
    local rc=$?
    if [ "${QEL_CLUSTER_KEEP:-0}" = 1 ]; then
        say "cluster kept in $QEL_DEVCLUSTER_DIR"
    else
        "$CLUSTER" down || true
    fi
    [ "$rc" -eq 0 ] && say "passed" || say "failed (exit $rc)"
}
trap finish EXIT

envval() { sed -n "s/^$1=//p" "$QEL_DEVCLUSTER_DIR/env"; }

# sql N STATEMENTS: the qel user over TCP on node N, as the server connects; every read
# waits until the node has applied what the cluster committed before it.
sql() {
    local n=$1
    shift
    mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$(envval "QEL_CLUSTER_NODE${n}_PORT")" \
        -u"$(envval QEL_DB_USER)" -p"$(envval QEL_DB_PASSWORD)" --connect-timeout=5 -N -B \
        "$(envval QEL_DB_NAME)" -e "SET SESSION wsrep_sync_wait=1; $*"
}

status() { # status N NAME: wsrep_NAME on node N
    sql "$1" "SHOW GLOBAL STATUS LIKE 'wsrep_$2'" | cut -f2
}

rows() { sql "$1" "SELECT COUNT(*) FROM cluster_check"; }

# Waits (bounded) until node N sees a cluster of SIZE nodes.
wait_size() {
    local n=$1 size=$2 got=""
    for _ in $(seq 1 300); do
        got=$(status "$n" cluster_size 2>/dev/null || true)
        [ "$got" = "$size" ] && return 0
        sleep 0.2
    done
    fail "node $n sees a cluster of '$got', not $size"
}

t0=$SECONDS
"$CLUSTER" up >/dev/null || fail "dev-cluster up"
say "up in $((SECONDS - t0)) s"

for n in 1 2 3; do
    [ "$(status "$n" local_state_comment)" = Synced ] || fail "node $n not Synced after up"
    [ "$(status "$n" cluster_size)" = 3 ] || fail "node $n does not see three nodes"
done

# The schema's tables are there on every node, copied by the full transfer.
want=$(sql 1 "SHOW TABLES" | sort)
[ -n "$want" ] || fail "no tables in qelbase on node 1"
for n in 2 3; do
    [ "$(sql "$n" "SHOW TABLES" | sort)" = "$want" ] || fail "node $n has other tables than node 1"
done

sql 1 "CREATE TABLE cluster_check (id INT AUTO_INCREMENT PRIMARY KEY, node TINYINT NOT NULL,
       note VARCHAR(40) NOT NULL) ENGINE=InnoDB"
sql 1 "INSERT INTO cluster_check (node, note) VALUES (1, 'written on node 1')"
for n in 2 3; do
    got=$(sql "$n" "SELECT note FROM cluster_check WHERE node = 1")
    [ "$got" = "written on node 1" ] || fail "node $n reads '$got' for the row written on node 1"
done
say "a row written on node 1 is read on nodes 2 and 3"

# Node 2 killed: nodes 1 and 3 go on taking writes.
t0=$SECONDS
"$CLUSTER" kill 2
for i in 1 2 3 4 5; do
    sql 1 "INSERT INTO cluster_check (node, note) VALUES (1, 'node 2 down, $i')" ||
        fail "node 1 refused a write with node 2 down"
    sql 3 "INSERT INTO cluster_check (node, note) VALUES (3, 'node 2 down, $i')" ||
        fail "node 3 refused a write with node 2 down"
done
wait_size 1 2
wait_size 3 2
[ "$(rows 1)" = 11 ] && [ "$(rows 3)" = 11 ] || fail "nodes 1 and 3 do not both hold the 11 rows"
say "with node 2 killed, nodes 1 and 3 took 10 writes"

# Node 2 back: by IST, and it holds every row.
out=$("$CLUSTER" start 2 2>&1) || fail "dev-cluster start 2: $out"
echo "$out" >&2
grep -q 'by IST' <<<"$out" || fail "node 2 did not rejoin by IST"
say "kill + start of node 2: $((SECONDS - t0)) s"
wait_size 2 3
[ "$(rows 2)" = 11 ] || fail "node 2 holds $(rows 2) rows after its rejoin, not 11"
[ "$(status 2 last_committed)" = "$(status 1 last_committed)" ] ||
    fail "node 2 is not at node 1's last commit"

# Node 3 frozen for a while, a write on node 1 meanwhile, then thawed.
"$CLUSTER" freeze 3
sleep "$FREEZE_S" # the fault lasts this long; nothing is waited for here
"$CLUSTER" thaw 3
sql 1 "INSERT INTO cluster_check (node, note) VALUES (1, 'after the freeze')"
for n in 1 2 3; do
    wait_size "$n" 3
    [ "$(status "$n" local_state_comment)" = Synced ] || fail "node $n not Synced after the thaw"
done
for n in 2 3; do
    [ "$(sql "$n" "SELECT COUNT(*) FROM cluster_check WHERE note = 'after the freeze'")" = 1 ] ||
        fail "node $n misses the row written after the freeze"
done
say "node 3 frozen for $FREEZE_S s and thawed is Synced again"

# Every table the same on every node.
tables=$(sql 1 "SELECT GROUP_CONCAT(table_name ORDER BY table_name) FROM information_schema.tables
                WHERE table_schema = DATABASE()")
sums1=$(sql 1 "CHECKSUM TABLE $tables")
for n in 2 3; do
    sums=$(sql "$n" "CHECKSUM TABLE $tables")
    [ "$sums" = "$sums1" ] || fail "CHECKSUM TABLE differs between node 1 and node $n:
$(diff <(echo "$sums1") <(echo "$sums") || true)"
done
say "CHECKSUM TABLE agrees on all three nodes ($(wc -l <<<"$sums1") tables)"
