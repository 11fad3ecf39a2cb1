#!/usr/bin/env bash
# graphrun playing 300 s audio files of each kind the pass-through
# demultiplexer (wendrick) hands on as it reads them, through the decoder
# and the post-processing filter (mirovel: the files are stereo) that
# RenderFile picks to the audio renderer (not paced to the clock), beside
# the tool a user would decode the same file with: AIFF and WAV (16-bit
# stereo PCM, quorlen) beside sox, FLAC (ombrith) beside flac -d, wideband
# stereo Speex (torvane) beside speexdec --force-wb, ADTS AAC (velitra)
# beside ffmpeg on one thread. Prints the median wall and processor times of
# interleaved runs, the median of the run-by-run ratios (ours / the peer's)
# and the peak memory. MP3 has its row in bench_glandor.sh. Before any time,
# each kind's sound (graphrun --wav) is compared with the peer's: bit-exact
# for AIFF, WAV and FLAC, 30 dB or more every second for Speex and 40 dB for
# AAC, the length within a frame; a difference ends the benchmark.
#
#   bench/bench_wendrick.sh [build folder] [seconds]   (default: build, 300; run on demand)
#   BEFORE=other/build bench/bench_wendrick.sh         (also times that build, in the same rounds)
#   RUNS=N, PIN=CPUS                                   (rounds, default 7; processors, default 0,1)
#
# The files are made by sox, flac, speexenc and ffmpeg into <build>/bench/
# on the first run (AAC without perceptual noise substitution, whose noise
# is each decoder's own, so that the sound compares with ffmpeg's).
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-300}
rounds=${RUNS:-7}
export PIN=${PIN-0,1}
before=${BEFORE:+$(cd "$BEFORE" && pwd)}

source "$root/bench/best_of.sh"
source "$root/bench/interleaved.sh"
needs sox flac speexenc speexdec ffmpeg

filters=(wendrick quorlen ombrith torvane velitra mirovel)
cmake --build "$build" --target graphrun pcmcompare "${filters[@]}" > /dev/null
[ -z "$before" ] || cmake --build "$before" --target graphrun "${filters[@]}" > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
name=wendrick_${seconds}s
if [ ! -s "$name.aac" ]; then
  sox -D -n -r 44100 -b 16 -c 2 "$name.wav" synth "$seconds" sine 440-880 brownnoise vol 0.4
  sox -D "$name.wav" "$name.aiff"
  flac --silent -f -o "$name.flac" "$name.wav"
  sox -D -n -r 16000 -b 16 -c 2 "$name-16k.wav" synth "$seconds" sine 300-3000 brownnoise vol 0.4
  speexenc --quiet -w --stereo "$name-16k.wav" "$name.spx"
  rm -f "$name-16k.wav"
  ffmpeg -v error -y -i "$name.wav" -c:a aac -b:a 128k -aac_pns 0 "$name.part.aac"
  mv "$name.part.aac" "$name.aac"
fi

# Each build with only these filters, its own registry and its own named
# objects (a decoder filter is one stream a machine).
setup() {  # NAME BUILD
  local folder=$dir/wendrick_filters_$1 lib
  rm -rf "$folder" "$dir/wendrick_registry_$1.txt"
  mkdir -p "$folder" "$dir/wendrick_runtime_$1"
  for lib in "${filters[@]}"; do ln -s "$2/filters/lib$lib.so" "$folder/"; done
}
graph() {  # NAME BUILD FILE: the command, run through env
  echo env "KIT_FILTER_PATH=$dir/wendrick_filters_$1" "KIT_REGISTRY=$dir/wendrick_registry_$1.txt" \
    "KIT_RUNTIME_DIR=$dir/wendrick_runtime_$1" "$2/tools/graphrun/graphrun" --fast --timeout=600 "$3"
}
setup kit "$build"
[ -z "$before" ] || setup before "$before"

kinds=(aiff wav flac spx aac)

declare -A label=([aiff]="AIFF, 16-bit stereo" [wav]="WAV, 16-bit stereo" [flac]="FLAC, flac's default"
  [spx]="Speex, wideband stereo" [aac]="ADTS AAC, 128 kbit/s")
