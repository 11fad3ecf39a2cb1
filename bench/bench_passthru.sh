#!/usr/bin/env bash
# graphrun delivering a 60 MB MP3 file with wendrick alone (its pin into a
# capture sink, not paced to the clock), beside ffmpeg copying the same
# file's packets to nowhere (ffmpeg -threads 1 -i FILE -c copy -f null -).
# Prints wall time (best of several runs), the cost per MB and peak memory.
#
#   bench/bench_passthru.sh [build folder]     (default: build; run on demand)
#
# The input is made by ffmpeg on the first run into <build>/bench/: one
# minute of MP3 at 320 kbit/s, repeated to 60 MB (MPEG audio frames stand
# alone, so the copies make one stream).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=5

cmake --build "$build" --target graphrun wendrick > /dev/null
dir=$build/bench
mkdir -p "$dir/ptfilters"
mp3=$dir/bench_60mb.mp3
if [ ! -s "$mp3" ]; then
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=60" -ac 2 -c:a libmp3lame -b:a 320k \
    -write_xing 0 -id3v2_version 0 -fflags +bitexact "$dir/bench_1min.mp3"
  : > "$mp3"
  while [ "$(stat -c %s "$mp3")" -lt $((60 << 20)) ]; do cat "$dir/bench_1min.mp3" >> "$mp3"; done
  rm -f "$dir/bench_1min.mp3"
fi
cd "$dir"
ln -sf "$build/filters/libwendrick.so" ptfilters/libwendrick.so  # wendrick alone
export KIT_FILTER_PATH=$dir/ptfilters
export KIT_REGISTRY=$dir/bench_pt_registry.txt

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --capture "$mp3")
if ! grep -q "event EC_COMPLETE" graphrun.log; then
  echo "graphrun did not play the file:" >&2
  cat graphrun.log >&2
  exit 1
fi
# Before the time is reported: each stream whole, the bytes each pin
# delivered against the payload of ffmpeg -c copy's packets.
same_payload "graphrun --capture" graphrun.log "$mp3"
samples=$(grep -c ": sample " graphrun.log)
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -threads 1 -i "$mp3" -c copy -f null -)

mb=$(awk -v b="$(stat -c %s "$mp3")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "input: $mp3, $mb MB MP3 at 320 kbit/s, $samples samples delivered"
for row in "graphrun $gTime $gKb" "ffmpeg $fTime $fKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v mb="$mb" \
    'BEGIN { printf "%-9s %.4f s wall, %.2f ms per MB, peak %d KB\n", n, t, t * 1000 / mb, kb }'
done
