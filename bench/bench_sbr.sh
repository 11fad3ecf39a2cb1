#!/usr/bin/env bash
# Spectral band replication through the AAC decoder (tests/acodec/aac/aacdec)
# over 300 s of HE-AAC with real envelope and noise-floor data: ffmpeg's LC
# encoding of a music-like source at 22050 Hz with SBR payloads measured from
# the 44100 Hz source by tests/data/aacsbr.py, mono (case fixfix1), a coupled
# stereo pair (case coupled) and parametric stereo over a mono core (case
# psipd); beside ffmpeg on one thread and faad, each writing nowhere. Prints the best wall time of several runs, the cost
# per second of audio and the peak resident memory. Before any time, each
# stream's decoding is checked: the timed path (64 KB pieces, the PCM
# dropped) decodes every ADTS frame ffprobe counts, without an error, and
# the library's sound (aacdec writing the PCM: the file in one piece, the
# same decoder) is ffmpeg's at 44100 Hz, the length within a frame (2048 samples) and 40 dB
# or more every second. A difference ends the benchmark.
#
#   bench/bench_sbr.sh [build folder]     (default: build; run on demand)
#
# The streams are made into <build>/bench/ on the first run (a few minutes:
# the writer measures the source in Python). Needs ffmpeg, faad and
# python3-numpy (apt-get install ffmpeg faad python3-numpy).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5
source "$root/bench/best_of.sh"
needs ffmpeg ffprobe faad
python=$(python_with numpy)

cmake --build "$build" --target aacdec pcmcompare > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"

mono="0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(3000+10*mod(t\,60))*t)+0.04*sin(2*PI*9200*t)+0.03*(random(0)-0.5)+0.25*(random(1)-0.5)*lt(mod(t\,0.2)\,0.015)"
left="0.2*sin(2*PI*440*t)+0.05*sin(2*PI*7300*t)+0.04*(random(0)-0.5)+0.2*(random(2)-0.5)*lt(mod(t\,0.2)\,0.015)"
right="0.15*sin(2*PI*660*t)+0.03*sin(2*PI*11100*t)+0.015*(random(1)-0.5)+0.2*(random(3)-0.5)*lt(mod(t+0.1\,0.2)\,0.015)"

# make NAME CASE CHANNELS SOURCE: <dir>/bench_sbr_NAME.aac, once.
make() {
  local stream=bench_sbr_$1.aac mix=() rate=$((48 * $3))
  [ -s "$stream" ] && return
  # A parametric-stereo case codes the stereo source's mono mix.
  case $2 in ps*) mix=(-af "pan=mono|c0=0.5*c0+0.5*c1") rate=48 ;; esac
  ffmpeg -v error -y -f lavfi -i "aevalsrc=$4:s=44100:d=$seconds" -f s16le bench_sbr_src.s16
  ffmpeg -v error -y -f s16le -ar 44100 -ac "$3" -i bench_sbr_src.s16 "${mix[@]}" -ar 22050 -flags +bitexact \
    -fflags +bitexact -c:a aac -aac_pns 0 -b:a ${rate}k bench_sbr_core.aac
  "$python" "$root/tests/data/aacsbr.py" "$2" bench_sbr_core.aac bench_sbr_src.s16 "$stream" 2> /dev/null
  rm -f bench_sbr_src.s16 bench_sbr_core.aac
}
make mono fixfix1 1 "$mono"
make stereo coupled 2 "$left|$right"
# Parametric stereo: a mono core with PS data (20 bands, IPD/OPD, variable
# borders) from the stereo source.
make ps psipd 2 "$left|$right"
streams=(mono stereo ps)

report() {
  local name=$1
  shift
  local t kb
  read -r t kb < <(best "$name" "$@")
  awk -v n="$name" -v t="$t" -v kb="$kb" -v s="$seconds" \
    'BEGIN { printf "%-14s %8.3f s  %7.3f ms per second of audio  %7d KB peak\n", n, t, t * 1000 / s, kb }'
}

aacdec=$build/tests/acodec/aac/aacdec
for s in "${streams[@]}"; do
  stream=bench_sbr_$s.aac
  aacdec_whole "$aacdec" "$stream" "$s"
  "$aacdec" "$stream" check.pcm > /dev/null
  # ffmpeg's sound in the kit's stereo (a mono stream is played on both channels).
  ffmpeg -v error -y -threads 1 -i "$stream" -ac 2 -c:a pcm_s16le check_peer.wav
  same_raw_output "aacdec, $s, the PCM against ffmpeg's" check.pcm "$rate" "$channels" check_peer.wav \
    --snr=40 --frames=2048
  rm -f check.pcm check_peer.wav check.log
  echo "$seconds s of HE-AAC, $s, 22050 Hz core (44100 Hz out), best of $runs runs:"
  report "kit" "$build/tests/acodec/aac/aacdec" "$stream" /dev/null
  if command -v ffmpeg > /dev/null; then report "ffmpeg" ffmpeg -v error -threads 1 -i "$stream" -f null -; fi
  if command -v faad > /dev/null; then report "faad" faad -q -o /dev/null "$stream"; fi
done
