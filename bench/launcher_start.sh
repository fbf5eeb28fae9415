#!/usr/bin/env bash
# Times murdal-app from process start to a window that shows the web
# interface's first screen, under Xvfb: the screen is read every 100 ms (xwd)
# until it holds more than a handful of colours (a blank window has two).
# A first, uncounted run fills the scratch home's caches, as on a user's second start.
#   make ui && cmake --build --preset release --target murdal-app
#   bench/launcher_start.sh [BUILD_DIR=build/release] [RUNS=5]
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
work=$(mktemp -d -t murdal-start.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export NO_AT_BRIDGE=1 HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"

colours() {
  xwd -root -silent | /usr/bin/python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
header, ncolors = struct.unpack(">I", data[:4])[0], struct.unpack(">I", data[76:80])[0]
pixels = memoryview(data[header + 12 * ncolors:]).cast("I")
print(len(set(pixels[::101])))'
}

# CPU seconds used so far by a process and everything it started.
cpu_of_tree() {
  local pids=("$1") all=() tick
  tick=$(getconf CLK_TCK)
  while [ ${#pids[@]} -gt 0 ]; do
    all+=("${pids[@]}")
    mapfile -t pids < <(for p in "${pids[@]}"; do pgrep -P "$p"; done)
  done
  for p in "${all[@]}"; do cat "/proc/$p/stat" 2>/dev/null; done |
    awk -v tick="$tick" '{sub(/^.*\) /, ""); total += $12 + $13} END {printf "%.2f", total / tick}'
}

times=()
for run in $(seq 0 "$runs"); do
  start=$(date +%s.%N)
  "$build/murdal-app" 2>"$work/log" &
  app=$!
  while [ "$(colours)" -le 8 ]; do
    kill -0 "$app" 2>/dev/null || { cat "$work/log" >&2; exit 1; }
    sleep 0.1
  done
  end=$(date +%s.%N)
  cpu=$(cpu_of_tree "$app")
  kill -TERM "$app"
  wait "$app" || true
  t=$(echo "$end - $start" | bc)
  [ "$run" -eq 0 ] && continue
  times+=("$t")
  printf 'run %d: %.2f s to the first screen (%s s of CPU, the web view'"'"'s processes included)\n' \
    "$run" "$t" "$cpu"
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "median %.2f s of %d runs\n", a[int((NR+1)/2)], NR}'
