#!/usr/bin/env bash
# APE fixtures of the lossless decoder. No Debian tool encodes APE: the
# test-only writer of tests/acodec/lossless/ape (built here with the C++
# compiler) writes each file from raw PCM that ffmpeg generates, in frames of
# 4096 blocks with a short last frame. A file is kept only when ffmpeg
# decodes it to exactly the PCM it was made from. Beside each file,
# <file>.ref holds the references of its decoded PCM as "<format> <crc32>
# <bytes>" lines (zlib's CRC-32): s16le, u8 or s24le as stored, and for 24
# bits also "top16", the samples shifted right by 8.
#
# The stereo sources have a silent frame (frame 2) and a pseudo-stereo
# frame (frame 3, both channels equal); the mono source a silent frame.
set -euo pipefail
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
writer="$work/ape_writer"
c++ -O2 -std=c++20 -o "$writer" "$root/tests/acodec/lossless/ape/apewriter.cpp" \
    "$root/tests/acodec/lossless/ape/apewriter_main.cpp"
mkdir -p ape
cd ape
rm -f ./*.ape ./*.ref

# Frame n covers blocks 4096n to 4096n + 4095.
silent='between(n\,8192\,12287)'
pseudo='between(n\,12288\,16383)'
tone='0.3*sin(2*PI*440*t)'
stereo="if($silent\,0\,if($pseudo\,$tone\,$tone+0.01*(random(0)-0.5)))|if($silent\,0\,if($pseudo\,$tone\,0.25*sin(2*PI*660*t+1)+0.01*(random(1)-0.5)))"
mono="if($silent\,0\,0.3*sin(2*PI*330*t)+0.2*sin(2*PI*(200+900*t)*t)+0.01*(random(0)-0.5))"

# source <name> <expression> <rate> <seconds> <ffmpeg sample format>
source() {
  ffmpeg -v error -y -f lavfi -i "aevalsrc=$2:s=$3:d=$4" -f "$5" -c:a "pcm_$5" "$work/$1.pcm"
}
source stereo "$stereo" 44100 0.45 s16le
source mono "$mono" 48000 0.4 s16le
source stereo8 "$stereo" 22050 0.9 u8
source mono8 "$mono" 22050 0.5 u8
source stereo24 "$stereo" 44100 0.45 s24le
source silence "0|0" 44100 0.5 s16le

crc() { python3 -c 'import sys, zlib; d = sys.stdin.buffer.read(); print("%08x %d" % (zlib.crc32(d), len(d)))'; }

# write <file> <source> <format> <writer options...>
write() {
  local file=$1 src=$2 format=$3
  shift 3
  "$writer" "$@" "$work/$src.pcm" "$file"
  ffmpeg -v error -i "$file" -f "$format" - > "$work/decoded.pcm"
  if ! cmp -s "$work/decoded.pcm" "$work/$src.pcm"; then
    echo "$file: ffmpeg does not decode it to its source; not kept" >&2
    rm -f "$file"
    return 1
  fi
  echo "$format $(crc < "$work/decoded.pcm")" > "$file.ref"
  if [ "$format" = s24le ]; then
    python3 -c 'import sys; d = sys.stdin.buffer.read(); sys.stdout.buffer.write(b"".join(d[i+1:i+3] for i in range(0, len(d), 3)))' \
      < "$work/decoded.pcm" > "$work/top16.pcm"
    echo "top16 $(crc < "$work/top16.pcm")" >> "$file.ref"
  fi
}

for level in 1000 2000 3000 4000 5000; do
  write "s16s-l$level.ape" stereo s16le -l "$level"
done
write s16s-v3980-l3000.ape stereo s16le -v 3980 -l 3000
write s16m-l2000-wav.ape mono s16le -c 1 -r 48000 -l 2000 -w
write u8s-l2000.ape stereo8 u8 -b 8 -r 22050 -l 2000
write u8m-l1000.ape mono8 u8 -c 1 -b 8 -r 22050 -l 1000
write s24s-l3000.ape stereo24 s24le -b 24 -l 3000
# Digital silence: decoded, though every sample is 0.
write silence.ape silence s16le -l 2000
ls -l
