#!/usr/bin/env bash
# The post-processing library's 5-band equaliser: a 300 s 44.1 kHz stereo
# WAV file through the AUDCORE_ library alone (audcore_eq: 64 KB inputs
# into 64 KB outputs, as the filter drives it; output discarded) beside
# sox with five equalizer effects at the same centres, design bandwidths
# and gains, to the null output. Target: at least as fast as sox.
#
#   bench/bench_audiocore.sh [build folder]     (default: build; run on demand)
#
# The file is made by sox into <build>/bench/ on the first run.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

cmake --build "$build" --target audcore_eq > /dev/null
dir=$build/bench
mkdir -p "$dir"
wav=$dir/bench_audiocore.wav
if [ ! -s "$wav" ]; then
  sox -D -n -r 44100 -b 16 -c 2 "$wav" synth $seconds sine 440-880 brownnoise vol 0.4
fi
cd "$dir"
eq=$build/tests/filters/audiocore/audcore_eq

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"

# Centre, design bandwidth and gain of the 5-band layout's bands as set.
effects=(equalizer 125 300h 6 equalizer 500 1000h -4 equalizer 1000 2000h 12 equalizer 5000 10000h -8
         equalizer 8000 10000h 4)
# Before any time: the library gave back every sample, equalised. Its sound
# is not compared with sox's: the two equalisers' designs differ (1.6 dB
# apart every second at these gains, without clipping), so what is checked
# is the length (the output as many bytes as the input's samples, as the
# timed runs produce it) and that the bands changed the sound.
"$eq" "$wav" check.raw || { echo "audcore_eq failed" >&2; exit 1; }
samples=$(($(stat -c %s "$wav") - 44))
if [ "$(stat -c %s check.raw)" != "$samples" ] || cmp -s check.raw <(tail -c +45 "$wav"); then
  echo "$(basename "$0"): audcore_eq gave $(stat -c %s check.raw) bytes for the input's $samples, or the sound unchanged; no time is reported" >&2
  exit 1
fi
echo "audcore_eq: $samples bytes out for $samples in, equalised"
rm -f check.raw
read -r eTime eKb < <(best audcore_eq "$eq" "$wav")
read -r sTime sKb < <(best sox sox -D "$wav" -n "${effects[@]}")
echo "$seconds s of 44.1 kHz stereo 16-bit PCM ($(stat -c %s "$wav") bytes), 5 equaliser bands, best of $runs runs"
show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-38s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
show "audcore_eq (AUDCORE_ library)" "$eTime" "$eKb"
show "sox -n with 5 equalizer effects" "$sTime" "$sKb"
awk -v e="$eTime" -v s="$sTime" 'BEGIN { printf "ratio audcore_eq / sox: %.2f (target at most 1)\n", e / s }'
