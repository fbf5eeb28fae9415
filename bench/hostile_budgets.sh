#!/usr/bin/env bash
# Runs `murdal` on small inputs that ask for a great deal of derived work
# (pairs, connections, copied text, rule results, template widths) and prints,
# per case, wall time, peak memory, exit status, the size of the state folder
# and of standard output, and the error (or the first line of stderr):
#   bench/hostile_budgets.sh [MURDAL_BINARY] [CASE...]
# The projects come from hostile_gen, built beside the binary
# (cmake --build --preset release --target murdal hostile_gen). Each case runs
# under a time-out (TIMEOUT seconds, default 120; exit 124) and an address-space
# cap (MEM_CAP_MB, default 6144) so a case that has no budget cannot take the
# machine down; a case stopped by the cap ends with a failed allocation.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/release/murdal}")
shift || true
gen=$(dirname "$bin")/hostile_gen
timeout_s=${TIMEOUT:-120}
mem_cap_kb=$((${MEM_CAP_MB:-6144} * 1024))
example=$here/examples/power-board
scratch=$(mktemp -d -t murdal-budgets.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

if [ ! -x "$gen" ]; then
  echo "hostile_gen not found beside $bin" >&2
  exit 2
fi

fresh() {  # empty case folder
  rm -rf "${scratch:?}/$1"
  mkdir -p "$scratch/$1"
  echo "$scratch/$1"
}

measure() {  # name, folder, then the command (run in the folder)
  local name=$1 dir=$2
  shift 2
  local stats=$scratch/time.$name err=$scratch/err.$name
  (cd "$dir" && ulimit -v "$mem_cap_kb" &&
    /usr/bin/time -v -o "$stats" timeout "$timeout_s" "$@" >"$scratch/out.$name" 2>"$err" </dev/null)
  local rc=$?
  local wall rss state out msg
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$stats")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%d MB", $2 / 1024}' "$stats")
  state=$(du -sh "$dir/.murdal" 2>/dev/null | cut -f1)
  out=$(du -h "$scratch/out.$name" | cut -f1)
  # The error when there is one, else the first line (a warning).
  msg=$({ grep '^Error' "$err"; grep -v '^\s*$' "$err"; } | head -1 | cut -c1-160)
  printf '%-16s %8s %8s %4s %6s %6s  %s\n' "$name" "$wall" "$rss" "$rc" "${state:--}" "$out" "$msg"
  rm -rf "$dir" "$scratch/out.$name"
}

check() { measure "$1" "$2" "$bin" check --no-color .; }

# (a) one 4 MB shared string as the Item of 100 rows.
case_shared_string() { d=$(fresh "$1"); "$gen" "$d" shared_string 4 100 && check "$1" "$d"; }
# (b) one FMEA row linking 10,000 and 30,000 references.
case_linked_10k() { d=$(fresh "$1"); "$gen" "$d" linked_refs 10000 && check "$1" "$d"; }
case_linked_30k() { d=$(fresh "$1"); "$gen" "$d" linked_refs 30000 && check "$1" "$d"; }
# (c) 1,000 parts on one net.
case_one_net_1000() { d=$(fresh "$1"); "$gen" "$d" one_net 1000 && check "$1" "$d"; }
# (d) 30,000 labels on one 1,024-wide bus.
case_bus_labels() { d=$(fresh "$1"); "$gen" "$d" bus_labels 30000 1024 && check "$1" "$d"; }
# (e) a line of commas: 9 MB (under the 10 MB target) and 200 MB.
comma_line() {
  d=$(fresh "$1")
  cp -r "$example/." "$d/"
  { head -1 "$example/bom.csv"; head -c "$2" /dev/zero | tr '\0' ','; echo; } >"$d/bom.csv"
  check "$1" "$d"
}
case_commas_9mb() { comma_line "$1" 9000000; }
case_commas_200mb() { comma_line "$1" 200000000; }
# Linear, for comparison: a 9 MB BOM of a million parts, none in the FMEA.
case_million_parts() {
  d=$(fresh "$1")
  cp -r "$example/." "$d/"
  { echo "Reference,Value"; seq 1 1000000 | sed 's/.*/R&,1k/'; } >"$d/bom.csv"
  check "$1" "$d"
}
# (f) murdal review: a template one billion wide; 9,000 rules x 2,000 added parts.
review() {
  measure "$1" "$2" "$bin" review --old-bom bom.csv --new-bom new.csv \
    --old-fmea dfmea.xlsx --new-fmea dfmea.xlsx --rules rules.yaml
}
case_template_width() {
  d=$(fresh "$1")
  "$gen" "$d" review_rules 1 1 &&
    sed -i 's/New component {entity_id}/New component {entity_id:>1000000000}/' "$d/rules.yaml" &&
    review "$1" "$d"
}
case_rules_x_parts() { d=$(fresh "$1"); "$gen" "$d" review_rules 9000 2000 && review "$1" "$d"; }

cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(shared_string linked_10k linked_30k one_net_1000 bus_labels
  commas_9mb commas_200mb template_width rules_x_parts million_parts)
printf '%-16s %8s %8s %4s %6s %6s  %s\n' case wall peak exit .murdal stdout "error (or first line of stderr)"
for c in "${cases[@]}"; do "case_$c" "$c"; done
