#!/usr/bin/env bash
# graphrun demultiplexing a 60 s 720x576 MPEG-2 + AAC transport stream with
# brunelle alone (each pin into a capture sink, not paced to the clock),
# beside ffmpeg copying the same file's packets to nowhere
# (ffmpeg -threads 1 -i FILE -map 0 -c copy -f null -). Prints wall time
# (best of several runs), the cost per sample and per MB, and peak memory.
#
#   bench/bench_tsdemux.sh [build folder]     (default: build; run on demand)
#
# The input is made by ffmpeg into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=60
runs=5

cmake --build "$build" --target graphrun brunelle > /dev/null
dir=$build/bench
mkdir -p "$dir/tsfilters"
ts=$dir/bench_60s_576p.ts
if [ ! -s "$ts" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v mpeg2video -b:v 6M -g 12 -c:a aac -b:a 128k -fflags +bitexact -flags +bitexact -f mpegts "$ts"
fi
cd "$dir"
ln -sf "$build/filters/libbrunelle.so" tsfilters/libbrunelle.so  # brunelle alone
export KIT_FILTER_PATH=$dir/tsfilters
export KIT_REGISTRY=$dir/bench_ts_registry.txt

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --capture "$ts")
if ! grep -q "event EC_COMPLETE" graphrun.log; then
  echo "graphrun did not play the file:" >&2
  cat graphrun.log >&2
  exit 1
fi
# Before the time is reported: each stream whole, the bytes each pin
# delivered against the payload of ffmpeg -c copy's packets.
same_payload "graphrun --capture" graphrun.log "$ts"
samples=$(grep -c ": sample " graphrun.log)
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -threads 1 -i "$ts" -map 0 -c copy -f null -)

mb=$(awk -v b="$(stat -c %s "$ts")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "input: $ts, $mb MB, $seconds s 720x576 MPEG-2 + AAC, $samples samples delivered"
for row in "graphrun $gTime $gKb" "ffmpeg $fTime $fKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v f="$samples" -v mb="$mb" \
    'BEGIN { printf "%-9s %.4f s wall, %.2f us per sample, %.2f ms per MB, peak %d KB\n", n, t, t * 1e6 / f, t * 1000 / mb, kb }'
done
