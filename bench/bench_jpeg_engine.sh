#!/usr/bin/env bash
# The video decoder filter's engine JPEG path: graphrun with the test source,
# marvask and the MPE1 renderer (releasing every picture at once, not paced
# to the clock) on bench_jpeg.sh's 1920x1080 4:2:0 picture, beside djpeg
# with its integer transform on the same picture. The filter runs a stream
# of N copies of the picture (one sample each) and one copy; the processor
# time per picture is the difference over N - 1, so start-up does not count.
# djpeg's figure is its whole process on the one picture. Each figure is the
# best of five runs on one processor: processor time (perf's task-clock when
# perf may count, else user + system).
#
# The engine model runs in the same process and reconstructs every strip on
# the processor (a double-precision transform): the filter is timed twice,
# with the model reconstructing (the whole decode) and with KIT_MPE_JPEG=off
# (the model completes the jobs at once), which is the filter's own path, the
# figure the target is about (on the device the engine transforms).
#
#   bench/bench_jpeg_engine.sh [build folder] [N]   (default: build, 40)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
n=${2:-40}
runs=5

cmake --build "$build" --target graphrun marvask dstest_esource tindrel sarnoth yvrelle > /dev/null
dir=$build/bench
mkdir -p "$dir"
jpg=$dir/bench_jpeg.jpg
if [ ! -s "$jpg" ]; then
  # As bench_jpeg.sh makes it: noise over the test pattern.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=1,noise=alls=12:allf=t" -frames:v 1 "$dir/bench_jpeg.ppm"
  cjpeg -quality 85 -sample 2x2 -outfile "$jpg" "$dir/bench_jpeg.ppm"
fi
cd "$dir"
stream=bench_jpeg_engine.mjpg
for _ in $(seq "$n"); do cat "$jpg"; done > "$stream"
export KIT_FILTER_PATH=$build/filters:$build/tests/filters/videodecoder/filters
export KIT_REGISTRY=$dir/bench_jpeg_engine_registry.txt
rm -f "$KIT_REGISTRY"  # its own: another bench's registrations would change what RenderFile builds
# Its own folder for the named objects: another program holding the engine
# ("Vcodec_Access") elsewhere on the machine must not refuse the filter.
export KIT_RUNTIME_DIR=$dir/runtime_jpeg_engine
mkdir -p "$KIT_RUNTIME_DIR"

one_cpu=()
if command -v taskset > /dev/null; then one_cpu=(taskset -c "$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')"); fi

# The least processor seconds of $runs runs: perf's task-clock where perf
# may count (to the microsecond), else user + system from time (to 10 ms).
use_perf=0
if command -v perf > /dev/null && perf stat -x, -e task-clock -o /dev/null true > /dev/null 2>&1; then use_perf=1; fi
best_cpu() {
  local name=$1
  shift
  local best=""
  for _ in $(seq $runs); do
    local cpu
    if [ $use_perf = 1 ]; then
      "${one_cpu[@]}" perf stat -x, -e task-clock -o "$name.perf" "$@" < /dev/null > "$name.log" 2>&1
      cpu=$(awk -F, '/task-clock/ { printf "%.4f", $1 / 1000 }' "$name.perf")
    else
      "${one_cpu[@]}" /usr/bin/time -f '%U %S' -o "$name.time" "$@" < /dev/null > "$name.log" 2>&1
      local user sys
      read -r user sys < "$name.time"
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    fi
    if [ -z "$best" ] || awk "BEGIN{exit !($cpu < $best)}"; then best=$cpu; fi
  done
  echo "$best"
}

graphrun=$build/tools/graphrun/graphrun
many=$(best_cpu filter_n "$graphrun" --fast "$stream")
grep -q "event EC_COMPLETE" filter_n.log || { echo "graphrun did not complete:" >&2; cat filter_n.log >&2; exit 1; }
one=$(best_cpu filter_1 "$graphrun" --fast "$jpg")
ownMany=$(best_cpu own_n env KIT_MPE_JPEG=off "$graphrun" --fast "$stream")
ownOne=$(best_cpu own_1 env KIT_MPE_JPEG=off "$graphrun" --fast "$jpg")
if [ $use_perf = 1 ]; then
  djpeg=$(best_cpu djpeg djpeg -dct int -outfile /dev/null "$jpg")
else
  # N runs in one timed shell: one run is below time's resolution (the
  # shell's own forks count too).
  djpegN=$(best_cpu djpeg bash -c "for _ in \$(seq $n); do djpeg -dct int -outfile /dev/null '$jpg'; done")
  djpeg=$(awk -v t="$djpegN" -v n="$n" 'BEGIN { printf "%.5f", t / n }')
fi

# The pictures that reached the renderer, with the model reconstructing:
# the stream's are its N copies of the one picture, each the same, and that
# picture is ffmpeg's decoding of it at 50 dB PSNR or more (the model's
# transform is in double precision, so not bit for bit).
frame=$((1920 * 1080 * 3 / 2))
rm -f dump_1920x1080.yuv
"$graphrun" --fast --yuv "$jpg" > filter_yuv.log 2>&1
mv dump_1920x1080.yuv one.yuv 2> /dev/null || : > one.yuv
"$graphrun" --fast --yuv "$stream" > filter_yuv.log 2>&1
[ -s dump_1920x1080.yuv ] || : > dump_1920x1080.yuv
if [ "$(stat -c %s one.yuv)" != "$frame" ] || [ "$(stat -c %s dump_1920x1080.yuv)" != $((n * frame)) ] ||
  ! cmp -s dump_1920x1080.yuv <(for _ in $(seq "$n"); do cat one.yuv; done); then
  echo "$(basename "$0"): the filter showed $(($(stat -c %s dump_1920x1080.yuv) / frame)) pictures of $n, or not each the picture alone" >&2
  exit 1
fi
ffmpeg -v error -y -i "$jpg" -f rawvideo -pix_fmt yuvj420p ref.yuv
psnr=$(ffmpeg -v info -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i one.yuv -f rawvideo -pix_fmt yuv420p -s 1920x1080 \
  -i ref.yuv -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1)
rm -f one.yuv ref.yuv dump_1920x1080.yuv
if ! awk -v p="${psnr:-0}" 'BEGIN { exit !(p == "inf" || p + 0 >= 50) }'; then
  echo "$(basename "$0"): the filter's picture is ${psnr:-not} dB PSNR from ffmpeg's decoding (floor 50); no time is reported" >&2
  exit 1
fi
echo "the filter: $n pictures of $n shown, each the picture, $psnr dB PSNR against ffmpeg's decoding"

echo "picture: $jpg, $(stat -c %s "$jpg") bytes, 1920x1080 4:2:0, quality 85; stream of $n"
awk -v a="$many" -v b="$one" -v oa="$ownMany" -v ob="$ownOne" -v n="$n" -v d="$djpeg" 'BEGIN {
  whole = (a - b) / (n - 1)
  own = (oa - ob) / (n - 1)
  printf "graphrun + marvask + engine model:  %.3f s for %d pictures, %.3f s for 1: %.4f s per picture\n", a, n, b, whole
  printf "the same, model not reconstructing: %.3f s for %d pictures, %.3f s for 1: %.4f s per picture\n", oa, n, ob, own
  printf "djpeg -dct int:                     %.4f s processor\n", d
  printf "filter path / djpeg: %.2f (target: at most 1); with the engine model: %.2f\n", (d > 0 ? own / d : 0), (d > 0 ? whole / d : 0)
}'
