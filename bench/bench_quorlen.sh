#!/usr/bin/env bash
# The PCM decoder on ADPCM: 300 s 44.1 kHz stereo WAV in Microsoft ADPCM
# and in IMA ADPCM decoded by the PCM_ library alone (pcmdec: 8 KB inputs,
# 64 KB outputs, PCM to /dev/null) beside sox decoding the same file to
# /dev/null. Target: at least as fast as sox. Needs sox and ffmpeg.
#
#   bench/bench_quorlen.sh [build folder]     (default: build; run on demand)
#
# The files are made by sox into <build>/bench/ on the first run.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"
needs sox ffmpeg

cmake --build "$build" --target pcmdec pcmcompare > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
src=$dir/bench_quorlen_src.wav
for kind in ms-adpcm ima-adpcm; do
  if [ ! -s "$dir/bench_quorlen_$kind.wav" ]; then
    [ -s "$src" ] || sox -D -n -r 44100 -b 16 -c 2 "$src" synth $seconds sine 440-880 brownnoise vol 0.4
    sox -D "$src" -e "$kind" "$dir/bench_quorlen_$kind.wav"
  fi
done
rm -f "$src"
pcmdec=$build/tests/acodec/pcm/pcmdec

echo "$seconds s of 44.1 kHz stereo ADPCM, best of $runs runs"
for kind in ms-adpcm ima-adpcm; do
  wav=$dir/bench_quorlen_$kind.wav
  # Before any time: pcmdec's sound (the same run, the PCM kept) is the
  # reference decoder's, as long and bit for bit past the library's 46 ms
  # start mute: ffmpeg's for Microsoft ADPCM (sox rounds the prediction
  # differently, 1 LSB apart), sox's for IMA ADPCM.
  "$pcmdec" "$wav" "$kind.pcm"
  if [ "$kind" = ms-adpcm ]; then
    ffmpeg -nostdin -v error -y -i "$wav" -c:a pcm_s16le "$kind.ref.wav"
  else
    sox "$wav" -b 16 "$kind.ref.wav"
  fi
  same_raw_output "pcmdec $kind, the PCM against the reference's" "$kind.pcm" 44100 2 "$kind.ref.wav" --skip=0.047
  rm -f "$kind.pcm" "$kind.ref.wav"
  read -r pTime pKb < <(best pcmdec sh -c '"$0" "$1" > /dev/null' "$pcmdec" "$wav")
  read -r sTime sKb < <(best sox sox "$wav" -t s16 -e signed-integer -L /dev/null)
  show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-28s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
  show "pcmdec $kind" "$pTime" "$pKb"
  show "sox $kind" "$sTime" "$sKb"
  awk -v p="$pTime" -v s="$sTime" -v k="$kind" 'BEGIN { printf "ratio pcmdec / sox (%s): %.2f (target at most 1)\n", k, p / s }'
done
