#!/usr/bin/env bash
# The broadcast beside ffmpeg, against one local nginx, in one run:
#  1. the encode chain alone (MediaEncImp -> RtmpQueue -> RtmpPusher) and ffmpeg -c:v libx264 on the
#     same synthetic 1280x720 picture, as fast as each takes it (10 s);
#  2. the whole broadcast (livecast_bench --broadcast): the engine on the in-process deployment, the
#     broadcaster in its caster room with an injected 1280x720 @ 25 picture (frame number in its strip)
#     and a participant's 440 Hz tone: latency to a player on nginx, CPU per pushed picture by thread,
#     then the slow-link phase through a throttling relay;
#  3. ffmpeg pushing the same pictures and tone, paced to real time (-re), with the same x264 settings
#     (veryfast, zerolatency, one thread and slice, no B-frames, a key frame every 3 s) at the bitrate
#     the broadcast sent: its CPU per picture beside the broadcast's.
# Usage: bench/livecast_vs_ffmpeg.sh [seconds] [build dir]   (defaults: 60, build)
set -euo pipefail

usage="usage: bench/livecast_vs_ffmpeg.sh [seconds 10..600] [build dir]   (defaults: 60, build)"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
esac
if [ $# -gt 2 ]; then
  echo "livecast_vs_ffmpeg.sh: too many arguments" >&2
  echo "$usage" >&2
  exit 2
fi
secs=${1:-60}
build=${2:-build}
if ! [[ "$secs" =~ ^[0-9]{1,4}$ ]] || [ "$secs" -lt 10 ] || [ "$secs" -gt 600 ]; then
  echo "livecast_vs_ffmpeg.sh: bad seconds \"$secs\"" >&2
  echo "$usage" >&2
  exit 2
fi
bench=$build/bench/livecast_bench
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target livecast_bench)"; exit 1; }
w=1280; h=720; fps=25
tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -QUIT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$tmp/rec"
cat > "$tmp/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
pid $tmp/nginx.pid;
error_log $tmp/error.log info;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$port;
    chunk_size 4096;
    application live { live on; record all; record_path $tmp/rec; record_unique off; }
  }
}
CONF
nginx -p "$tmp/" -e "$tmp/error.log" -c "$tmp/nginx.conf" > "$tmp/nginx.out" 2>&1 &
pid=$!
for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done

probe() {
  ffprobe -v error -count_frames -select_streams v \
    -show_entries stream=nb_read_frames:format=duration,bit_rate -of default=nw=1:nk=1 "$1" | tr '\n' ' '
}
# Runs ffmpeg with the broadcast's x264 settings on raw pictures from stdin; $1: extra input options
# (-re), $2: kbit/s, $3: stream name, $4: seconds of tone. CPU seconds in $tmp/<name>.txt.
ffmpeg_push() {
  ffmpeg -hide_banner -nostats -benchmark -loglevel info \
      $1 -f rawvideo -pix_fmt yuv420p -s ${w}x${h} -r $fps -i - \
      $1 -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$4" \
      -map 0:v -map 1:a \
      -c:v libx264 -preset veryfast -tune zerolatency -profile:v main \
      -x264-params "threads=1:lookahead-threads=1:sliced-threads=0:keyint=75:min-keyint=75:bframes=0:repeat-headers=1" \
      -b:v ${2}k -maxrate ${2}k -bufsize ${2}k \
      -c:a aac -b:a 96k -ac 1 -f flv "rtmp://127.0.0.1:$port/live/$3" 2> "$tmp/$3.txt" || {
    cat "$tmp/$3.txt"; exit 1; }
}
ffmpeg_cpu() {
  local u s
  u=$(sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p' "$tmp/$1.txt" | tail -1)
  s=$(sed -n 's/.*stime=\([0-9.]*\)s.*/\1/p' "$tmp/$1.txt" | tail -1)
  awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }'
}

echo "== 1. the encode chain alone, as fast as it takes the pictures (10 s)"
"$bench" --url "rtmp://127.0.0.1:$port/live/chain" --seconds 10 --width $w --height $h --fps $fps \
  | tee "$tmp/chain.txt" | tail -1
"$bench" --raw-out --seconds 10 --width $w --height $h --fps $fps | ffmpeg_push "" 1000 ffmpegfast 10
read -r cframes _ _ <<< "$(probe "$tmp/rec/chain.flv")"
read -r fframes _ _ <<< "$(probe "$tmp/rec/ffmpegfast.flv")"
ccpu=$(sed -n 's/.*cpu_s=\([0-9.-]*\).*/\1/p' "$tmp/chain.txt")
fcpu=$(ffmpeg_cpu ffmpegfast)
printf "%-8s %10s %12s %9s\n" "" "cpu_s" "cpu_ms/frame" "frames"
printf "%-8s %10s %12.2f %9s\n" chain "$ccpu" "$(awk -v c="$ccpu" -v f="$cframes" 'BEGIN{print c*1000/f}')" "$cframes"
printf "%-8s %10s %12.2f %9s\n" ffmpeg "$fcpu" "$(awk -v c="$fcpu" -v f="$fframes" 'BEGIN{print c*1000/f}')" "$fframes"
echo "(chain cpu excludes drawing the picture; ffmpeg's is its own process only)"

echo
echo "== 2. the whole broadcast ($secs s measured, then the slow link)"
"$bench" --broadcast "rtmp://127.0.0.1:$port/live/cast" --seconds "$secs" --throttle | tee "$tmp/broadcast.txt"
ours=$(sed -n 's/^broadcast_cpu_ms_per_frame=\([0-9.]*\).*/\1/p' "$tmp/broadcast.txt")
kbps=$(sed -n 's/.*pictures, \([0-9]*\) kbit\/s sent.*/\1/p' "$tmp/broadcast.txt")
[ -n "$ours" ] && [ -n "$kbps" ] || { echo "the broadcast gave no figures"; exit 1; }

echo
echo "== 3. ffmpeg pushing the same pictures and tone, paced (-re), at the broadcast's $kbps kbit/s ($secs s)"
"$bench" --raw-out --pattern --seconds "$secs" --width $w --height $h --fps $fps | ffmpeg_push -re "$kbps" ffmpeg "$secs"
read -r fframes _ fbr <<< "$(probe "$tmp/rec/ffmpeg.flv")"
fcpu=$(ffmpeg_cpu ffmpeg)
theirs=$(awk -v c="$fcpu" -v f="$fframes" 'BEGIN{printf "%.3f", c*1000/f}')
echo
printf "%-10s %14s %10s\n" "" "cpu_ms/frame" "kbps"
printf "%-10s %14s %10s\n" broadcast "$ours" "$kbps"
printf "%-10s %14s %10.0f\n" ffmpeg "$theirs" "$(awk -v b="$fbr" 'BEGIN{print b/1000}')"
echo "ratio broadcast/ffmpeg: $(awk -v a="$ours" -v b="$theirs" 'BEGIN{printf "%.2f", a/b}')x   (goal: <= 1.0x;" \
  "the broadcast's figure is its engine threads and the injection, drawing left out; ffmpeg's is its" \
  "whole process, reading the pictures from a pipe)"
