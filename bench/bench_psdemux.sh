#!/usr/bin/env bash
# graphrun demultiplexing a 60 s 720x576 MPEG-2 program stream with MPEG
# audio layer II through caldrew alone (each pin into a capture sink, not
# paced to the clock), beside ffmpeg copying the same file's packets to
# nowhere (ffmpeg -threads 1 -i FILE -c copy -f null -). Prints wall time
# (best of several runs), the cost per sample and per MB, and peak memory.
#
#   bench/bench_psdemux.sh [build folder]     (default: build; run on demand)
#
# The input is made by ffmpeg into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=60
runs=5

cmake --build "$build" --target graphrun caldrew > /dev/null
dir=$build/bench
mkdir -p "$dir/psfilters"
ps=$dir/bench_60s_576p.vob
if [ ! -s "$ps" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -c:a mp2 -b:a 192k \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -f vob "$ps"
fi
cd "$dir"
ln -sf "$build/filters/libcaldrew.so" psfilters/libcaldrew.so  # caldrew alone
export KIT_FILTER_PATH=$dir/psfilters
export KIT_REGISTRY=$dir/bench_ps_registry.txt

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --capture "$ps")
if ! grep -q "event EC_COMPLETE" graphrun.log; then
  echo "graphrun did not play the file:" >&2
  cat graphrun.log >&2
  exit 1
fi
# Before the time is reported: each stream whole, the bytes each pin
# delivered against the payload of ffmpeg -c copy's packets.
same_payload "graphrun --capture" graphrun.log "$ps"
samples=$(grep -c ": sample " graphrun.log)
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -threads 1 -i "$ps" -c copy -f null -)

mb=$(awk -v b="$(stat -c %s "$ps")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "input: $ps, $mb MB, $seconds s 720x576 MPEG-2 + MPEG audio layer II, $samples samples delivered"
for row in "graphrun $gTime $gKb" "ffmpeg $fTime $fKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v s="$samples" -v mb="$mb" \
    'BEGIN { printf "%-9s %.4f s wall, %.2f us per sample, %.2f ms per MB, peak %d KB\n", n, t, t * 1e6 / s, t * 1000 / mb, kb }'
done
awk -v g="$gTime" -v f="$fTime" 'BEGIN { printf "graphrun / ffmpeg: %.2f (target: at most 1)\n", g / f }'
