#!/usr/bin/env bash
# How long GET /gate/activity and GET /gate/waivers/all take on a project with
# N recorded runs (default 5,000), each with its audit trace and kept verdict,
# plus 200 waivers, 200 sign-offs and 200 comments: one real check of the
# example project, its records copied N times under new run ids. Prints the
# median and 99th percentile of 200 requests of each.
#   bench/activity_bench.sh [BUILD_DIR=build/release] [N]
set -euo pipefail
build=${1:-build/release}
n=${2:-5000}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d -t murdal-activity.XXXXXX)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; echo "$work" >&2
cp -r "$here/examples/power-board" "$work/p"
"$build/murdal" check "$work/p" --format json >/dev/null 2>&1 || true
python3 - "$work/p/.murdal" "$n" <<'PY'
import json, os, sys
state, n = sys.argv[1], int(sys.argv[2])
manifest = json.load(open(f"{state}/manifest.json"))
(run_id, record), = manifest["runs"].items()
artifact = open(f"{state}/runs/{run_id}.json").read()
audit = open(f"{state}/audit/{run_id}_decision_trace.json").read()
verdict = open(f"{state}/verdicts/{run_id}.json").read()
runs = {}
for i in range(n):
    day, sec = divmod(i, 86400)
    rid = "run-2025%02d%02d-%02d%02d%02d-%06x" % (1 + day // 28 % 12, 1 + day % 28, sec // 3600, sec // 60 % 60, sec % 60, i)
    runs[rid] = dict(record, run_id=rid, artifact_path=f"{rid}.json")
    for folder, text, name in (("runs", artifact, f"{rid}.json"), ("audit", audit, f"{rid}_decision_trace.json"),
                               ("verdicts", verdict, f"{rid}.json")):
        with open(f"{state}/{folder}/{name}", "w") as f:
            f.write(text.replace(run_id, rid))
manifest["runs"] = runs
manifest["latest_run_id"] = rid
json.dump(manifest, open(f"{state}/manifest.json", "w"), indent=2)
for kind, prefix in (("waivers", "W"), ("signoffs", "S"), ("comments", "C")):
    os.makedirs(f"{state}/{kind}", exist_ok=True)
    for i in range(1, 201):
        rid_i = list(runs)[i * (n // 201)]
        record = {"waivers": {"waiver_id": f"W-2025-{i:03d}", "check_id": "COVERAGE_GAP", "entity_id": f"R{i}",
                              "rationale": "bench", "approved_by": "bench", "created_at": "2025-06-01T00:00:00+00:00",
                              "expires_at": None, "scope": "entity", "status": "active", "baseline_id": None},
                  "signoffs": {"signoff_id": f"S-2025-{i:03d}", "run_id": rid_i, "decision": "approved",
                               "reviewer": "bench", "rationale": "", "timestamp": "2025-06-01T00:00:00+00:00",
                               "state": "pending", "waiver_refs": [], "conditions": []},
                  "comments": {"comment_id": f"C-2025-{i:03d}", "target_type": "run", "target_id": rid_i,
                               "author": "bench", "body": "bench", "created_at": "2025-06-01T00:00:00+00:00",
                               "status": "active", "run_id": rid_i, "metadata": {}}}[kind]
        json.dump(record, open(f"{state}/{kind}/{prefix}-2025-{i:03d}.json", "w"), indent=2)
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/murdal" serve --host 127.0.0.1 --port "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/gate/health" >/dev/null && break; sleep 0.1; done
root=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$work/p")
for path in "activity?limit=50" "activity?limit=500" "waivers/all?limit=20" "verdicts?x=1"; do
  for _ in $(seq 200); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/gate/${path}&project_root=$root"
  done | sort -n | awk -v p="$path" -v n="$n" '{t[NR]=$1} END {printf "runs=%s GET /gate/%-22s p50 %6.1f ms  p99 %6.1f ms\n", n, p, t[int(NR*0.5)]*1000, t[int(NR*0.99)]*1000}'
done
