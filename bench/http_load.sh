#!/usr/bin/env bash
# Load and latency of the HTTP interface on a project with many stored runs
# (release build; needs the Debian packages wrk and curl):
#   cmake --preset release && cmake --build --preset release --target murdal history_gen project_gen
#   bench/http_load.sh [BUILD_DIR=build/release] [RUNS=5000]
# Prints wrk's latency distribution (median, p99) of GET /gate/history and
# POST /gate/diff, the throughput of GET /gate/health with 8 connections for
# 10 s (kept alive, then a new connection per request, which should be no
# faster), checks the server still answers, then posts /gate/check from four
# clients at once and checks that every run was recorded in the manifest.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5000}
port=${PORT:-18765}
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 1; }
work=$(mktemp -d -t murdal-http.XXXXXX)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

project="$work/project"
"$build/project_gen" "$project" 200 >/dev/null
"$build/history_gen" "$project" "$runs"
"$build/murdal" serve --port "$port" 2>"$work/server.log" &
server=$!
base="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -sf "$base/gate/health" >/dev/null && break; sleep 0.1; done

enc=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$project")
cat >"$work/diff.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"project_root": "$project"}'
LUA

echo "== GET /gate/history ($runs runs), 1 connection, 10 s"
wrk -t1 -c1 -d10s --latency "$base/gate/history?project_root=$enc" | sed -n '/Latency Distribution/,/Requests\/sec/p'
echo "== POST /gate/diff (latest against the one before), 1 connection, 10 s"
wrk -t1 -c1 -d10s --latency -s "$work/diff.lua" "$base/gate/diff" | sed -n '/Latency Distribution/,/Requests\/sec/p'
echo "== GET /gate/health, 8 connections, 10 s"
wrk -t2 -c8 -d10s "$base/gate/health"
echo "== GET /gate/health, 8 connections, a new connection per request, 10 s"
wrk -t2 -c8 -d10s -H "Connection: close" "$base/gate/health" | grep -E "Latency|Requests/sec"
curl -sf "$base/gate/health" >/dev/null && echo "server alive after the load"

echo "== four clients posting /gate/check at once"
before=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["runs"]))' "$project/.murdal/manifest.json")
clients=()
for i in 1 2 3 4; do
  curl -sf -o "$work/check$i.json" -H 'Content-Type: application/json' \
    -d "{\"project_root\": \"$project\"}" "$base/gate/check" &
  clients+=($!)
done
wait "${clients[@]}"
python3 - "$project" "$before" "$work" <<'PY'
import json, os, sys
root, before, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
manifest = json.load(open(os.path.join(root, ".murdal", "manifest.json")))
ids = [json.load(open(os.path.join(work, f"check{i}.json")))["run_id"] for i in range(1, 5)]
recorded = all(i in manifest["runs"] and os.path.exists(os.path.join(root, ".murdal", "runs", i + ".json")) for i in ids)
print(f"runs before {before}, after {len(manifest['runs'])}; the four new ids recorded: {recorded}; distinct: {len(set(ids)) == 4}")
PY
