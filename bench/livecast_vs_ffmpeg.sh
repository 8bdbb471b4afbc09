#!/usr/bin/env bash
# Pushes the same N seconds of 1280x720 @ 25 fps with a 440 Hz tone to a local nginx,
# once through our encode chain (livecast_bench) and once through ffmpeg -c:v libx264
# with the same preset, bitrate, key-frame interval and no B-frames, then prints both
# side by side with what the server recorded.
# Usage: bench/livecast_vs_ffmpeg.sh [seconds] [build dir]   (defaults: 10, build)
set -euo pipefail

case "${1:-}" in
  -h|--help) echo "usage: bench/livecast_vs_ffmpeg.sh [seconds] [build dir]   (defaults: 10, build)"; exit 0 ;;
esac
if [ $# -gt 2 ]; then
  echo "livecast_vs_ffmpeg.sh: too many arguments" >&2
  echo "usage: bench/livecast_vs_ffmpeg.sh [seconds] [build dir]   (defaults: 10, build)" >&2
  exit 2
fi
secs=${1:-10}
build=${2:-build}
if ! [[ "$secs" =~ ^[0-9]{1,4}$ ]] || [ "$secs" -lt 1 ] || [ "$secs" -gt 3600 ]; then
  echo "livecast_vs_ffmpeg.sh: bad seconds \"$secs\"" >&2
  echo "usage: bench/livecast_vs_ffmpeg.sh [seconds] [build dir]   (defaults: 10, build)" >&2
  exit 2
fi
bench=$build/bench/livecast_bench
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target livecast_bench)"; exit 1; }
w=1280; h=720; fps=25
# The chain starts a 1280x720 picture at 2/3 of its 1500 kbit/s standard rate.
kbps=1000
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

echo "== our chain (MediaEncImp -> RtmpQueue -> RtmpPusher)"
"$bench" --url "rtmp://127.0.0.1:$port/live/chain" --seconds "$secs" --width $w --height $h --fps $fps \
  | tee "$tmp/chain.txt"

echo
echo "== ffmpeg -c:v libx264 (veryfast, zerolatency, one thread and slice, keyint 3000, no B-frames)"
"$bench" --raw-out --seconds "$secs" --width $w --height $h --fps $fps \
  | ffmpeg -hide_banner -nostats -benchmark -loglevel info \
      -f rawvideo -pix_fmt yuv420p -s ${w}x${h} -r $fps -i - \
      -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$secs" \
      -map 0:v -map 1:a \
      -c:v libx264 -preset veryfast -tune zerolatency -profile:v main \
      -x264-params "threads=1:sliced-threads=0:keyint=3000:bframes=0:repeat-headers=1" \
      -b:v ${kbps}k -maxrate ${kbps}k -bufsize ${kbps}k \
      -c:a aac -b:a 96k -ac 1 -f flv "rtmp://127.0.0.1:$port/live/ffmpeg" 2> "$tmp/ffmpeg.txt" || {
    cat "$tmp/ffmpeg.txt"; exit 1; }
grep -E "bench:" "$tmp/ffmpeg.txt" || true
utime=$(sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p' "$tmp/ffmpeg.txt" | tail -1)
stime=$(sed -n 's/.*stime=\([0-9.]*\)s.*/\1/p' "$tmp/ffmpeg.txt" | tail -1)
rtime=$(sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' "$tmp/ffmpeg.txt" | tail -1)

kill -QUIT "$pid"; wait "$pid" 2>/dev/null || true; pid=

probe() {
  ffprobe -v error -count_frames -select_streams v \
    -show_entries stream=nb_read_frames:format=duration,bit_rate -of default=nw=1:nk=1 "$1" | tr '\n' ' '
}
read -r cframes cdur cbr <<< "$(probe "$tmp/rec/chain.flv")"
read -r fframes fdur fbr <<< "$(probe "$tmp/rec/ffmpeg.flv")"
ccpu=$(sed -n 's/.*cpu_s=\([0-9.-]*\).*/\1/p' "$tmp/chain.txt")
cwall=$(sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p' "$tmp/chain.txt")
fcpu=$(awk -v u="$utime" -v s="$stime" 'BEGIN { printf "%.2f", u + s }')

echo
printf "%-8s %10s %12s %10s %9s %12s\n" "" "cpu_s" "cpu_ms/frame" "wall_s" "frames" "kbps(file)"
printf "%-8s %10s %12.2f %10s %9s %12.0f\n" chain "$ccpu" "$(awk -v c="$ccpu" -v f="$cframes" 'BEGIN{print c*1000/f}')" \
  "$cwall" "$cframes" "$(awk -v b="$cbr" 'BEGIN{print b/1000}')"
printf "%-8s %10s %12.2f %10s %9s %12.0f\n" ffmpeg "$fcpu" "$(awk -v c="$fcpu" -v f="$fframes" 'BEGIN{print c*1000/f}')" \
  "$rtime" "$fframes" "$(awk -v b="$fbr" 'BEGIN{print b/1000}')"
echo "(chain cpu excludes drawing the picture; ffmpeg's is its own process only)"
