#!/usr/bin/env bash
# `murdal check DIR --format json` beside the floor under it (reading the BOM
# and schematic bytes and inflating every workbook part, nothing parsed), on
# generated projects: both times (best of RUNS), their ratio, the check's CPU
# time (user + system, best of RUNS: steadier on a busy machine) and peak
# memory; then each size's time against the one before it (50k -> 100k ->
# 200k by default).
#   cmake --preset release
#   cmake --build --preset release --target murdal project_gen input_floor_bench
#   bench/gate_floor.sh [BUILD_DIR=build/release] [N...]   (default 10k 20k 40k 100k)
#   DOUBLING="50000 100000 200000" RUNS=3 bench/gate_floor.sh
set -euo pipefail
build=${1:-build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 20000 40000 100000)
read -r -a doubling <<<"${DOUBLING-50000 100000 200000}"
runs=${RUNS:-3}
work=$(mktemp -d -t murdal-floor.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Best wall time of $runs checks (fresh state each) and the largest peak RSS in MB.
time_check() {
  local dir=$1 best="" best_cpu="" peak=0 user sys
  for ((r = 0; r < runs; r++)); do
    rm -rf "$dir/.murdal"
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$build/murdal" check "$dir" --format json \
      >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    local t kb cpu
    t=$(echo "$end - $start" | bc -l)
    read -r user sys kb <<<"$(tail -1 "$work/time")"
    cpu=$(echo "$user + $sys" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    if [ -z "$best_cpu" ] || [ "$(echo "$cpu < $best_cpu" | bc -l)" = 1 ]; then best_cpu=$cpu; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%.4f %.2f %d\n' "$best" "$best_cpu" $((peak / 1024))
}

measure() {
  local n=$1 dir="$work/p$1"
  [ -d "$dir" ] || "$build/project_gen" "$dir" "$n"
  local floor check
  floor=$("$build/input_floor_bench" "$dir/bom.csv" "$dir/dfmea.xlsx" "$dir/board.kicad_sch" 5 |
    awk '{print $1}')
  check=$(time_check "$dir")
  echo "$n $floor $check"
}

printf '%-8s %9s %9s %7s %9s %9s\n' N floor_s check_s ratio check_cpu peak_MB
for n in "${sizes[@]}"; do
  read -r _ floor check cpu peak <<<"$(measure "$n")"
  printf '%-8s %9.4f %9.4f %7.2f %9.2f %9d\n' "$n" "$floor" "$check" \
    "$(echo "$check / $floor" | bc -l)" "$cpu" "$peak"
done

[ ${#doubling[@]} -gt 1 ] || exit 0
echo
printf '%-8s %9s %9s %9s %9s\n' N check_s x_prev check_cpu peak_MB
prev=""
for n in "${doubling[@]}"; do
  read -r _ _ check cpu peak <<<"$(measure "$n")"
  ratio="-"
  [ -z "$prev" ] || ratio=$(printf '%.2f' "$(echo "$check / $prev" | bc -l)")
  printf '%-8s %9.4f %9s %9.2f %9d\n' "$n" "$check" "$ratio" "$cpu" "$peak"
  prev=$check
  rm -rf "$work/p$n"
done
