#!/usr/bin/env bash
# Times `murdal check` on generated projects of N = 10,000, 20,000 and 40,000
# parts (release build): wall time, CPU time and peak memory per run.
#   cmake --preset release && cmake --build --preset release --target murdal project_gen
#   bench/check_speed.sh [BUILD_DIR=build/release] [N...]
set -euo pipefail
build=${1:-build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 20000 40000)
work=$(mktemp -d -t murdal-speed.XXXXXX)
trap 'rm -rf "$work"' EXIT
for n in "${sizes[@]}"; do
  "$build/project_gen" "$work/p$n" "$n"
  for run in 1 2 3; do
    rm -rf "$work/p$n/.murdal"
    /usr/bin/time -v "$build/murdal" check "$work/p$n" --format json >/dev/null 2>"$work/time" || true
    awk -v n="$n" -F': ' '
      /Elapsed/ {wall=$2} /User time/ {user=$2} /System time/ {sys=$2} /Maximum resident/ {rss=$2}
      END {printf "N=%-6s wall %s  cpu %.2fs  peak %d MB\n", n, wall, user+sys, rss/1024}' "$work/time"
  done
done
