#!/usr/bin/env bash
# Runs a command (a cluster test binary) against a private three-node cluster of its own:
# scripts/dev-cluster up before, down after, whether it passes or not (QEL_CLUSTER_KEEP=1
# keeps it). QEL_DEVCLUSTER_DIR says where (default build/devcluster-failover).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export QEL_DEVCLUSTER_DIR=${QEL_DEVCLUSTER_DIR:-$ROOT/build/devcluster-failover}
CLUSTER=$ROOT/scripts/dev-cluster

finish() {
    if [ "${QEL_CLUSTER_KEEP:-0}" = 1 ]; then
        echo "cluster kept in $QEL_DEVCLUSTER_DIR" >&2
    else
        "$CLUSTER" down || true
    fi
}
trap finish EXIT
"$CLUSTER" up >/dev/null
"$@"
