#!/usr/bin/env bash
# Media loop-back: zmt_roomserver on an ephemeral port, a subscriber and a
# publisher (bench/media_peer) sending the virtual camera at 1280x720 @ 25 fps
# and the microphone through it for N seconds. Beside them, in the same run,
# ffmpeg paced to real time (-re, the fair peer of a real-time client) encodes
# the same pictures with libx264 at our settings and libopus, and decodes such
# a stream on one thread. Prints capture-to-render latency (pictures matched by
# the number drawn in them, CLOCK_MONOTONIC), the pictures lost, CPU per
# picture of each peer and its ratio to ffmpeg paced, each side (and, for
# reference, to ffmpeg run as fast as it can, before the peers start).
# Builds nothing: expects the build dir (cmake -DZMT_BUILD_BENCH=ON; a Release
# build is the one to measure).
usage() {
  cat <<USAGE
usage: bench/media_loopback.sh [seconds] [build dir]
  seconds    how long the peers run, 1..3600 (default 30)
  build dir  where media_peer and zmt_roomserver were built (default build)
USAGE
}
set -euo pipefail

case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
if [ $# -gt 2 ]; then echo "media_loopback.sh: too many arguments" >&2; usage >&2; exit 2; fi
secs=${1:-30}
build=${2:-build}
if ! [[ "$secs" =~ ^[0-9]{1,4}$ ]] || [ "$secs" -lt 1 ] || [ "$secs" -gt 3600 ]; then
  echo "media_loopback.sh: bad seconds \"$secs\"" >&2; usage >&2; exit 2
fi
[ -d "$build" ] || { echo "media_loopback.sh: no build dir \"$build\"" >&2; usage >&2; exit 2; }
peer=$build/bench/media_peer
server=$build/servers/roomserver/zmt_roomserver
for exe in "$peer" "$server"; do
  [ -x "$exe" ] || { echo "build $exe first (cmake --build $build --target media_peer zmt_roomserver_app)"; exit 1; }
done
w=1280; h=720; fps=25
# Our encoder's settings (zmtbase/src/codec/h264encoder.cc, session/videosender.cc):
# veryfast + zerolatency, one thread and slice, baseline, no B-frames,
# key interval 10 s of pictures, ABR 1500 kbit/s at 1280x720 with a one-second
# VBV; Opus 48 kHz mono, 20 ms, 32 kbit/s, VoIP.
kbps=1500
keyint=$((fps * 10))
x264_args=(-c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -threads 1 -g $keyint
  -x264-params "threads=1:lookahead-threads=1:sliced-threads=0:slices=1:keyint=$keyint:bframes=0:repeat-headers=1"
  -b:v ${kbps}k -maxrate ${kbps}k -bufsize ${kbps}k
  -c:a libopus -b:a 32k -application voip -frame_duration 20 -ac 1 -ar 48000)

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to $2 tenths of a second for a line matching $3 in file $1.
wait_line() {
  for _ in $(seq "$2"); do grep -q "$3" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# Stops pid $1: waits $2 tenths of a second for it to end, then SIGTERM.
stop_pid() {
  for _ in $(seq "$2"); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -TERM "$1" 2>/dev/null || true
}

echo "== ffmpeg as fast as it can (the reference of earlier runs): libx264 (veryfast, zerolatency, threads=1, keyint $keyint, no B-frames, $kbps kbit/s) and libopus"
"$peer" raw --seconds "$secs" --size ${w}x${h} --fps $fps 2> "$tmp/raw.err" \
  | ffmpeg -hide_banner -nostats -benchmark -loglevel info \
      -f rawvideo -pix_fmt yuv420p -s ${w}x${h} -r $fps -i - \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$secs" \
      -map 0:v -map 1:a "${x264_args[@]}" \
      -y "$tmp/ffmpeg.mkv" 2> "$tmp/enc.txt" || { cat "$tmp/enc.txt"; exit 1; }
ffmpeg -hide_banner -nostats -benchmark -threads 1 -i "$tmp/ffmpeg.mkv" -map 0 -f null - 2> "$tmp/dec.txt" \
  || { cat "$tmp/dec.txt"; exit 1; }

# The server admits room tickets: a secret for this run, which the peers sign theirs with.
(umask 077 && openssl rand -hex 32 > "$tmp/ticket-secret")
"$server" --ticket-secret-file "$tmp/ticket-secret" > "$tmp/server.out" 2> "$tmp/server.err" &
spid=$!; pids+=("$spid")
wait_line "$tmp/server.out" 50 "listening on" || { cat "$tmp/server.err"; echo "the room server did not start"; exit 1; }
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/server.out")
echo "== zmt_roomserver on 127.0.0.1:$port; ${w}x${h} @ $fps fps and a 440 Hz microphone for $secs s,"
echo "   ffmpeg paced to real time encoding and decoding the same beside them"

export ZMT_VIRTUAL_DEVICES="camera:Bench:color=#00A0FF;mic:Tone:tone=440;speaker:Out"
"$peer" subscribe --server "127.0.0.1:$port" --room bench --user sub --seconds "$secs" \
  --ticket-secret-file "$tmp/ticket-secret" \
  > "$tmp/sub.out" 2> "$tmp/sub.err" &
subpid=$!; pids+=("$subpid")
wait_line "$tmp/sub.err" 100 "waits for a camera" || { cat "$tmp/sub.err"; echo "the subscriber did not join"; exit 1; }
"$peer" publish --server "127.0.0.1:$port" --room bench --user pub --seconds "$secs" --size ${w}x${h} --fps $fps \
  --ticket-secret-file "$tmp/ticket-secret" \
  > "$tmp/pub.out" 2> "$tmp/pub.err" &
pubpid=$!; pids+=("$pubpid")
# ffmpeg paced: the same pictures and tone read at their own rate, and the stream above decoded at its rate.
( "$peer" raw --seconds "$secs" --size ${w}x${h} --fps $fps 2> /dev/null \
  | ffmpeg -hide_banner -nostats -benchmark -loglevel info \
      -re -f rawvideo -pix_fmt yuv420p -s ${w}x${h} -r $fps -i - \
      -re -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$secs" \
      -map 0:v -map 1:a "${x264_args[@]}" -f matroska -y "$tmp/paced.mkv" 2> "$tmp/enc_paced.txt" ) &
encpid=$!; pids+=("$encpid")
ffmpeg -hide_banner -nostats -benchmark -threads 1 -re -i "$tmp/ffmpeg.mkv" -map 0 -f null - \
  2> "$tmp/dec_paced.txt" &
decpid=$!; pids+=("$decpid")
pub_rc=0; sub_rc=0
stop_pid "$pubpid" $(( (secs + 20) * 10 )) || true
wait "$pubpid" 2>/dev/null || pub_rc=$?
stop_pid "$subpid" 150 || true
wait "$subpid" 2>/dev/null || sub_rc=$?
wait "$encpid" || { cat "$tmp/enc_paced.txt"; echo "ffmpeg paced encoding failed"; exit 1; }
wait "$decpid" || { cat "$tmp/dec_paced.txt"; echo "ffmpeg paced decoding failed"; exit 1; }
stop_pid "$spid" 0
pids=()
for side in pub sub; do
  grep -q '^summary' "$tmp/$side.out" || { cat "$tmp/$side.err"; echo "the ${side} peer printed no summary"; exit 1; }
done
if [ "$pub_rc" != 0 ] || [ "$sub_rc" != 0 ]; then
  cat "$tmp/pub.err" "$tmp/sub.err"; echo "a peer failed (publisher $pub_rc, subscriber $sub_rc)"; exit 1
fi

echo "== our codecs alone on the same pictures, one thread (media_peer codecs)"
"$peer" codecs --seconds "$secs" --size ${w}x${h} --fps $fps > "$tmp/codecs.out"
cat "$tmp/codecs.out"

python3 - "$tmp" "$secs" "$fps" <<'PY'
import re, statistics, sys

tmp, secs, fps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def read(side):
    lines = open(f"{tmp}/{side}.out").read().split("\n")
    rows = [l.split() for l in lines if l]
    summary = dict(kv.split("=", 1) for kv in next(r for r in rows if r[0] == "summary")[1:])
    threads = [(r[1], float(r[2])) for r in rows if r[0] == "thread"]
    return rows, summary, threads

def bench(path):
    text = open(path).read()
    u = float(re.findall(r"utime=([0-9.]+)s", text)[-1])
    s = float(re.findall(r"stime=([0-9.]+)s", text)[-1])
    return u + s

prow, psum, pthreads = read("pub")
srow, ssum, sthreads = read("sub")
captured = {}
for r in prow:
    if r[0] == "capture" and int(r[1]) >= 0:
        captured.setdefault(int(r[1]), int(r[2]))
rendered, unread = {}, 0
for r in srow:
    if r[0] != "render":
        continue
    n = int(r[1])
    if n < 0:
        unread += 1
    else:
        rendered.setdefault(n, int(r[2]))

print()
if not rendered:
    print("no picture reached the subscriber's render")
    sys.exit(1)
# Counted from the first picture the subscriber showed (before it: joining
# and the first key frame) to the last one the publisher counted.
first, last = min(rendered), max(captured)
window = [n for n in captured if first <= n <= last]
lost = [n for n in window if n not in rendered]
lat = sorted((rendered[n] - captured[n]) / 1e6 for n in rendered if n in captured)
med = statistics.median(lat)
p95 = lat[min(len(lat) - 1, int(round(0.95 * (len(lat) - 1))))]
print(f"pictures: {len(captured)} captured, {len(rendered)} distinct rendered "
      f"({unread} without a readable number), {first} captured before the first render")
print(f"lost: {len(lost)} of {len(window)} captured from picture {first} to {last}"
      + (f" (first lost: {lost[:8]})" if lost else ""))
print(f"capture-to-render latency over {len(lat)} pictures: median {med:.1f} ms, "
      f"95th percentile {p95:.1f} ms, min {lat[0]:.1f} ms, max {lat[-1]:.1f} ms")

raw = open(f"{tmp}/raw.err").read()
draw_ms = float(re.search(r"draw_ms_per_frame=([0-9.]+)", raw).group(1))
frames = secs * fps
enc_ms = bench(f"{tmp}/enc.txt") * 1000 / frames
dec_ms = bench(f"{tmp}/dec.txt") * 1000 / frames
enc_paced_ms = bench(f"{tmp}/enc_paced.txt") * 1000 / frames
dec_paced_ms = bench(f"{tmp}/dec_paced.txt") * 1000 / frames
pub_ms = float(psum["cpu_ms_per_frame"])
sub_ms = float(ssum["cpu_ms_per_frame"])
pub_cmp = pub_ms - draw_ms

print()
print(f"{'':26} {'cpu_s':>8} {'frames':>7} {'ms/frame':>9} {'ffmpeg paced':>13} {'ratio':>6} {'ffmpeg fast':>12} {'ratio':>6}")
print(f"{'publisher (all)':26} {float(psum['cpu_s']):8.2f} {psum['frames']:>7} {pub_ms:9.2f} {enc_paced_ms:13.2f} "
      f"{pub_ms / enc_paced_ms:6.2f} {enc_ms:12.2f} {pub_ms / enc_ms:6.2f}")
print(f"{'publisher (less drawing)':26} {'':8} {'':7} {pub_cmp:9.2f} {enc_paced_ms:13.2f} {pub_cmp / enc_paced_ms:6.2f} "
      f"{enc_ms:12.2f} {pub_cmp / enc_ms:6.2f}")
print(f"{'subscriber':26} {float(ssum['cpu_s']):8.2f} {ssum['frames']:>7} {sub_ms:9.2f} {dec_paced_ms:13.2f} "
      f"{sub_ms / dec_paced_ms:6.2f} {dec_ms:12.2f} {sub_ms / dec_ms:6.2f}")
print(f"(drawing the test pattern: {draw_ms:.2f} ms/frame, which ffmpeg is spared: it reads the pictures ready-made;"
      f" paced: ffmpeg -re beside the peers, fast: ffmpeg as fast as it can before them)")

def show(title, threads, nframes):
    print(f"{title} threads (cpu s while measured, ms/frame):")
    merged = {}
    for name, cpu in threads:
        merged[name] = merged.get(name, 0.0) + cpu
    for name, cpu in sorted(merged.items(), key=lambda kv: -kv[1]):
        if cpu > 0:
            print(f"  {name:24} {cpu:7.2f} {cpu * 1000 / max(1, nframes):7.2f}")

show("publisher", pthreads, int(psum["frames"]))
show("subscriber", sthreads, int(ssum["frames"]))

print()
goals = [
    ("median latency <= 100 ms", med <= 100, f"{med:.1f} ms"),
    ("no picture lost", not lost, f"{len(lost)} lost"),
    ("publisher CPU/frame <= 1.1x ffmpeg paced encode (less drawing)", pub_cmp <= 1.1 * enc_paced_ms,
     f"{pub_cmp / enc_paced_ms:.2f}x"),
    ("subscriber CPU/frame <= 1.2x ffmpeg paced decode", sub_ms <= 1.2 * dec_paced_ms, f"{sub_ms / dec_paced_ms:.2f}x"),
]
for name, ok, value in goals:
    print(f"{'met   ' if ok else 'MISSED'} {name}: {value}")

codecs = dict(kv.split("=", 1) for kv in open(f"{tmp}/codecs.out").read().split()[1:])

def top(threads):
    merged = {}
    for name, cpu in threads:
        merged[name] = merged.get(name, 0.0) + cpu
    total = sum(merged.values()) or 1.0
    name, cpu = max(merged.items(), key=lambda kv: kv[1])
    return f"{name} ({100 * cpu / total:.0f}% of the threads' CPU)"

own_enc = float(codecs["encode_ms"]) + float(codecs["opus_encode_ms"])
own_dec = float(codecs["decode_ms"]) + float(codecs["opus_decode_ms"])
if not goals[2][1]:
    print(f"  publisher: costs most {top(pthreads)}; the camera thread draws and encodes. Our codecs alone take "
          f"{own_enc:.2f} ms/frame (x264 {codecs['encode_ms']}, Opus {codecs['opus_encode_ms']}), drawing {draw_ms:.2f}: "
          f"{pub_ms - own_enc - draw_ms:.2f} ms/frame go elsewhere in the session")
if not goals[3][1]:
    print(f"  subscriber: costs most {top(sthreads)}; the decoding thread decodes and renders. Our decoders alone "
          f"take {own_dec:.2f} ms/frame (H.264 {codecs['decode_ms']}, Opus {codecs['opus_decode_ms']}): "
          f"{sub_ms - own_dec:.2f} ms/frame go elsewhere in the session")
PY
