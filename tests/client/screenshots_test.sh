#!/usr/bin/env bash
# scripts/screenshots against this build: eight pictures, none blank, and
# (in a sanitizer build) no sanitizer report from the client, the bots or
# the servers while they were taken.
# Usage: screenshots_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
# A folder of this run's own: suite runs side by side in one build each take
# their pictures (a run folder is used by one run at a time). A run that
# fails keeps its folder to be looked at (scripts/screenshots alone puts its
# pictures in build/screenshots).
out=$(mktemp -d "$build_dir/screenshots-test.XXXXXX")
BUILD_DIR=$build_dir SCREENSHOTS_DIR=$out "$source_dir/scripts/screenshots" ||
  { echo "scripts/screenshots failed; its files: $out" >&2; exit 1; }
# Each picture is looked at by ffmpeg and ffprobe, whose starts cost seconds
# on a loaded machine: the eight are looked at side by side, each into a
# report of its own.
looks=$(mktemp -d)
trap 'rm -rf "$looks"' EXIT
check() {
  local picture=$1
  local file=$out/$picture.png
  [ -s "$file" ] || { echo "$file is missing"; return 1; }
  local stats lo hi size
  stats=$(ffmpeg -v error -i "$file" -vf "signalstats,metadata=mode=print:file=-" -f null -)
  lo=$(sed -n 's/.*YMIN=\([0-9]*\).*/\1/p' <<<"$stats" | head -n 1)
  hi=$(sed -n 's/.*YMAX=\([0-9]*\).*/\1/p' <<<"$stats" | head -n 1)
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$file")
  echo "$picture.png: $size, brightness $lo..$hi"
  [ "$size" = "1280,800" ] || { echo "$file is $size, not 1280x800"; return 1; }
  [ -n "$lo" ] && [ "$lo" != "$hi" ] || { echo "$file is blank"; return 1; }
}
pictures=(login room room-chat room-participants invite settings settings-video screen-share)
for picture in "${pictures[@]}"; do
  (if check "$picture" >"$looks/$picture" 2>&1; then echo 0; else echo 1; fi >"$looks/$picture.rc") &
done
wait
failed=0
for picture in "${pictures[@]}"; do
  if [ "$(cat "$looks/$picture.rc")" = 0 ]; then
    cat "$looks/$picture"
  else
    cat "$looks/$picture" >&2
    failed=1
  fi
done
[ $failed = 0 ] || { echo "the pictures: $out" >&2; exit 1; }
# Everything the run's programs wrote: the client's output, the bots' warnings
# and the servers' logs.
reports=$(grep -l -E "WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer" \
  "$out"/run/vindoro.out "$out"/run/bot*.err "$out"/run/*.log "$out"/run.log \
  2>/dev/null || true)
if [ -n "$reports" ]; then
  echo "sanitizer reports in:" $reports >&2
  for file in $reports; do grep -A30 -E "WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$file" | head -60 >&2; done
  echo "the run's files: $out" >&2
  exit 1
fi
rm -rf "$out"
