#!/usr/bin/env bash
# Files as users have them that tried the codecs and the probe (APE at its
# high levels and 24 bits, ADTS with a program config element or at 7350
# Hz, JPEG fill bytes, RGB and CMYK JPEG, 204-byte TS, RF64): each
# file made by a common encoder at its defaults (or the setting that shows
# the fault), with its line in realworld/references.txt (the fields of
# make-realworld.sh). Needs ffmpeg, jmac (libjmac-java), cjpeg
# (libjpeg-turbo-progs) and ImageMagick's convert. make-realworld.sh runs
# this at its end; run alone it makes only these files and replaces only
# their reference lines (with --references it only takes their references
# again; --list names them).
#
#   jmac-extrahigh.ape, jmac-insane.ape
#                      Monkey's Audio at Extra High and Insane: one frame of
#                      more than 256 KB, more than the decoder's input ring
#                      once held
#   jmac-24.ape        24-bit at Normal, frames of 300 KB; reference the top
#                      16 bits, as ffmpeg converts
#   ffmpeg-pce.aac     ADTS with channel_configuration 0 (-aac_pce 1): the
#                      layout in a program config element
#   ffmpeg-7350.aac    ADTS at 7350 Hz: refused by name
#   cjpeg-fill.jpg     cjpeg's picture with fill bytes (0xFF runs) before
#                      every marker, as the JPEG standard allows (written
#                      here: no common encoder writes them)
#   ffmpeg-204.ts      ffmpeg's transport stream in 204-byte packets (16
#                      parity bytes after each, zero here, as DVB captures
#                      store them): refused by name
#   ffmpeg-rf64.wav    ffmpeg -rf64 always: plays
#   cjpeg-rgb.jpg, magick-cmyk.jpg
#                      RGB (cjpeg -rgb) and CMYK JPEG: refused by name
set -euo pipefail
bash "$(dirname "$0")/../../.ci/deps" libjmac-java imagemagick  # jmac needs Java: not in every machine's list
for tool in ffmpeg ffprobe jmac cjpeg convert; do
  command -v $tool > /dev/null || { echo "make-realworld-codec.sh needs $tool" >&2; exit 1; }
done
cd "$(dirname "$0")"
mkdir -p realworld
cd realworld
ff() { ffmpeg -nostdin -v error -y "$@"; }
files="jmac-extrahigh.ape jmac-insane.ape jmac-24.ape ffmpeg-pce.aac ffmpeg-7350.aac cjpeg-fill.jpg ffmpeg-204.ts
  ffmpeg-rf64.wav cjpeg-rgb.jpg magick-cmyk.jpg"
if [ "${1:-}" = --list ]; then
  echo $files
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ "${1:-}" != --references ]; then
  # Tones with noise enough that a frame of the highest APE levels passes
  # 256 KB in under three seconds.
  noisy="0.3*sin(2*PI*440*t)+0.2*(random(0)-0.5)|0.25*sin(2*PI*660*t)+0.2*(random(1)-0.5)"
  ff -f lavfi -i "aevalsrc=$noisy:s=44100" -t 2.8 -c:a pcm_s16le -bitexact "$tmp/src16.wav"
  jmac c4 "$tmp/src16.wav" jmac-extrahigh.ape > /dev/null
  jmac c5 "$tmp/src16.wav" jmac-insane.ape > /dev/null
  # jmac reads plain PCM WAVE only (ffmpeg writes 24 bits as WAVE_FORMAT_EXTENSIBLE).
  ff -f lavfi -i "aevalsrc=$noisy:s=44100" -t 1.8 -f s24le -c:a pcm_s24le "$tmp/src24.raw"
  python3 - "$tmp/src24.raw" "$tmp/src24.wav" <<'PY'
import sys, wave
w = wave.open(sys.argv[2], 'wb')
w.setnchannels(2)
w.setsampwidth(3)
w.setframerate(44100)
w.writeframes(open(sys.argv[1], 'rb').read())
w.close()
PY
  jmac c2 "$tmp/src24.wav" jmac-24.ape > /dev/null
  tones() { echo "aevalsrc=0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=$1"; }
  ff -f lavfi -i "$(tones 44100)" -t 2 -c:a aac -aac_pce 1 ffmpeg-pce.aac
  ff -f lavfi -i "$(tones 7350)" -t 3 -c:a aac ffmpeg-7350.aac
  ff -f lavfi -i "$(tones 22050)" -t 2 -c:a pcm_s16le -rf64 always ffmpeg-rf64.wav
  ff -f lavfi -i testsrc2=size=160x120 -frames:v 1 "$tmp/src.ppm"
  cjpeg -outfile "$tmp/plain.jpg" "$tmp/src.ppm"
  # Three fill bytes before each marker behind SOI (EOI too).
  python3 - "$tmp/plain.jpg" cjpeg-fill.jpg <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
out, p = bytearray(d[:2]), 2
while True:
    assert d[p] == 0xFF
    out += b'\xff\xff\xff'
    if d[p + 1] == 0xDA:  # the scan runs to EOI
        out += d[p:-2] + b'\xff\xff\xff' + d[-2:]
        break
    n = d[p + 2] << 8 | d[p + 3]
    out += d[p:p + 2 + n]
    p += 2 + n
open(sys.argv[2], 'wb').write(out)
PY
  cjpeg -rgb -outfile cjpeg-rgb.jpg "$tmp/src.ppm"
  convert "$tmp/src.ppm" -colorspace CMYK magick-cmyk.jpg
  ff -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=440:sample_rate=48000 -t 2 -c:v mpeg2video -c:a mp2 \
    -f mpegts "$tmp/188.ts"
  python3 - "$tmp/188.ts" ffmpeg-204.ts <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(b''.join(d[i:i + 188] + bytes(16) for i in range(0, len(d), 188)))
PY
fi

# References, as make-realworld.sh takes them; the lossless and PCM files
# bit for bit.
exact() { case "$1" in *.ape | *.wav) return 0 ;; esac; return 1; }
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  line="$f pictures=0"
  kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$f" 2> /dev/null || true)
  if [[ $kinds == *video* ]]; then
    pictures=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$f")
    set -- ${pictures//[^0-9]/ }
    line="$f pictures=$1"
  fi
  case "$f" in
    *.jpg | *.ts | *7350.aac)  # pictures, or refused: no audio fields
      echo "$line" >> references.txt
      continue ;;
  esac
  ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le "$tmp/pcm"
  format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
  set -- ${format//[^0-9]/ }
  rate=$1 channels=$2
  line="$line rate=$rate channels=$channels samples=$(($(stat -c %s "$tmp/pcm") / 2 / channels))"
  if exact "$f"; then
    line="$line crc=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()[int(sys.argv[2]):]))' \
      "$tmp/pcm" $((rate * channels * 2)))"
  else
    ff -f s16le -ar "$rate" -ac "$channels" -i "$tmp/pcm" -ss 1 -t 0.25 -f s16le -c:a pcm_s16le "$f.s16"
    line="$line slice=$f.s16"
  fi
  echo "$line" >> references.txt
done
