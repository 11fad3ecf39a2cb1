#!/usr/bin/env bash
# The Speex decoder on a 300 s 16 kHz wideband stereo Speex file:
# - the SPX_ library alone (spxdec: 2 KB inputs, 64 KB outputs, PCM to
#   /dev/null), best of 5 runs (target: at least as fast as speexdec);
# - graphrun playing the file through the pass-through demultiplexer and
#   torvane to the audio renderer, which discards the PCM (not paced to the
#   clock), median of 7 runs taken in turn, both on the same two processors
#   when taskset is there, wall and processor time (target: at most 1.1
#   times speexdec);
# beside speexdec --force-wb (the same libspeex) writing raw PCM to
# /dev/null.
#
#   bench/bench_torvane.sh [build folder]     (default: build; run on demand)
#
# The file is made by sox and speexenc into <build>/bench/ on the first run.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5
pairs=7

cmake --build "$build" --target spxdec graphrun pcmcompare torvane wendrick > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
spx=$dir/bench_torvane.spx
if [ ! -s "$spx" ]; then
  sox -D -n -r 16000 -b 16 -c 2 "$dir/bench_torvane.wav" synth $seconds sine 300-3000 brownnoise vol 0.4
  speexenc --quiet -w --stereo "$dir/bench_torvane.wav" "$spx"
  rm -f "$dir/bench_torvane.wav"
fi
spxdec=$build/tests/acodec/speex/spxdec

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"

# The library's PCM is speexdec's once speexdec's look-ahead (223 stereo
# frames, 892 bytes) is aligned: as long, within a frame (1280 bytes), and
# bit for bit from one second in to the end.
"$spxdec" "$spx" spx.pcm 2> /dev/null
speexdec --quiet --force-wb "$spx" speexdec.raw 2> /dev/null
kitBytes=$(($(stat -c %s spx.pcm) - 892))
refBytes=$(stat -c %s speexdec.raw)
same=$(((kitBytes < refBytes ? kitBytes : refBytes) - 64000))
if [ $((kitBytes - refBytes)) -gt 1280 ] || [ $((refBytes - kitBytes)) -gt 1280 ] ||
  ! cmp -s -i $((64000 + 892)):64000 -n "$same" spx.pcm speexdec.raw; then
  echo "spxdec's PCM ($kitBytes bytes past the look-ahead) differs from speexdec's ($refBytes bytes)" >&2
  exit 1
fi
echo "spxdec: $kitBytes bytes past the look-ahead, speexdec $refBytes, bit-exact from 1 s to the end"
rm -f spx.pcm speexdec.raw
read -r pTime pKb < <(best spxdec sh -c '"$0" "$1" - > /dev/null 2>&1' "$spxdec" "$spx")
read -r sTime sKb < <(best speexdec sh -c 'speexdec --quiet --force-wb "$0" /dev/null 2> /dev/null' "$spx")
echo "$seconds s of 16 kHz wideband stereo Speex ($(stat -c %s "$spx") bytes), best of $runs runs"
show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-36s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
show "spxdec (SPX_ library, 2 KB inputs)" "$pTime" "$pKb"
show "speexdec --force-wb" "$sTime" "$sKb"
awk -v p="$pTime" -v s="$sTime" 'BEGIN { printf "ratio spxdec / speexdec: %.2f (target at most 1)\n", p / s }'

graphrun=$build/tools/graphrun/graphrun
graph_filters bench_torvane torvane wendrick
# graphrun's sound is speexdec's (30 dB every second, the length within a
# frame).
speexdec --quiet --force-wb "$spx" torvane_peer.wav 2> /dev/null
graphrun_plays "$graphrun" "$spx" torvane_peer.wav --snr=30 --frames=640
rm -f torvane_peer.wav
# From here on interleaved.sh's interleaved, which also takes processor time.
# shellcheck source=interleaved.sh
source "$root/bench/interleaved.sh"
command -v taskset > /dev/null && export PIN=0,1
graphrun_run=("$graphrun" --fast --timeout=600 "$spx")
speexdec_run=(speexdec --quiet --force-wb "$spx" /dev/null)
interleaved "$pairs" graphrun_run speexdec_run
echo "the same file through graphrun, median of $pairs runs in turn with speexdec (wall, processor)"
both() { awk -v n="$1" -v t="$2" -v c="$3" -v kb="$4" 'BEGIN { printf "%-36s %.3f s, processor %.2f s, peak memory %.1f MB\n", n, t, c, kb / 1024 }'; }
both "graphrun: wendrick, torvane" "${MEDIAN[graphrun_run]}" "${CPU[graphrun_run]}" "${PEAK[graphrun_run]}"
both "speexdec --force-wb" "${MEDIAN[speexdec_run]}" "${CPU[speexdec_run]}" "${PEAK[speexdec_run]}"
awk -v r="$(ratio graphrun_run speexdec_run)" -v g="${CPU[graphrun_run]}" -v d="${CPU[speexdec_run]}" \
  'BEGIN { printf "ratio graphrun / speexdec: %.2f wall (median of the rounds), %.2f processor (target at most 1.1)\n", r, g / d }'
