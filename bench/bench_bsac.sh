#!/usr/bin/env bash
# BSAC decoding through the AAC decoder library (tests/acodec/aac/aacdec)
# over 300 s of a 48-layer stereo stream at 48000 Hz (128 kbit/s: the
# fixture tests/data/bsac/s48-l48.bsac, 0.5 s, repeated 600 times), beside
# the same audio as 128 kbit/s AAC-LC (ffmpeg's encoder) decoded by the same
# library. The two run in turn, $RUNS rounds (default 7); prints each one's
# median wall and processor time, the cost per second of audio, the peak
# resident memory and the median of the round-by-round ratios BSAC / LC.
#
#   bench/bench_bsac.sh [build folder]     (default: build; run on demand)
#   BEFORE=other/build bench/bench_bsac.sh (also times that build's BSAC decoding, in the same rounds)
#   PIN=CPUS                               (processors for taskset)
#
# The streams are made into <build>/bench/ on the first run (needs ffmpeg).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
before=${BEFORE:+$(cd "$BEFORE" && pwd)}
seconds=300
source "$root/bench/best_of.sh"
source "$root/bench/interleaved.sh"
needs ffmpeg

cmake --build "$build" --target aacdec > /dev/null
[ -z "$before" ] || cmake --build "$before" --target aacdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
units=$dir/bench_bsac.units
lc_file=$dir/bench_bsac_lc.aac
fixture=$root/tests/data/bsac/s48-l48.bsac
source_pcm=$root/tests/data/bsac/src48s.pcm
if [ ! -s "$units" ]; then
  # The fixture's form (0x80, config length, config, units) as a units file
  # (config length in 2 bytes, config, units), its units 600 times over.
  asc=$(od -An -tu1 -j1 -N1 "$fixture" | tr -d ' ')
  {
    printf '\000'
    tail -c +2 "$fixture" | head -c $((1 + asc))
    for _ in $(seq 600); do tail -c +$((3 + asc)) "$fixture"; done
  } > "$units"
fi
if [ ! -s "$lc_file" ]; then
  ffmpeg -v error -y -f s16le -ar 48000 -ac 2 -stream_loop 599 -i "$source_pcm" -c:a aac -b:a 128k "$lc_file"
fi
cd "$dir"

bsac=("$build/tests/acodec/aac/aacdec" "$units" /dev/null)
lc=("$build/tests/acodec/aac/aacdec" "$lc_file" /dev/null)
names=(bsac lc)
if [ -n "$before" ]; then
  bsac_before=("$before/tests/acodec/aac/aacdec" "$units" /dev/null)
  names=(bsac_before bsac lc)
fi
interleaved "${RUNS:-7}" "${names[@]}"

echo "$seconds s of stereo at 48000 Hz, 128 kbit/s, medians of ${RUNS:-7} interleaved rounds:"
for name in "${names[@]}"; do
  awk -v n="$name" -v w="${MEDIAN[$name]}" -v c="${CPU[$name]}" -v kb="${PEAK[$name]}" -v s="$seconds" 'BEGIN {
    printf "  %-12s %7.3f s wall %7.2f s cpu  %6.3f ms per second of audio  %6.0f KB peak\n", n, w, c, 1000 * w / s, kb }'
done
[ -z "$before" ] || echo "BSAC before / LC: $(ratio bsac_before lc)"
echo "BSAC / LC: $(ratio bsac lc) (target: at most 2)"
