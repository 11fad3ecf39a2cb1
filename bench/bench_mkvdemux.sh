#!/usr/bin/env bash
# graphrun demultiplexing a 60 s 720x576 H.264 + Vorbis Matroska file with
# pellarion alone (each pin into a capture sink, not paced to the clock),
# beside ffmpeg copying the same file's packets to nowhere
# (ffmpeg -threads 1 -i FILE -c copy -f null -). Prints wall time (best of
# several runs), the cost per frame and per MB, and peak memory.
#
#   bench/bench_mkvdemux.sh [build folder]     (default: build; run on demand)
#
# The input is made by ffmpeg and mkvmerge into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=60
runs=5

cmake --build "$build" --target graphrun pellarion > /dev/null
dir=$build/bench
mkdir -p "$dir/mkvfilters"
mkv=$dir/bench_60s_576p.mkv
if [ ! -s "$mkv" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
    -c:v libx264 -preset veryfast -b:v 2M -g 50 -pix_fmt yuv420p -c:a libvorbis -q:a 3 \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "$dir/bench_src.mkv"
  mkvmerge --quiet -o "$mkv" "$dir/bench_src.mkv"
  rm -f "$dir/bench_src.mkv"
fi
cd "$dir"
ln -sf "$build/filters/libpellarion.so" mkvfilters/libpellarion.so  # pellarion alone
export KIT_FILTER_PATH=$dir/mkvfilters
export KIT_REGISTRY=$dir/bench_mkv_registry.txt

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --capture "$mkv")
if ! grep -q "event EC_COMPLETE" graphrun.log; then
  echo "graphrun did not play the file:" >&2
  cat graphrun.log >&2
  exit 1
fi
# Before the time is reported: each stream whole, the bytes each pin
# delivered against the payload of ffmpeg -c copy's packets.
same_payload "graphrun --capture" graphrun.log "$mkv"
frames=$(grep -c ": sample " graphrun.log)
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -threads 1 -i "$mkv" -c copy -f null -)

mb=$(awk -v b="$(stat -c %s "$mkv")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "input: $mkv, $mb MB, $seconds s 720x576 H.264 + Vorbis, $frames frames delivered"
for row in "graphrun $gTime $gKb" "ffmpeg $fTime $fKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v f="$frames" -v mb="$mb" \
    'BEGIN { printf "%-9s %.4f s wall, %.2f us per frame, %.2f ms per MB, peak %d KB\n", n, t, t * 1e6 / f, t * 1000 / mb, kb }'
done
