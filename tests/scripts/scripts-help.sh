#!/usr/bin/env bash
# Every program under scripts/ says its usage on --help and -h (exit 0, standard output) and
# refuses an option it does not take (exit 2, the usage on standard error), at once; so do the
# scripts for values they can check without work. They run from a copy of the folder with nothing
# beside it, with tripwires on PATH in place of the tools that installing, building or testing
# run first: a tripwire that fires, or a file left beside the copy or in TMPDIR, fails the test.
# A script whose usage passes ctest's arguments through is asked --help only.
# Usage: scripts-help.sh SCRIPTS-FOLDER
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree" "$work/bin" "$work/tmp"
cp -a "$1" "$tree/scripts"
for tool in cmake ctest ninja apt-get dpkg-query dpkg-deb sudo clang-format git rpmbuild dbus-daemon \
  gst-inspect-1.0 mkfs.ext4 mount; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$work/tripped" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

failures=0 slowest=0 slowest_run=''
fail() {
  echo "FAIL: $run_text: $1"
  sed 's/^/    stdout: /' "$work/out" | head -n 5
  sed 's/^/    stderr: /' "$work/err" | head -n 5
  failures=$((failures + 1))
}

# run [NAME=VALUE...] SCRIPT [ARGUMENT...]: the copy's SCRIPT, its exit status in status, its
# outputs in $work/out and $work/err; then fails on a tripwire or a file it left.
run() {
  local assignments=()
  while [[ $1 == *=* ]]; do
    assignments+=("$1")
    shift
  done
  run_text="${assignments[*]} scripts/$*"
  run_text=${run_text# }
  local start end
  start=$(date +%s%N)
  status=0
  (cd "$tree" && env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" "${assignments[@]}" \
    timeout 10 "scripts/$1" "${@:2}" </dev/null >"$work/out" 2>"$work/err") || status=$?
  end=$(date +%s%N)
  if [ $((end - start)) -gt "$slowest" ]; then
    slowest=$((end - start)) slowest_run=$run_text
  fi
  if [ -e "$work/tripped" ]; then
    fail "it went on to run: $(tr '\n' ';' <"$work/tripped")"
    rm -f "$work/tripped"
  fi
  if [ "$(ls -A "$tree")" != scripts ]; then
    fail "it left beside the scripts: $(ls -A "$tree" | grep -vx scripts | tr '\n' ' ')"
    find "$tree" -mindepth 1 -maxdepth 1 ! -name scripts -exec rm -rf {} +
  fi
  [ -z "$(ls -A "$work/tmp")" ] || fail "it left in TMPDIR: $(ls -A "$work/tmp" | tr '\n' ' ')"
  rm -rf "$work/tmp" && mkdir "$work/tmp"
}

expect_usage() {
  [ "$status" = 0 ] || fail "exit status $status, not 0"
  grep -q 'Usage:' "$work/out" || fail "no usage on standard output"
  [ ! -s "$work/err" ] || fail "it wrote to standard error"
}

# refused WHAT: exit 2, nothing on standard output, WHAT and the usage on standard error.
expect_refused() {
  [ "$status" = 2 ] || fail "exit status $status, not 2"
  [ ! -s "$work/out" ] || fail "it wrote to standard output"
  grep -qF -- "$1" "$work/err" || fail "standard error does not name $1"
  grep -q 'Usage:' "$work/err" || fail "no usage on standard error"
}

mapfile -t programs < <(cd "$tree/scripts" && find . -type f -perm -u+x -printf '%P\n' | sort)
[[ " ${programs[*]} " == *" test "* ]] || { echo "FAIL: no scripts/test among: ${programs[*]}"; exit 1; }
for program in "${programs[@]}"; do
  for flag in --help -h; do
    run "$program" "$flag"
    expect_usage
  done
  grep -q 'ctest arguments' "$work/out" && continue
  run "$program" --no-such-option
  expect_refused --no-such-option
done

# Values each script can check before it installs or builds anything.
while IFS='|' read -r what line; do
  read -ra words <<<"$line"
  run "${words[@]}"
  expect_refused "$what"
done <<'CASES'
seconds|fuzz elf-reader notanumber
seconds|fuzz elf-reader
BENCH_RUNS|BENCH_RUNS=abc bench-journal
BENCH_RUNS|BENCH_RUNS=100 bench-launch
BENCH_RUNS|BENCH_RUNS=100 bench-runtime
JOBS|JOBS=0 demo
extra|demo extra
'nosuch'|bench-install notes nosuch
'xfs'|BENCH_FILE_SYSTEMS=xfs bench-install
'install'|bench-services install
'nosuch'|crash-sweep install:nosuch
'nosuch'|crash-sweep nosuch:write
install:write:x|crash-sweep install:write:x
PKM_KILL_STRIDE|PKM_KILL_STRIDE=0 crash-sweep
'a b'|ci-cost a b
holds no build|ci-cost scripts
--busy|test-under-load --busy many
--cpus|test-under-load --cpus
CASES
[ -x "$tree/scripts/ci-cost" ] || { echo "FAIL: ci-cost emptied the folder it was given"; failures=$((failures + 1)); }

echo "slowest run: $slowest_run, $((slowest / 1000000)) ms"
[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "every program answered --help and refused what it cannot take"
