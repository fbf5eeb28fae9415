#!/usr/bin/env bash
# A project with N stored runs (default 80,000): one real check, whose run
# record is copied N times into manifest.json (run files only for the last
# few, so the folder stays small). Then times one more check.
#   bench/long_history.sh [BUILD_DIR=build/release] [N]
set -euo pipefail
build=${1:-build/release}
n=${2:-80000}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d -t murdal-history.XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT; echo "$work" >&2
cp -r "$here/examples/power-board" "$work/p"
"$build/murdal" check "$work/p" --format json >/dev/null 2>&1 || true
python3 - "$work/p/.murdal/manifest.json" "$n" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path) as f:
    manifest = json.load(f)
(run_id, record), = manifest["runs"].items()
runs = {}
for i in range(n):
    rid = "run-20200101-%06d-%06x" % (i // 1000000, i)
    runs[rid] = dict(record, run_id=rid, artifact_path="runs/%s.json" % rid)
runs[run_id] = record
manifest["runs"] = runs
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
PY
/usr/bin/time -v "$build/murdal" check "$work/p" --format json >/dev/null 2>"$work/time" || true
awk -v n="$n" -F': ' '
  /Elapsed/ {wall=$2} /User time/ {user=$2} /System time/ {sys=$2} /Maximum resident/ {rss=$2}
  END {printf "runs=%-6s wall %s  cpu %.2fs  peak %d MB\n", n, wall, user+sys, rss/1024}' "$work/time"
