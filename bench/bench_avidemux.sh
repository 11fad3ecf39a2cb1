#!/usr/bin/env bash
# graphrun demultiplexing a 60 s 720x576 MPEG-4 + MP3 AVI file with tressin
# alone (each pin into a capture sink, not paced to the clock), beside
# ffmpeg copying the same file's packets to nowhere
# (ffmpeg -threads 1 -i FILE -c copy -f null -). Prints wall time (best of
# several runs), the cost per chunk and per MB, and peak memory.
#
#   bench/bench_avidemux.sh [build folder]     (default: build; run on demand)
#
# The input is made by ffmpeg into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=60
runs=5

cmake --build "$build" --target graphrun tressin > /dev/null
dir=$build/bench
mkdir -p "$dir/avifilters"
avi=$dir/bench_60s_576p.avi
if [ ! -s "$avi" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
    -c:v mpeg4 -b:v 2M -g 50 -c:a libmp3lame -b:a 128k \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "$avi"
fi
cd "$dir"
ln -sf "$build/filters/libtressin.so" avifilters/libtressin.so  # tressin alone
export KIT_FILTER_PATH=$dir/avifilters
export KIT_REGISTRY=$dir/bench_avi_registry.txt

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --capture "$avi")
if ! grep -q "event EC_COMPLETE" graphrun.log; then
  echo "graphrun did not play the file:" >&2
  cat graphrun.log >&2
  exit 1
fi
# Before the time is reported: each stream whole, the bytes each pin
# delivered against the payload of ffmpeg -c copy's packets.
same_payload "graphrun --capture" graphrun.log "$avi"
samples=$(grep -c ": sample " graphrun.log)
chunks=$(ffprobe -v error -show_entries packet=size -of csv=p=0 "$avi" | wc -l)
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -threads 1 -i "$avi" -c copy -f null -)

mb=$(awk -v b="$(stat -c %s "$avi")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "input: $avi, $mb MB, $seconds s 720x576 MPEG-4 + MP3, $chunks chunks, $samples samples delivered"
for row in "graphrun $gTime $gKb" "ffmpeg $fTime $fKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v c="$chunks" -v mb="$mb" \
    'BEGIN { printf "%-9s %.4f s wall, %.2f us per chunk, %.2f ms per MB, peak %d KB\n", n, t, t * 1e6 / c, t * 1000 / mb, kb }'
done
