#!/usr/bin/env bash
# The AAC decoder (tests/acodec/aac/aacdec: aac_frame_decode frame after frame,
# the stream fed in 64 KB pieces, the PCM dropped) over a 300 s 128 kbit/s stereo ADTS stream, beside faad and
# ffmpeg's fixed-point AAC decoder on one thread, each writing nowhere.
# Prints the best wall time of several runs, the cost per second of audio and
# the peak resident memory. Before any time, the kit's work is checked: the
# timed path (64 KB pieces, the PCM dropped) decodes every ADTS frame
# ffprobe counts, without an error; and the library's sound (aacdec writing
# the PCM: the file in one piece, the same decoder) is ffmpeg's, the length
# within a frame and 40 dB or more every second. A difference ends the
# benchmark.
#
#   bench/bench_aac.sh [build folder]     (default: build; run on demand)
#
# The stream is made by ffmpeg into <build>/bench/ on the first run; faad and
# ffmpeg are Debian packages (apt-get install faad ffmpeg).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

source "$root/bench/best_of.sh"
needs ffmpeg ffprobe

cmake --build "$build" --target aacdec pcmcompare > /dev/null
dir=$build/bench
mkdir -p "$dir"
stream=$dir/bench_aac_nopns.aac
if [ ! -s "$stream" ]; then
  # Tones, a sweep and noise bursts: long windows, short windows, M/S and
  # intensity stereo, as in music. No perceptual noise substitution: its
  # noise is each decoder's own, and the sound is compared with ffmpeg's.
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(300+20*mod(t\,60))*t)+0.2*(random(0)-0.5)*lt(mod(t\,0.5)\,0.05)|0.2*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t)+0.2*(random(1)-0.5)*lt(mod(t+0.2\,0.5)\,0.05):s=44100:d=$seconds" \
    -c:a aac -b:a 128k -aac_pns 0 "$stream"
fi
cd "$dir"
aacdec=$build/tests/acodec/aac/aacdec

# The whole stream, as ffmpeg decodes it.
aacdec_whole "$aacdec" "$stream"
"$aacdec" "$stream" check.pcm > /dev/null
ffmpeg -v error -y -threads 1 -i "$stream" -c:a pcm_s16le check_peer.wav
same_raw_output "aacdec, the PCM against ffmpeg's" check.pcm "$rate" "$channels" check_peer.wav --snr=40 --frames=1024
rm -f check.pcm check_peer.wav check.log

# One line per decoder: best wall time, cost per second of audio, peak memory.
report() {
  local name=$1
  shift
  local t kb
  read -r t kb < <(best "$name" "$@")
  awk -v n="$name" -v t="$t" -v kb="$kb" -v s="$seconds" \
    'BEGIN { printf "%-8s %8.3f s  %7.3f ms per second of audio  %7d KB peak\n", n, t, t * 1000 / s, kb }'
}

echo "$seconds s of 128 kbit/s stereo AAC, best of $runs runs:"
report kit "$aacdec" "$stream" /dev/null
if command -v faad > /dev/null; then report faad faad -q -o /dev/null "$stream"; fi
if command -v ffmpeg > /dev/null; then report ffmpeg ffmpeg -v error -threads 1 -c:a aac_fixed -i "$stream" -f null -; fi
