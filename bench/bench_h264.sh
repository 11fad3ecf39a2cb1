#!/usr/bin/env bash
# sondrel on a 720x576 Main-profile H.264 stream (300 pictures from x264 at
# 2 Mbit/s, CABAC, B pictures) with the null output; the engine model
# completes every job at once, so the figure is the processor's: start-code
# search, header parsing, reference lists and the DPB, copying each slice
# into the engine's input FIFO. Prints pictures per second and peak memory,
# and beside them the time of ffmpeg copying the same stream to nowhere (it
# reads and parses the same bytes, decoding nothing).
#
#   bench/bench_h264.sh [build folder]     (default: build; run on demand)
#
# The stream is made by ffmpeg into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pictures=300
runs=5

cmake --build "$build" --target sondrel tindrel sarnoth yvrelle > /dev/null
dir=$build/bench
mkdir -p "$dir"
stream=$dir/bench_h264.264
if [ ! -s "$stream" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=8:allf=t" -frames:v $pictures \
    -pix_fmt yuv420p -c:v libx264 -profile:v main -level 3.0 -b:v 2M -maxrate 2M -bufsize 2M -g 12 -f h264 "$stream"
fi
cd "$dir"

# shellcheck source=timing.sh
source "$root/bench/timing.sh"
versus_ffmpeg "$build/sondrel/sondrel" "$stream" $pictures "720x576 H.264 Main"
