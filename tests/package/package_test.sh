#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build tree
# into a scratch folder, its control fields and contents checked, unpacked
# with dpkg -x, and the unpacked programs run on copies of the example
# projects, so the installed layout (the rule lookup included) is what is
# tested. Exit 77 (skipped) without the Debian packaging tools.
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: package test skipped"
    exit 77
  fi
done

scratch=$(mktemp -d -t murdal-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a command whose exit status is a verdict (0, 10, 20, 30); prints it.
verdict_of() {
  local rc=0
  "$@" || rc=$?
  case $rc in 0 | 10 | 20 | 30) echo "$rc" ;; *) fail "exit status $rc: $*" ;; esac
}
# Run ids, timestamps and the scratch folder differ between two runs.
normalised() {
  sed -E -e 's/run-[0-9]{8}-[0-9]{6}-[0-9a-f]{6}/RUN/g' -e 's/B-[0-9]{8}-[0-9]{3}/BASELINE/g' \
    -e 's/"timestamp": "[^"]*"/"timestamp": ""/' -e "s#$scratch/[a-z]*#SCRATCH#g" "$1"
}

version=$("$build/murdal" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
deb=$scratch/out/murdal_${version}_${arch}.deb

echo "== cpack"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$scratch/out")"
ls -l "$deb"

echo "== control fields"
[ "$(dpkg-deb -f "$deb" Package)" = murdal ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* && $depends == *libyaml-0-2* ]] || fail "Depends lacks the shared libraries"

echo "== contents"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/murdal ./usr/share/murdal/rules/default.yaml \
  ./usr/share/man/man1/murdal.1.gz ./usr/share/bash-completion/completions/murdal; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
if [ -e "$build/murdal-app" ]; then
  grep -qx ./usr/bin/murdal-app <<<"$contents" || fail "the package lacks murdal-app"
fi
if [ -f "$src/ui/dist/index.html" ]; then
  grep -qx ./usr/share/murdal/ui_dist/index.html <<<"$contents" ||
    fail "the package lacks the web interface"
fi

root=$scratch/root
dpkg -x "$deb" "$root"
murdal=$root/usr/bin/murdal
unset MURDAL_RULES_DIR

echo "== version, man page, completion"
[ "$("$murdal" --version)" = "murdal $version" ] || fail "--version"
man=$(gzip -dc "$root/usr/share/man/man1/murdal.1.gz")
grep -q '^\.TH MURDAL "1"' <<<"$man" || fail "man page header"
grep -q '^\.SS "murdal check"' <<<"$man" || fail "man page lacks murdal check"
grep -q 'sarif' <<<"$man" || fail "man page lacks the check's formats"
# complete WORD...: what the installed completion offers for the last word.
complete_words() {
  PATH="$root/usr/bin:$PATH" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _murdal
    echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/murdal" "$@"
}
choices=$(complete_words murdal check --format "")
[ "$choices" = "console markdown json sarif junit" ] || fail "completion gave: $choices"
grep -qw check <<<"$(complete_words murdal "")" || fail "completion lacks the commands"

echo "== murdal check on the example"
cp -r "$src/examples/power-board" "$scratch/installed"
cp -r "$src/examples/power-board" "$scratch/built"
rc=$(verdict_of "$murdal" check "$scratch/installed" --format json --output "$scratch/installed.json")
[ "$rc" = 30 ] || fail "the example's verdict is FAIL (30), got $rc"
verdict_of "$build/murdal" check "$scratch/built" --format json --output "$scratch/built.json" >/dev/null
diff <(normalised "$scratch/built.json") <(normalised "$scratch/installed.json") ||
  fail "the installed murdal reports otherwise than the built one"
verdict_of "$murdal" check "$scratch/installed" --format sarif --output "$scratch/gate.sarif" >/dev/null
grep -q '"uri": "bom.csv"' "$scratch/gate.sarif" || fail "SARIF without the BOM location"

echo "== murdal review with the installed rules"
# review OUTPUT MURDAL [ARGS...]: reviews revision B of the example; prints the verdict.
review() {
  local out=$1 program=$2 rc=0
  shift 2
  "$program" review "$@" --old-bom "$src/examples/power-board/bom.csv" \
    --new-bom "$src/examples/power-board-rev-b/bom.csv" \
    --old-fmea "$src/examples/power-board/dfmea.xlsx" \
    --new-fmea "$src/examples/power-board-rev-b/dfmea.xlsx" --format json >"$out" || rc=$?
  case $rc in 0 | 10 | 20 | 30) echo "$rc" ;; *) fail "review exit status $rc" ;; esac
}
rc=$(review "$scratch/review.json" "$murdal")
[ "$rc" = 30 ] || fail "revision B reviews as FAIL (30) with the shipped rules, got $rc"
review "$scratch/review-src.json" "$build/murdal" --rules "$src/src/decision/default.yaml" >/dev/null
diff <(grep -v '"timestamp"' "$scratch/review-src.json") <(grep -v '"timestamp"' "$scratch/review.json") ||
  fail "the installed rules judge otherwise than the source's"
# The file read is the installed one: emptied, the review finds nothing.
printf 'rules: []\n' >"$root/usr/share/murdal/rules/default.yaml"
rc=$(review "$scratch/review-empty.json" "$murdal")
[ "$rc" = 0 ] || fail "with no rules installed the review passes, got $rc"

echo "package test passed: $(basename "$deb")"
