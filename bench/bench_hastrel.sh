#!/usr/bin/env bash
# The Vorbis decoder: a 300 s 44.1 kHz stereo Ogg Vorbis file (oggenc -q 4)
# decoded by the VRB_ library alone as raw Ogg pages (vrbdec: 2048-byte
# inputs, 64 KB outputs drained from the output callback, PCM to /dev/null)
# beside `oggdec -o - x.ogg` and `ffmpeg -threads 1 -i x.ogg -f null -`.
# Target: at least as fast as oggdec. Before any time, the library's sound
# is compared with oggdec's; a difference ends the benchmark.
#
#   bench/bench_hastrel.sh [build folder]     (default: build; run on demand)
#
# The file is made by sox and oggenc into <build>/bench/ on the first run.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"
needs sox oggenc oggdec ffmpeg

cmake --build "$build" --target vrbdec pcmcompare > /dev/null
dir=$build/bench
mkdir -p "$dir"
ogg=$dir/bench_hastrel.ogg
if [ ! -s "$ogg" ]; then
  sox -D -n -r 44100 -b 16 -c 2 "$dir/bench_hastrel.wav" synth $seconds sine 220-3520 pinknoise vol 0.3
  oggenc --quiet -q 4 -o "$ogg" "$dir/bench_hastrel.wav"
  rm -f "$dir/bench_hastrel.wav"
fi
cd "$dir"
vrbdec=$build/tests/acodec/vorbis/vrbdec

# Before any time: the library's sound (the same run, the PCM kept) is
# oggdec's, the same length and 40 dB or more every second (the
# library decodes in fixed point, oggdec in floating point).
"$vrbdec" "$ogg" check.pcm
oggdec --quiet -o check_peer.wav "$ogg"
same_raw_output "vrbdec, the PCM against oggdec's" check.pcm 44100 2 check_peer.wav --snr=40
rm -f check.pcm check_peer.wav
read -r lTime lKb < <(best vrbdec sh -c '"$0" "$1" > /dev/null' "$vrbdec" "$ogg")
read -r oTime oKb < <(best oggdec sh -c 'oggdec --quiet -o - "$0" > /dev/null' "$ogg")
read -r fTime fKb < <(best ffmpeg ffmpeg -nostdin -v error -threads 1 -i "$ogg" -f null -)
echo "$seconds s of 44.1 kHz stereo Vorbis q4 ($(stat -c %s "$ogg") bytes), best of $runs runs"
show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-40s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
show "vrbdec (VRB_ library, raw pages)" "$lTime" "$lKb"
show "oggdec -o -" "$oTime" "$oKb"
show "ffmpeg -threads 1 -f null" "$fTime" "$fKb"
awk -v l="$lTime" -v o="$oTime" -v f="$fTime" 'BEGIN { printf "ratio vrbdec / oggdec: %.2f (target at most 1), vrbdec / ffmpeg: %.2f\n", l / o, l / f }'
