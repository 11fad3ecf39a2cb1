#!/usr/bin/env bash
# The video decoder filter in a graph: graphrun with the test stream source,
# marvask and the MPE1 renderer (releasing every picture at once, no CRC, not
# paced to the clock) on the MPEG-2 benchmark's 720x576 stream of 300
# pictures, beside sondrel with the null output on the same file, and
# ffmpeg copying that file to nowhere. The engine model completes every job
# at once, so the figures are the processor's. Prints pictures per second
# and peak memory of each; the target is the filter within 10% of sondrel.
#
#   bench/bench_marvask.sh [build folder]     (default: build; run on demand)
#
# The stream is bench_mpeg2's (made by ffmpeg into <build>/bench/ on the
# first run): its video as an elementary stream, which the test source takes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pictures=300
runs=5

cmake --build "$build" --target graphrun marvask dstest_esource sondrel tindrel sarnoth yvrelle > /dev/null
dir=$build/bench
mkdir -p "$dir"
ts=$dir/bench_mpeg2.ts
m2v=$dir/bench_marvask.m2v
if [ ! -s "$ts" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=8:allf=t" -frames:v $pictures \
    -c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -f mpegts "$ts"
fi
if [ ! -s "$m2v" ]; then
  ffmpeg -v error -y -i "$ts" -map 0:v -c copy -f mpeg2video "$m2v"
fi
cd "$dir"
# Only the libraries of this graph: graphrun registers every library on its
# path at start, and the build's other filters would be timed as marvask's.
filters=$dir/bench_marvask_filters
rm -rf "$filters"
mkdir -p "$filters"
ln -s "$build/filters/libmarvask.so" "$filters/"
export KIT_FILTER_PATH=$filters:$build/tests/filters/videodecoder/filters
export KIT_REGISTRY=$dir/bench_marvask_registry.txt
rm -f "$KIT_REGISTRY"  # its own: another bench's registrations would change what RenderFile builds
# Named objects of our own: an engine user elsewhere on the machine would
# otherwise make the filter refuse to start (one engine user at a time).
export KIT_RUNTIME_DIR=$dir/runtime

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"

# Once with the CRC list, to count the pictures that reached the renderer:
# ffprobe's count of the stream's (the engine model reconstructs no MPEG-2
# picture, so their count is what can be compared, not their pixels).
rm -f dump_720x576.crc
"$build/tools/graphrun/graphrun" --fast --crc "$m2v" > graphrun_crc.log 2>&1 || true
same_pictures "graphrun (test source, marvask, MPE1)" "$(cat dump_720x576.crc 2> /dev/null | wc -l)" "$m2v"
read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast "$m2v")
if ! grep -q "event EC_COMPLETE" graphrun.log || ! grep -q "BSA no slice errors" graphrun.log; then
  echo "graphrun did not play the stream cleanly:" >&2
  cat graphrun.log >&2
  exit 1
fi
read -r sTime sKb < <(best sondrel "$build/sondrel/sondrel" +voutput=null "$m2v")
played=$(sed -n 's/.*(\([0-9]*\) pictures for.*/\1/p' sondrel.log | tail -1)
same_pictures "sondrel +voutput=null" "$played" "$m2v"
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -i "$m2v" -c copy -f null -)

echo "stream: $m2v, $(stat -c %s "$m2v") bytes, 720x576 MPEG-2, $pictures pictures"
report() {
  awk -v name="$1" -v n="$2" -v t="$3" -v kb="$4" \
    'BEGIN { printf "%-40s %d pictures in %.3f s = %5.0f pictures/s, peak memory %.1f MB\n", name, n, t, (t > 0 ? n / t : 0), kb / 1024 }'
}
report "graphrun (test source, marvask, MPE1):" $pictures "$gTime" "$gKb"
report "sondrel +voutput=null:" "$played" "$sTime" "$sKb"
report "ffmpeg -c copy -f null:" $pictures "$fTime" "$fKb"
awk -v g="$gTime" -v s="$sTime" -v n="$played" -v p=$pictures \
  'BEGIN { printf "marvask: %.1f%% of sondrel'"'"'s pictures per second (target 90%% or more)\n", 100 * (p / g) / (n / s) }'
