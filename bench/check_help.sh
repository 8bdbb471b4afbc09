#!/usr/bin/env bash
# Every benchmark answers --help with its usage on standard output (nothing on
# standard error) and exit 0, answers -h exactly as --help, and refuses an
# argument it does not know with its usage on standard error and exit 2.
# Usage: bench/check_help.sh PROGRAM...   (a .sh program runs through bash)
#        bench/check_help.sh -h | --help
set -u
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  echo "usage: bench/check_help.sh PROGRAM...   (a .sh program runs through bash)"
  echo "Checks that each program answers --help and -h with the same usage on standard"
  echo "output and exit 0, and refuses an unknown argument with exit 2."
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each call loads the program's libraries (the SDK's codecs, GStreamer, Qt:
# about 150) before it reads its arguments, a few tenths of a second of CPU
# each, seconds on a loaded machine and more in a sanitizer build: the
# programs are checked side by side, each call with a hang limit of 30 s
# (times ZMT_TEST_WAIT_SCALE, which a sanitizer build's tests set).
limit=$((30 * ${ZMT_TEST_WAIT_SCALE:-1}))
# Checks one program in its own folder ($2): a FAIL line per wrong answer.
check() {
  local program=$1 dir=$2
  mkdir -p "$dir"
  # Runs the program with one argument: exit status, stdout and stderr to files.
  ask() {
    local argument=$1 runner=()
    case "$program" in *.sh) runner=(bash) ;; esac
    timeout "$limit" "${runner[@]}" "$program" "$argument" >"$dir/out" 2>"$dir/err"
    echo $? >"$dir/rc"
  }
  bad() {
    echo "FAIL $(basename "$program") $1: exit $(cat "$dir/rc"), stdout \"$(head -n 1 "$dir/out")\"," \
      "stderr \"$(head -n 1 "$dir/err")\""
  }
  ask --help
  if [ "$(cat "$dir/rc")" != 0 ] || ! head -n 1 "$dir/out" | grep -q '^usage: ' || [ -s "$dir/err" ]; then
    bad --help
  fi
  cp "$dir/out" "$dir/long"
  ask -h
  if [ "$(cat "$dir/rc")" != 0 ] || ! cmp -s "$dir/out" "$dir/long" || [ -s "$dir/err" ]; then
    bad -h
  fi
  ask --no-such-argument
  if [ "$(cat "$dir/rc")" != 2 ] || ! grep -q 'usage: ' "$dir/err"; then bad --no-such-argument; fi
}
n=0
for program in "$@"; do
  n=$((n + 1))
  check "$program" "$tmp/$n" >"$tmp/$n.report" &
done
wait
failures=0
for i in $(seq 1 $n); do
  cat "$tmp/$i.report"
  failures=$((failures + $(grep -c '^FAIL ' "$tmp/$i.report" || true)))
done
echo "$# programs, $failures failures"
[ $failures = 0 ]
