#!/usr/bin/env bash
# BSAC decoding through the AAC decoder library (tests/acodec/aac/aacdec)
# over 300 s of a 48-layer stereo stream at 48000 Hz (128 kbit/s: the
# fixture tests/data/bsac/s48-l48.bsac, 0.5 s, repeated 600 times), beside
# the same audio as 128 kbit/s AAC-LC (ffmpeg's encoder) decoded by the same
# library. Prints the best wall time of several runs, the cost per second of
# audio, the peak resident memory and the ratio BSAC / LC.
#
#   bench/bench_bsac.sh [build folder]     (default: build; run on demand)
#
# The streams are made into <build>/bench/ on the first run (needs ffmpeg).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5
source "$root/bench/best_of.sh"
needs ffmpeg

cmake --build "$build" --target aacdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
bsac=$dir/bench_bsac.units
lc=$dir/bench_bsac_lc.aac
fixture=$root/tests/data/bsac/s48-l48.bsac
source_pcm=$root/tests/data/bsac/src48s.pcm
if [ ! -s "$bsac" ]; then
  # The fixture's form (0x80, config length, config, units) as a units file
  # (config length in 2 bytes, config, units), its units 600 times over.
  asc=$(od -An -tu1 -j1 -N1 "$fixture" | tr -d ' ')
  {
    printf '\000'
    tail -c +2 "$fixture" | head -c $((1 + asc))
    for _ in $(seq 600); do tail -c +$((3 + asc)) "$fixture"; done
  } > "$bsac"
fi
if [ ! -s "$lc" ]; then
  ffmpeg -v error -y -f s16le -ar 48000 -ac 2 -stream_loop 599 -i "$source_pcm" -c:a aac -b:a 128k "$lc"
fi
cd "$dir"

echo "$seconds s of stereo at 48000 Hz, 128 kbit/s, best of $runs runs:"
line=$(report_audio bsac "$seconds" "$build/tests/acodec/aac/aacdec" "$bsac" /dev/null)
echo "$line"
t_bsac=$(awk '{ print $2 }' <<< "$line")
line=$(report_audio lc "$seconds" "$build/tests/acodec/aac/aacdec" "$lc" /dev/null)
echo "$line"
t_lc=$(awk '{ print $2 }' <<< "$line")
awk -v b="$t_bsac" -v l="$t_lc" 'BEGIN { printf "BSAC / LC: %.2f (target: at most 2)\n", b / l }'
