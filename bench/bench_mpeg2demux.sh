#!/usr/bin/env bash
# graphrun demultiplexing bench_mpeg2.sh's 720x576 MPEG-2 transport stream
# (300 pictures) with the MPEG-2 demultiplexer filter alone (added to the
# graph by its class id, since its merit keeps the graph from picking it;
# each pin into a capture sink, not paced to the clock), beside ffmpeg
# copying the same file's packets to nowhere
# (ffmpeg -threads 1 -i FILE -c copy -f null -). Prints wall time (best of
# several runs), the cost per sample and per MB, and peak memory.
#
#   bench/bench_mpeg2demux.sh [build folder]     (default: build; run on demand)
#
# The stream is made by ffmpeg into <build>/bench/ on the first run, as
# bench_mpeg2.sh makes it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pictures=300
runs=5

cmake --build "$build" --target graphrun ruvelle > /dev/null
dir=$build/bench
mkdir -p "$dir/mpeg2filters"
ts=$dir/bench_mpeg2.ts
if [ ! -s "$ts" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=8:allf=t" -frames:v $pictures \
    -c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -f mpegts "$ts"
fi
cd "$dir"
ln -sf "$build/filters/libruvelle.so" mpeg2filters/libruvelle.so  # the filter alone
export KIT_FILTER_PATH=$dir/mpeg2filters
export KIT_REGISTRY=$dir/bench_mpeg2demux_registry.txt

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --capture \
  "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}" "$ts")
if ! grep -q "event EC_COMPLETE" graphrun.log; then
  echo "graphrun did not play the file:" >&2
  cat graphrun.log >&2
  exit 1
fi
# Before the time is reported: each stream whole, the bytes each pin
# delivered against the payload of ffmpeg -c copy's packets.
same_payload "graphrun --capture" graphrun.log "$ts"
samples=$(grep -c ": sample " graphrun.log)
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -threads 1 -i "$ts" -c copy -f null -)

mb=$(awk -v b="$(stat -c %s "$ts")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "input: $ts, $mb MB, $pictures pictures 720x576 MPEG-2, $samples samples delivered"
for row in "graphrun $gTime $gKb" "ffmpeg $fTime $fKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v f="$samples" -v mb="$mb" \
    'BEGIN { printf "%-9s %.4f s wall, %.2f us per sample, %.2f ms per MB, peak %d KB\n", n, t, t * 1e6 / f, t * 1000 / mb, kb }'
done
awk -v g="$gTime" -v f="$fTime" 'BEGIN { printf "ratio graphrun / ffmpeg: %.2f (target: at most 1)\n", g / f }'
