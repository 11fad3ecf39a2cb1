#!/usr/bin/env bash
# sondrel on a 720x576 MPEG-2 transport stream (300 pictures, I, P and B)
# with the null output; the engine model completes every job at once, so the
# figure is the processor's: demultiplexing, header parsing, engine jobs,
# picture management. Prints pictures per second and peak memory, and beside
# them the time of ffmpeg copying the same file's streams to nowhere (it
# reads and demultiplexes the same bytes, decoding nothing).
#
#   bench/bench_mpeg2.sh [build folder]     (default: build; run on demand)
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
ts=$dir/bench_mpeg2.ts
if [ ! -s "$ts" ]; then
  # Moving noise over the test pattern keeps the bit rate near a broadcast's.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=8:allf=t" -frames:v $pictures \
    -c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -f mpegts "$ts"
fi
cd "$dir"

# shellcheck source=timing.sh
source "$root/bench/timing.sh"
versus_ffmpeg "$build/sondrel/sondrel" "$ts" $pictures "720x576 MPEG-2"
