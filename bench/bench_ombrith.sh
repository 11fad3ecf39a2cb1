#!/usr/bin/env bash
# The lossless decoder: a 300 s 44.1 kHz stereo FLAC file decoded by the
# LSS_ library alone (lssdec: 32 KB inputs, 64 KB outputs, PCM to
# /dev/null) beside flac -d -c to /dev/null, and graphrun playing it through
# the pass-through demultiplexer and ombrith to the audio renderer, which
# discards it (not paced to the clock). Target: at least as fast as flac.
#
#   bench/bench_ombrith.sh [build folder]     (default: build; run on demand)
#
# The file is made by sox and flac into <build>/bench/ on the first run.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

cmake --build "$build" --target graphrun pcmcompare ombrith wendrick lssdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
flac=$dir/bench_ombrith.flac
if [ ! -s "$flac" ]; then
  sox -D -n -r 44100 -b 16 -c 2 "$dir/bench_ombrith.wav" synth $seconds sine 440-880 brownnoise vol 0.4
  flac --silent -f -o "$flac" "$dir/bench_ombrith.wav"
  rm -f "$dir/bench_ombrith.wav"
fi
cd "$dir"
# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"
graph_filters bench_ombrith ombrith wendrick
lssdec=$build/tests/acodec/lossless/lssdec
graphrun=$build/tools/graphrun/graphrun

# The library's PCM is flac's after the 96-byte marker.
cmp -s <("$lssdec" "$flac" | tail -c +97) <(flac --silent -d -c --force-raw-format --endian=little --sign=signed "$flac" | tail -c +97) || {
  echo "lssdec's PCM differs from flac -d's" >&2
  exit 1
}
# graphrun's PCM is flac's, every sample.
flac --silent -d -f -o ombrith_peer.wav "$flac"
graphrun_plays "$graphrun" "$flac" ombrith_peer.wav
rm -f ombrith_peer.wav
read -r lTime lKb < <(best lssdec sh -c '"$0" "$1" > /dev/null' "$lssdec" "$flac")
read -r fTime fKb < <(best flac sh -c 'flac --silent -d -c "$0" > /dev/null' "$flac")
read -r gTime gKb < <(best graphrun "$graphrun" --fast --timeout=600 "$flac")
echo "$seconds s of 44.1 kHz stereo FLAC ($(stat -c %s "$flac") bytes), best of $runs runs"
show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-36s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
show "lssdec (LSS_ library, 32 KB inputs)" "$lTime" "$lKb"
show "flac -d -c" "$fTime" "$fKb"
show "graphrun: wendrick, ombrith" "$gTime" "$gKb"
awk -v l="$lTime" -v g="$gTime" -v f="$fTime" 'BEGIN { printf "ratio lssdec / flac: %.2f, graphrun / flac: %.2f (target at most 1)\n", l / f, g / f }'
