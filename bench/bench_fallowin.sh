#!/usr/bin/env bash
# The Ogg Vorbis encoder fallowin beside `oggenc -q 4`: three 30 s sources of
# 44.1 kHz stereo (a sweep with tones, pink noise, a music-like mix with
# clicks, made by sox and ffmpeg), both outputs decoded by oggdec. Targets:
# our size within 20 % of oggenc's, our SNR against the source at most 3 dB
# below oggenc's. Then both encoders timed on a 5-minute file, best of 3
# runs; target: at least as fast as oggenc. The timed encoding's output is
# checked (its length and sound against the source) before its time.
#
#   bench/bench_fallowin.sh [build folder]     (default: build; run on demand)
#
# The sources are made into <build>/bench/fallowin/ on the first run.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=3

cmake --build "$build" --target fallowin pcmcompare > /dev/null
fallowin=$build/tools/oggenc/fallowin
dir=$build/bench/fallowin
mkdir -p "$dir"
cd "$dir"
raw=(-t raw -e signed -b 16 -c 2 -r 44100)

make_source() {  # make_source NAME SECONDS
  local name=$1 s=$2
  [ -s "$name.raw" ] && return
  case $name in
    sweep*) sox -R -D -n "${raw[@]}" "$name.raw" synth "$s" sine 100-12000 sine 440 sine 3000 vol 0.25 ;;
    pink) sox -R -D -n "${raw[@]}" "$name.raw" synth "$s" pinknoise vol 0.3 ;;
    music)
      sox -R -D -n -r 44100 -c 2 notes.wav synth 0.25 pluck A3 pluck E4 pluck C5 repeat $((s * 4 - 1))
      ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=if(lt(mod(t\,0.5)\,0.002)\,0.8\,0)|if(lt(mod(t+0.25\,0.5)\,0.002)\,-0.8\,0):s=44100:d=$s" \
        -c:a pcm_s16le clicks.wav
      sox -R -D -n -r 44100 -c 2 pad.wav synth "$s" pinknoise sine 110 vol 0.05
      sox -R -D -m notes.wav clicks.wav pad.wav "${raw[@]}" "$name.raw" norm -1
      rm -f notes.wav clicks.wav pad.wav ;;
  esac
}

# SNR in dB of a decoded 16-bit stereo file against the source.
snr() {
  python3 - "$1" "$2" <<'PY'
import array, math, sys
a = array.array('h', open(sys.argv[1], 'rb').read())
b = array.array('h', open(sys.argv[2], 'rb').read())
n = min(len(a), len(b))
s = sum(x * x for x in a[:n]); e = sum((x - y) ** 2 for x, y in zip(a[:n], b[:n]))
print('%.2f' % (10 * math.log10(s / e) if e else 200.0))
PY
}

fail=0
printf '%-6s %10s %10s %8s %9s %9s %7s\n' source "ours B" "oggenc B" "size" "SNR ours" "oggenc" "diff"
for name in sweep pink music; do
  make_source $name 30
  "$fallowin" -q -i"$name.raw" -o"$name.ours.ogg" > /dev/null
  oggenc --quiet -r -B 16 -C 2 -R 44100 -q 4 -o "$name.ref.ogg" "$name.raw"
  oggdec --quiet --raw -o "$name.ours.dec" "$name.ours.ogg"
  oggdec --quiet --raw -o "$name.ref.dec" "$name.ref.ogg"
  ours=$(stat -c %s "$name.ours.ogg")
  ref=$(stat -c %s "$name.ref.ogg")
  sOurs=$(snr "$name.raw" "$name.ours.dec")
  sRef=$(snr "$name.raw" "$name.ref.dec")
  line=$(awk -v n=$name -v o="$ours" -v r="$ref" -v so="$sOurs" -v sr="$sRef" 'BEGIN {
    size = 100 * (o - r) / r; d = so - sr
    ok = (size <= 20 && size >= -20 && d >= -3) ? "ok" : "MISSED"
    printf "%-6s %10d %10d %+7.1f%% %8.2f %9.2f %+7.2f  %s", n, o, r, size, so, sr, d, ok }')
  echo "$line"
  case $line in *MISSED) fail=1 ;; esac
done

make_source sweep300 300
# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"
read -r fTime fKb < <(best fallowin "$fallowin" -q -isweep300.raw -osweep300.ours.ogg)
read -r oTime oKb < <(best oggenc oggenc --quiet -r -B 16 -C 2 -R 44100 -q 4 -o sweep300.ref.ogg sweep300.raw)
# The timed encoding whole: the last run's file, decoded by oggdec, is the
# source's length and at 15 dB or more against it in every second (22 dB
# here, oggenc's 35 dB; a second lost or repeated falls near 0 dB).
oggdec --quiet -o sweep300.ours.wav sweep300.ours.ogg
sox -D "${raw[@]}" sweep300.raw sweep300.wav
same_output "fallowin, 300 s decoded by oggdec against the source" sweep300.ours.wav sweep300.wav --snr=15
rm -f sweep300.ours.wav sweep300.wav
echo "300 s of 44.1 kHz stereo, best of $runs runs"
awk -v t="$fTime" -v kb="$fKb" 'BEGIN { printf "  fallowin  %7.3f s  peak %.1f MB\n", t, kb / 1024 }'
awk -v t="$oTime" -v kb="$oKb" 'BEGIN { printf "  oggenc    %7.3f s  peak %.1f MB\n", t, kb / 1024 }'
awk -v f="$fTime" -v o="$oTime" 'BEGIN { printf "ratio fallowin / oggenc: %.2f (target at most 1)\n", f / o }'
exit $fail
