#!/usr/bin/env bash
# `murdal history` on a project of many runs, each with its kept gate verdict
# (release build):
#   cmake --build --preset release --target murdal history_gen project_gen
#   bench/history_cli.sh [BUILD_DIR=build/release] [RUNS=5000]
# history_gen stores the runs; the first run's kept verdict is copied for
# every other run, as a check would have kept one. Prints the wall time, CPU
# and peak memory of the console listing and of --format json.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5000}
work=$(mktemp -d -t murdal-history-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/project_gen" "$work/project" 200 >/dev/null
"$build/history_gen" "$work/project" "$runs" >/dev/null
python3 - "$work/project/.murdal" <<'PY'
import json, os, sys
state = sys.argv[1]
verdicts = os.path.join(state, "verdicts")
kept = json.load(open(os.path.join(verdicts, sorted(os.listdir(verdicts))[0])))
for run_id in json.load(open(os.path.join(state, "manifest.json")))["runs"]:
    path = os.path.join(verdicts, run_id + ".json")
    if not os.path.exists(path):
        kept["run_id"] = run_id
        with open(path, "w") as f:
            json.dump(kept, f, indent=2, ensure_ascii=False)
PY
for format in console json; do
  /usr/bin/time -v "$build/murdal" history "$work/project" --format "$format" >/dev/null 2>"$work/time"
  awk -v f="$format" -v n="$runs" -F': ' '
    /Elapsed/ {wall=$2} /User time/ {user=$2} /System time/ {sys=$2} /Maximum resident/ {rss=$2}
    END {printf "history --format %-7s runs=%s  wall %s  cpu %.2fs  peak %d MB\n", f, n, wall, user+sys, rss/1024}' "$work/time"
done
