#!/usr/bin/env bash
# The MP3 decoder on 44.1 kHz stereo 128 kbit/s layer III files:
# - the decoder library alone (mp3raw: 8 KB inputs, PCM to /dev/null) on
#   300 s, beside ffmpeg's fixed-point decoder (-threads 1 -c:a mp3) and
#   mpg123, best of 5 runs (target: at least as fast as ffmpeg's);
# - graphrun playing 300 s and 3000 s files through the pass-through
#   demultiplexer and glandor to the audio renderer, which discards the PCM
#   (not paced to the clock), beside mpg123 -s writing it to /dev/null:
#   median of 7 runs taken in turn, both on the same two processors when
#   taskset is there (target: at most 1.2 times mpg123).
#
#   bench/bench_glandor.sh [build folder]     (default: build; run on demand)
#   PIN=CPUS                                  (processors for taskset, default 0,1;
#                                              the library's runs too)
#
# The files are made by sox and lame into <build>/bench/ on the first run.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=5
pairs=7
# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"
needs sox lame ffmpeg mpg123

cmake --build "$build" --target mp3raw graphrun pcmcompare glandor wendrick > /dev/null
dir=$build/bench
mkdir -p "$dir"
make_mp3() {  # SECONDS: prints the file's path, made on the first run
  local mp3=$dir/bench_glandor_$1.mp3
  if [ ! -s "$mp3" ]; then
    sox -D -n -r 44100 -b 16 -c 2 -t wav - synth "$1" sine 440-880 brownnoise vol 0.4 2> /dev/null |
      lame --quiet -b 128 - "$mp3"
  fi
  echo "$mp3"
}
mp3=$(make_mp3 300)
long=$(make_mp3 3000)
cd "$dir"
mp3raw=$build/tests/acodec/mp3/mp3raw
graphrun=$build/tools/graphrun/graphrun
graph_filters bench_glandor glandor wendrick

pin=()
command -v taskset > /dev/null && pin=(taskset -c "${PIN:-0,1}")
show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s="$4" 'BEGIN { printf "  %-34s %7.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }

read -r lTime lKb < <(best mp3raw "${pin[@]}" sh -c '"$0" "$1" > /dev/null' "$mp3raw" "$mp3")
read -r fTime fKb < <(best ffmpeg "${pin[@]}" ffmpeg -loglevel error -threads 1 -c:a mp3 -i "$mp3" -f null -)
read -r mTime mKb < <(best mpg123 "${pin[@]}" sh -c 'mpg123 -q -s "$0" > /dev/null' "$mp3")
echo "300 s of 44.1 kHz stereo MP3 at 128 kbit/s ($(stat -c %s "$mp3") bytes), the library, best of $runs runs"
show "mp3raw (decoder library)" "$lTime" "$lKb" 300
show "ffmpeg -threads 1 -c:a mp3" "$fTime" "$fKb" 300
show "mpg123 -s" "$mTime" "$mKb" 300
awk -v l="$lTime" -v f="$fTime" -v m="$mTime" 'BEGIN { printf "  ratio mp3raw / ffmpeg: %.2f, mp3raw / mpg123: %.2f (target at most 1 against ffmpeg)\n", l / f, l / m }'

for seconds in 300 3000; do
  file=$mp3
  [ "$seconds" = 3000 ] && file=$long
  # graphrun's sound is ffmpeg's (40 dB every second past the decoder's
  # start mute and fade-in, the length within a frame). The kit plays lame's
  # "Info" frame (a frame of silence) and the encoder delay and padding its
  # tag names, which ffmpeg trims: up to one frame, 576 samples and less
  # than one frame more (2,880 samples), and no more.
  ffmpeg -v error -y -i "$file" -c:a pcm_s16le glandor_peer.wav
  graphrun_plays "$graphrun" "$file" glandor_peer.wav --snr=40 --frames=1152 --extra=2880 --skip=1
  rm -f glandor_peer.wav
  read -r gTime gKb pTime pKb < <(interleaved "$pairs" "exec ${pin[*]} '$graphrun' --fast --timeout=600 '$file'" \
    "exec ${pin[*]} mpg123 -q -s '$file' > /dev/null")
  echo "$seconds s ($(stat -c %s "$file") bytes) through graphrun, median of $pairs runs in turn with mpg123"
  show "graphrun: wendrick, glandor" "$gTime" "$gKb" "$seconds"
  show "mpg123 -s" "$pTime" "$pKb" "$seconds"
  awk -v g="$gTime" -v p="$pTime" 'BEGIN { printf "  ratio graphrun / mpg123: %.2f (target at most 1.2)\n", g / p }'
done
