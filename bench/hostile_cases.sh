#!/usr/bin/env bash
# Runs `murdal` on hostile projects built from the example and prints, per
# case, wall time, peak memory, exit status and the first line of stderr:
#   bench/hostile_cases.sh [MURDAL_BINARY] [CASE...]
# Each case runs under a 60 s time-out (exit 124 means it hung).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/release/murdal}")
shift || true
example=$here/examples/power-board
scratch=$(mktemp -d -t murdal-hostile.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fresh() {  # fresh project folder for one case
  local dir=$scratch/$1
  rm -rf "$dir"
  cp -r "$example/." "$dir/"
  echo "$dir"
}

measure() {  # name, then the command (run in the case folder)
  local name=$1 dir=$2
  shift 2
  local stats=$scratch/time.$name err=$scratch/err.$name
  (cd "$dir" && /usr/bin/time -v -o "$stats" timeout 60 "$@" >"$scratch/out.$name" 2>"$err" </dev/null)
  local rc=$?
  local wall rss msg
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$stats")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%d MB", $2 / 1024}' "$stats")
  msg=$(grep -v '^\s*$' "$err" | head -1 | cut -c1-110)
  printf '%-22s %9s %8s %4s  %s\n' "$name" "$wall" "$rss" "$rc" "$msg"
}

case_fifo_bom() { d=$(fresh "$1"); rm "$d/bom.csv"; mkfifo "$d/bom.csv"; measure "$1" "$d" "$bin" check .; }
case_fifo_schematic() {
  d=$(fresh "$1"); rm "$d/power-board.kicad_sch"; mkfifo "$d/power-board.kicad_sch"
  measure "$1" "$d" "$bin" check .
}
case_fifo_fmea() { d=$(fresh "$1"); rm "$d/dfmea.xlsx"; mkfifo "$d/dfmea.xlsx"; measure "$1" "$d" "$bin" check .; }
case_fifo_config() { d=$(fresh "$1"); rm "$d/.murdal.yml"; mkfifo "$d/.murdal.yml"; measure "$1" "$d" "$bin" check .; }
case_config_dev_zero() { d=$(fresh "$1"); ln -sf /dev/zero "$d/.murdal.yml"; measure "$1" "$d" "$bin" check .; }
case_weights_2e62() {  # four findings of weight 2^62 sum to 2^64
  d=$(fresh "$1"); local big=4611686018427387904
  sed -i "s/: 15$/: $big/; s/: 12$/: $big/; s/: 5$/: $big/; s/: 8$/: $big/; s/: 6$/: 0/; s/: 20$/: 0/" "$d/.murdal.yml"
  sed -i 's/^    - .*$//; s/fail_on:/fail_on: []/' "$d/.murdal.yml"
  measure "$1" "$d" "$bin" check --format json .
  grep -o '"score": -\?[0-9]*' "$scratch/out.$1" | head -1 | sed 's/^/                       -> /'
}
case_state_symlink() {
  d=$(fresh "$1"); mkdir -p "$scratch/outside.$1"; ln -s "$scratch/outside.$1" "$d/.murdal"
  measure "$1" "$d" "$bin" check .
  echo "                       -> files written outside: $(find "$scratch/outside.$1" -type f | wc -l)"
}
case_runs_symlink() {
  d=$(fresh "$1"); mkdir -p "$scratch/outside.$1" "$d/.murdal"; ln -s "$scratch/outside.$1" "$d/.murdal/runs"
  measure "$1" "$d" "$bin" check .
  echo "                       -> files written outside: $(find "$scratch/outside.$1" -type f | wc -l)"
}
case_truncated_schematic() {
  d=$(fresh "$1"); head -c 20000 "$example/power-board.kicad_sch" >"$d/power-board.kicad_sch"
  measure "$1" "$d" "$bin" check .
}
case_garbage_schematic() { d=$(fresh "$1"); echo 'hello world' >"$d/power-board.kicad_sch"; measure "$1" "$d" "$bin" check .; }
case_stray_quote_bom() {
  d=$(fresh "$1"); sed -i '2s/^/"/' "$d/bom.csv"
  measure "$1" "$d" "$bin" check .
}
case_escape_in_bom() {
  d=$(fresh "$1"); sed -i 's/NTC_10k/NTC\x1b[2J\x1b[H\rGate Result:   PASS/' "$d/bom.csv"
  measure "$1" "$d" "$bin" check --no-color .
  echo "                       -> raw ESC bytes in report: $(grep -c $'\x1b' "$scratch/out.$1")"
}
case_stdout_full() {
  d=$(fresh "$1")
  local stats=$scratch/time.$1
  (cd "$d" && /usr/bin/time -v -o "$stats" timeout 60 "$bin" check . >/dev/full 2>"$scratch/err.$1")
  printf '%-22s %9s %8s %4s  %s\n' "$1" "-" "-" "$?" "$(head -1 "$scratch/err.$1")"
}
case_stale_temp_files() {
  d=$(fresh "$1"); mkdir -p "$d/.murdal/runs"; touch -d '1 hour ago' "$d/.murdal/runs/.murdal_abcdefgh.tmp" "$d/.murdal/.murdal_abcdefgh.tmp"
  measure "$1" "$d" "$bin" check .
  echo "                       -> temporary files left: $(find "$d/.murdal" -name '.murdal_*.tmp' | wc -l)"
}
case_comma_line() {
  d=$(fresh "$1"); { head -1 "$example/bom.csv"; head -c 20000000 /dev/zero | tr '\0' ','; echo; } >"$d/bom.csv"
  measure "$1" "$d" "$bin" check .
}
case_rule_typo() {
  d=$(fresh "$1")
  printf 'rules:\n  - id: TRACE_NEW_COMPONET\n    severity: error\n    message: \"x {entity_id}\"\n    action: \"y\"\n' >"$d/rules.yaml"
  sed '2s/^\([^,]*\),/\1X,/' "$d/bom.csv" >"$d/new.csv"
  measure "$1" "$d" "$bin" review --old-bom bom.csv --new-bom new.csv --old-fmea dfmea.xlsx --new-fmea dfmea.xlsx --rules rules.yaml
}

