#!/usr/bin/env bash
# The Debian packages as a user gets them: built by CPack from this build
# tree into a scratch folder, passed through lintian, their control fields
# and contents checked, unpacked with dpkg -x, and the unpacked programs run
# on copies of the example projects, so the installed layout (the rule lookup
# included) is what is tested.
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: run scripts/bootstrap" >&2
    exit 1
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
app_deb=$scratch/out/murdal-app_${version}_${arch}.deb
debs=("$deb")
[ -e "$build/murdal-app" ] && debs+=("$app_deb")

echo "== cpack"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
for d in "${debs[@]}"; do
  [ -f "$d" ] || fail "no $(basename "$d") among: $(ls "$scratch/out")"
  ls -l "$d"
done

echo "== lintian"
# Informational tags are shown, errors and warnings fail.
lintian --fail-on error,warning --display-level ">=info" "${debs[@]}" ||
  fail "lintian found errors or warnings"

echo "== control fields"
for d in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$d" Version)" = "$version" ] || fail "Version of $(basename "$d")"
  [ "$(dpkg-deb -f "$d" Architecture)" = "$arch" ] || fail "Architecture of $(basename "$d")"
done
[ "$(dpkg-deb -f "$deb" Package)" = murdal ] || fail "Package"
depends=$(dpkg-deb -f "$deb" Depends)
echo "murdal Depends: $depends"
[[ $depends == *libc6* && $depends == *libyaml-0-2* ]] || fail "Depends lacks the shared libraries"
# The command line links no window toolkit.
[[ $depends != *gtk* && $depends != *webkit* ]] || fail "murdal depends on a window toolkit"
# The changelog's latest entry is this version.
head -1 "$src/packaging/changelog" | grep -q "^murdal ($version) " ||
  fail "packaging/changelog does not start with version $version"

contents_of() { dpkg-deb -c "$1" | awk '{print $6}'; }
has_files() {
  local d=$1 f contents
  shift
  contents=$(contents_of "$d")
  for f in "$@"; do
    grep -qx -- "$f" <<<"$contents" || fail "$(basename "$d") lacks $f"
  done
}
echo "== contents"
has_files "$deb" ./usr/bin/murdal ./usr/share/murdal/rules/default.yaml \
  ./usr/share/man/man1/murdal.1.gz ./usr/share/bash-completion/completions/murdal \
  ./usr/share/doc/murdal/copyright ./usr/share/doc/murdal/changelog.gz
! grep -q murdal-app <<<"$(contents_of "$deb")" || fail "murdal holds the launcher's files"
if [ -e "$build/murdal-app" ]; then
  [ "$(dpkg-deb -f "$app_deb" Package)" = murdal-app ] || fail "Package of murdal-app"
  app_depends=$(dpkg-deb -f "$app_deb" Depends)
  echo "murdal-app Depends: $app_depends"
  [[ $app_depends == *"murdal (= $version)"* ]] || fail "murdal-app does not depend on murdal"
  if [ -n "$(ldd "$build/murdal-app" | grep webkit2gtk)" ]; then
    [[ $app_depends == *libwebkit2gtk-4.1* ]] || fail "murdal-app lacks its WebKitGTK dependency"
  fi
  has_files "$app_deb" ./usr/bin/murdal-app ./usr/share/applications/murdal-app.desktop \
    ./usr/share/icons/hicolor/scalable/apps/murdal-app.svg ./usr/share/man/man1/murdal-app.1.gz \
    ./usr/share/doc/murdal-app/copyright ./usr/share/doc/murdal-app/changelog.gz
  if [ -f "$src/ui/dist/index.html" ]; then
    has_files "$app_deb" ./usr/share/murdal/ui_dist/index.html
  fi
fi

root=$scratch/root
for d in "${debs[@]}"; do dpkg -x "$d" "$root"; done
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
[ "$choices" = "console markdown json sarif junit codequality" ] || fail "completion gave: $choices"
grep -qw check <<<"$(complete_words murdal "")" || fail "completion lacks the commands"
if [ -e "$build/murdal-app" ]; then
  [ "$("$root/usr/bin/murdal-app" --version)" = "murdal-app $version" ] || fail "murdal-app --version"
  grep -q '^\.TH MURDAL-APP "1"' <<<"$(gzip -dc "$root/usr/share/man/man1/murdal-app.1.gz")" ||
    fail "murdal-app's man page header"
fi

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
