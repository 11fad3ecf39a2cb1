#!/usr/bin/env bash
# BSAC decoding through the AAC decoder library (tests/acodec/aac/aacdec)
# over 300 s (320 s decoded: the fixture is 25 frames) of a 48-layer stereo stream at 48000 Hz (128 kbit/s: the
# fixture tests/data/bsac/s48-l48.bsac, 0.5 s, repeated 600 times), beside
# the same audio as 128 kbit/s AAC-LC (ffmpeg's encoder, without perceptual
# noise substitution, whose noise is each decoder's own) decoded by the same
# library. The two run in turn, $RUNS rounds (default 7); prints each one's
# median wall and processor time, the cost per second of the audio it decodes
# to, the peak resident memory and the ratios BSAC / LC: the median of the
# round-by-round wall ratios, the ratio of the median processor times, and
# both per second of audio.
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

cmake --build "$build" --target aacdec pcmcompare > /dev/null
[ -z "$before" ] || cmake --build "$before" --target aacdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
units=$dir/bench_bsac.units
lc_file=$dir/bench_bsac_lc_nopns.aac
fixture=$root/tests/data/bsac/s48-l48.bsac
source_pcm=$root/tests/data/bsac/src48s.pcm
# Each stream is made beside its name and moved in place only when whole:
# a step that fails stops the script and leaves nothing a later run takes.
# The units file is remade when the fixture is newer.
if [ ! -s "$units" ] || [ "$fixture" -nt "$units" ] || [ "$(stat -c %s "$units")" -lt "$(stat -c %s "$fixture")" ]; then
  # The fixture's form (0x80, config length, config, units) as a units file
  # (config length in 2 bytes, config, units), its units 600 times over.
  asc=$(od -An -tu1 -j1 -N1 "$fixture" | tr -d ' ')
  {
    printf '\000'
    dd if="$fixture" bs=1 skip=1 count=$((1 + asc)) status=none
    for _ in $(seq 600); do tail -c +$((3 + asc)) "$fixture"; done
  } > "$units.part"
  mv "$units.part" "$units"
fi
if [ ! -s "$lc_file" ]; then
  ffmpeg -v error -y -f s16le -ar 48000 -ac 2 -stream_loop 599 -i "$source_pcm" -c:a aac -b:a 128k -aac_pns 0 -f adts "$lc_file.part"
  mv "$lc_file.part" "$lc_file"
fi
cd "$dir"

bsac=("$build/tests/acodec/aac/aacdec" "$units" /dev/null)
lc=("$build/tests/acodec/aac/aacdec" "$lc_file" /dev/null)
names=(bsac lc)
if [ -n "$before" ]; then
  bsac_before=("$before/tests/acodec/aac/aacdec" "$units" /dev/null)
  names=(bsac_before bsac lc)
fi
# Before any time: the library decodes the BSAC stream whole and the same
# each time round. No peer decodes BSAC, so its sound is checked against
# itself: the 600 copies of the fixture's 25 frames decode (aacdec writing
# the PCM: the file in one piece, the same decoder) to 600 x 25600 sample
# frames but the first frame's 1024, which the decoder holds back as it
# does on every stream, and each copy's sound is the one before it bit for
# bit (25600 frames later), so no piece is lost or played twice. The LC
# stream is checked against ffmpeg's decoding: the length within a frame,
# 40 dB or more every second.
"${bsac[0]}" "$units" check.pcm > check.log || { echo "aacdec failed on $units: $(cat check.log)" >&2; exit 1; }
copy=$((25600 * 2 * 2))
length=$(stat -c %s check.pcm)
if [ "$length" != $((600 * copy - 1024 * 2 * 2)) ] ||
  ! cmp -s <(head -c $((length - copy)) check.pcm) <(tail -c +$((copy + 1)) check.pcm); then
  echo "$(basename "$0"): aacdec's BSAC decoding is $length bytes, not 600 copies of $copy bytes alike but the first frame; no time is reported" >&2
  exit 1
fi
echo "aacdec, BSAC: 600 copies of 25600 frames but the first frame, each the same bit for bit"
"${lc[0]}" "$lc_file" check.pcm > check.log
ffmpeg -v error -y -threads 1 -i "$lc_file" -c:a pcm_s16le check_peer.wav
same_raw_output "aacdec, LC, the PCM against ffmpeg's" check.pcm 48000 2 check_peer.wav --snr=40 --frames=1024
rm -f check.pcm check_peer.wav check.log

interleaved "${RUNS:-7}" "${names[@]}"

# The audio each stream decodes to, from the frames aacdec counted: the
# fixture's 0.5 s are 25 frames (25600 samples), so the BSAC stream is 320 s
# where the LC one is 300 s.
audio_seconds() { awk '{ for (i = 1; i < NF; i++) if ($i == "frames") f = $(i + 1); if ($1 == "rate") r = $2 } END { printf "%.3f", f * 1024 / r }' "$1.log"; }
echo "$seconds s of stereo at 48000 Hz, 128 kbit/s, medians of ${RUNS:-7} interleaved rounds:"
declare -A AUDIO
for name in "${names[@]}"; do
  AUDIO[$name]=$(audio_seconds "$name")
  if ! awk -v s="${AUDIO[$name]}" -v want="$seconds" 'BEGIN { exit !(s >= want) }'; then
    echo "$(basename "$0"): $name decoded ${AUDIO[$name]} s of audio, not $seconds s; see $PWD/$name.log" >&2
    exit 1
  fi
  awk -v n="$name" -v w="${MEDIAN[$name]}" -v c="${CPU[$name]}" -v kb="${PEAK[$name]}" -v s="${AUDIO[$name]}" 'BEGIN {
    printf "  %-12s %7.3f s wall %7.2f s cpu  %6.3f ms (%5.3f ms cpu) per second of audio (%.0f s)  %6.0f KB peak\n", n, w, c, 1000 * w / s, 1000 * c / s, s, kb }'
done
per_second() { awk -v r="$1" -v a="${AUDIO[$2]}" -v b="${AUDIO[lc]}" 'BEGIN { printf "%.4f", r * b / a }'; }
cpu_ratio() { awk -v a="${CPU[$1]}" -v b="${CPU[lc]}" 'BEGIN { printf "%.4f", a / b }'; }
[ -z "$before" ] || echo "BSAC before / LC: $(ratio bsac_before lc) wall, $(cpu_ratio bsac_before) cpu;" \
  "per second of audio $(per_second "$(ratio bsac_before lc)" bsac_before) wall, $(per_second "$(cpu_ratio bsac_before)" bsac_before) cpu"
echo "BSAC / LC: $(ratio bsac lc) wall, $(cpu_ratio bsac) cpu;" \
  "per second of audio $(per_second "$(ratio bsac lc)" bsac) wall, $(per_second "$(cpu_ratio bsac)" bsac) cpu (target: at most 2)"