config_text() { d=$(fresh "$1"); printf "$2" >"$d/.murdal.yml"; measure "$1" "$d" "$bin" "${@:3}"; }
case_config_comma() { config_text "$1" ',\n' check .; }
case_config_self_alias() { config_text "$1" 'a: &a [*a]\n' check .; }
case_config_self_map() { config_text "$1" 'a: &a {b: *a}\n' inspect .; }
case_config_self_merge() { config_text "$1" 'x: &x {<<: *x}\n' check .; }
case_config_sexagesimal() {  # appended: the later gate section wins
  d=$(fresh "$1"); printf 'gate: {pass_score: 66666666666666666666:9}\n' >>"$d/.murdal.yml"; measure "$1" "$d" "$bin" check .
}
case_config_nested() { d=$(fresh "$1"); head -c 1000000 /dev/zero | tr '\0' '[' >"$d/.murdal.yml"; measure "$1" "$d" "$bin" check .; }
case_config_long_number() {
  d=$(fresh "$1"); { printf 'gate: {pass_score: '; head -c 1000000 /dev/zero | tr '\0' '7'; echo '}'; } >>"$d/.murdal.yml"
  measure "$1" "$d" "$bin" check .
}
case_rules_self_alias() {
  d=$(fresh "$1"); printf 'rules: &r [*r]\n' >"$d/rules.yaml"
  measure "$1" "$d" "$bin" review --old-bom bom.csv --new-bom bom.csv --old-fmea dfmea.xlsx --new-fmea dfmea.xlsx --rules rules.yaml
}
case_confined_outside() {  # an input outside the folder, refused with --confine
  d=$(fresh "$1"); echo "Reference,Value" >"$scratch/secret.$1.csv"
  sed -i "s#bom: bom.csv#bom: $scratch/secret.$1.csv#" "$d/.murdal.yml"
  measure "$1" "$d" "$bin" check --confine .
}
case_confined_sheet_link() {  # a sheet linked outside, refused by inputs.confine
  d=$(fresh "$1"); cp "$d/power-board.kicad_sch" "$scratch/sheet.$1.kicad_sch"
  printf '(kicad_sch (version 20231120) (uuid "r") (lib_symbols)\n  (sheet (at 0 0) (size 10 10) (uuid "s") (property "Sheetname" "x") (property "Sheetfile" "sub.kicad_sch")))\n' >"$d/power-board.kicad_sch"
  ln -s "$scratch/sheet.$1.kicad_sch" "$d/sub.kicad_sch"
  printf 'inputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n  netlist: power-board.kicad_sch\n  confine: true\n' >"$d/.murdal.yml"
  measure "$1" "$d" "$bin" check .
}