declare -A peer=([aiff]=sox [wav]=sox [flac]="flac -d" [spx]="speexdec --force-wb" [aac]="ffmpeg -threads 1")
# What each build plays, against what each peer decodes.
sox -D "$name.aiff" -b 16 peer_aiff.wav
sox -D "$name.wav" -b 16 peer_wav.wav
flac --silent -d -f -o peer_flac.wav "$name.flac"
speexdec --quiet --force-wb "$name.spx" peer_spx.wav
ffmpeg -v error -y -threads 1 -i "$name.aac" -c:a pcm_s16le peer_aac.wav
declare -A compare=([aiff]="" [wav]="" [flac]="" [spx]="--snr=30 --frames=640" [aac]="--snr=40 --frames=1024")
for b in kit${before:+ before}; do
  folder=$build
  [ "$b" = before ] && folder=$before
  for k in "${kinds[@]}"; do
    read -ra run <<< "$(graph "$b" "$folder" "$name.$k")"
    "${run[@]}" --wav="$dir/${b}_$k.wav" > "${b}_$k.log" 2>&1 || true
    # shellcheck disable=SC2086  # the options are split on purpose
    same_output "$b ${label[$k]}" "${b}_$k.wav" "peer_$k.wav" ${compare[$k]}
  done
done
rm -f ./*_aiff.wav ./*_wav.wav ./*_flac.wav ./*_spx.wav ./*_aac.wav
names=()
for k in "${kinds[@]}"; do
  read -ra "kit_$k" <<< "$(graph kit "$build" "$name.$k")"
  names+=("kit_$k")
  if [ -n "$before" ]; then
    read -ra "before_$k" <<< "$(graph before "$before" "$name.$k")"
    names+=("before_$k")
  fi
  names+=("peer_$k")
done
peer_aiff=(sox "$name.aiff" -t s16 -e signed-integer -L /dev/null)
peer_wav=(sox "$name.wav" -t s16 -e signed-integer -L /dev/null)
peer_flac=(sh -c 'flac --silent -d -c "$0" > /dev/null' "$name.flac")
peer_spx=(speexdec --quiet --force-wb "$name.spx" /dev/null)
peer_aac=(ffmpeg -v error -threads 1 -i "$name.aac" -f s16le -y /dev/null)
interleaved "$rounds" "${names[@]}"

# Every graphrun played its file to the end.
for n in "${names[@]}"; do
  [ "${n%%_*}" = peer ] && continue
  if ! grep -q "event EC_COMPLETE" "$n.log" || grep -q "decoded nothing\|refused:" "$n.log"; then
    echo "graphrun did not play its file whole; its output is in $PWD/$n.log" >&2
    exit 1
  fi
done

echo "$seconds s files, median of $rounds interleaved runs${PIN:+ on processors $PIN}; the figures vary with the machine's load"
row() {  # LABEL NAME [TEXT]
  awk -v l="$1" -v t="${MEDIAN[$2]}" -v c="${CPU[$2]}" -v kb="${PEAK[$2]}" -v r="${3:-}" \
    'BEGIN { printf "  %-34s %8.3f s wall %6.2f s cpu  peak %6.1f MB%s\n", l, t, c, kb / 1024, r }'
}
ratios() {  # NAME PEER
  awk -v r="$(ratio "$1" "$2")" -v a="${CPU[$1]}" -v b="${CPU[$2]}" \
    'BEGIN { printf "   ratio %.2f wall, %.2f cpu", r, (b > 0 ? a / b : 0) }'
}
for k in "${kinds[@]}"; do
  echo "${label[$k]} ($(stat -c %s "$name.$k") bytes)"
  row "graphrun --fast" "kit_$k" "$(ratios "kit_$k" "peer_$k")"
  [ -z "$before" ] || row "graphrun of BEFORE" "before_$k" "$(ratios "before_$k" "peer_$k")"
  row "${peer[$k]}" "peer_$k"
done
