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
failures=0
# Runs the program with one argument: exit status, stdout and stderr to files.
ask() {
  local program=$1 argument=$2 runner=()
  case "$program" in *.sh) runner=(bash) ;; esac
  timeout 30 "${runner[@]}" "$program" "$argument" >"$tmp/out" 2>"$tmp/err"
  echo $? >"$tmp/rc"
}
bad() {
  echo "FAIL $(basename "$1") $2: exit $(cat "$tmp/rc"), stdout \"$(head -n 1 "$tmp/out")\"," \
    "stderr \"$(head -n 1 "$tmp/err")\""
  failures=$((failures + 1))
}
for program in "$@"; do
  ask "$program" --help
  if [ "$(cat "$tmp/rc")" != 0 ] || ! head -n 1 "$tmp/out" | grep -q '^usage: ' || [ -s "$tmp/err" ]; then
    bad "$program" --help
  fi
  cp "$tmp/out" "$tmp/long"
  ask "$program" -h
  if [ "$(cat "$tmp/rc")" != 0 ] || ! cmp -s "$tmp/out" "$tmp/long" || [ -s "$tmp/err" ]; then
    bad "$program" -h
  fi
  ask "$program" --no-such-argument
  if [ "$(cat "$tmp/rc")" != 2 ] || ! grep -q 'usage: ' "$tmp/err"; then bad "$program" --no-such-argument; fi
done
echo "$# programs, $failures failures"
[ $failures = 0 ]