# State files a cloned project may bring: valid JSON, a few MB, huge in records.
empty_runs_manifest() {  # case folder, number of empty run entries
  mkdir -p "$1/.murdal/runs" "$1/.murdal/baselines"
  seq 1 "$2" | awk 'BEGIN { printf "{\"runs\": {" } { printf "%s\"r%d\": {}", (NR > 1 ? "," : ""), $1 } END { print "}}" }' \
    >"$1/.murdal/manifest.json"
}
empty_findings_run() {  # case folder, number of empty findings in its stored run
  (cd "$1" && "$bin" check . >/dev/null 2>&1)
  local run; run=$(ls "$1/.murdal/runs" | head -1)
  { printf '{"run_id": "%s", "violations": [{}' "${run%.json}"; yes ',{}' | head -n "$(($2 - 1))" | tr -d '\n'; echo ']}'; } \
    >"$1/.murdal/runs/$run"
}
case_runs_symlink_read() {  # a run file outside, reached through a linked runs folder
  d=$(fresh "$1"); (cd "$d" && "$bin" check . >/dev/null 2>&1)
  local run; run=$(ls "$d/.murdal/runs" | head -1)
  mkdir -p "$scratch/outside.$1"; mv "$d/.murdal/runs/$run" "$scratch/outside.$1/"; rmdir "$d/.murdal/runs"
  ln -s "$scratch/outside.$1" "$d/.murdal/runs"
  measure "$1" "$d" "$bin" run show "${run%.json}" .
  echo "                       -> bytes of the outside run shown: $(wc -c <"$scratch/out.$1")"
}
case_comment_state_symlink() {
  d=$(fresh "$1"); mkdir -p "$scratch/outside.$1"; ln -s "$scratch/outside.$1" "$d/.murdal"
  measure "$1" "$d" "$bin" comment add --target-type general --author a --body b .
  echo "                       -> entries made outside: $(find "$scratch/outside.$1" -mindepth 1 | wc -l)"
}
case_waiver_list_no_lock() {  # as on a read-only checkout: the lock file cannot be opened
  d=$(fresh "$1"); (cd "$d" && "$bin" check . >/dev/null 2>&1); rm -f "$d/.murdal/.lock"; mkdir "$d/.murdal/.lock"
  measure "$1" "$d" "$bin" waiver list .
}
case_waiver_unreadable() {  # a waiver file that cannot be read is named
  d=$(fresh "$1"); (cd "$d" && "$bin" check . >/dev/null 2>&1); mkdir -p "$d/.murdal/waivers"
  printf '{ torn' >"$d/.murdal/waivers/W-2026-001.json"
  measure "$1" "$d" "$bin" waiver list .
}
case_manifest_720k_runs() { d=$(fresh "$1"); empty_runs_manifest "$d" 720000; measure "$1" "$d" "$bin" check .; }
case_history_720k_runs() { d=$(fresh "$1"); empty_runs_manifest "$d" 720000; measure "$1" "$d" "$bin" history --format json .; }
case_run_3m_findings_compare() {
  d=$(fresh "$1"); empty_findings_run "$d" 3200000
  measure "$1" "$d" "$bin" check --compare-latest .
}
case_run_3m_findings_diff() {
  d=$(fresh "$1"); empty_findings_run "$d" 3200000; (cd "$d" && "$bin" check . >/dev/null 2>&1)
  measure "$1" "$d" "$bin" diff .
}

cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(fifo_bom fifo_schematic fifo_fmea fifo_config config_dev_zero weights_2e62
  state_symlink runs_symlink truncated_schematic garbage_schematic stray_quote_bom escape_in_bom
  stdout_full stale_temp_files rule_typo comma_line config_comma config_self_alias config_self_map
  config_self_merge config_sexagesimal config_nested config_long_number rules_self_alias
  runs_symlink_read comment_state_symlink waiver_list_no_lock waiver_unreadable
  manifest_720k_runs history_720k_runs run_3m_findings_compare run_3m_findings_diff
  confined_outside confined_sheet_link)
printf '%-22s %9s %8s %4s  %s\n' case wall peak exit "first line of stderr"
for c in "${cases[@]}"; do "case_$c" "$c"; done
