#!/usr/bin/env bash
# The fixtures of the position and duration tests (tests/graph/position_test.cpp,
# the GUI clock in tests/player/playback_test.cpp).
# Needs sox, lame, flac and python3.
#
#   rRATEcN.mp3       0.4 s of a sine, lame at its defaults, at each MPEG
#                     audio rate from 8 to 48 kHz, mono (c1) and stereo (c2):
#                     the test joins every ordered pair by cat
#   flac-total0.flac  frames of 0.3 s mono, 0.3 s stereo and 0.3 s of six
#                     channels at 44.1 kHz, behind a STREAMINFO whose total
#                     is 0 (unknown)
#   cat-joined.flac   1.5 s of stereo and 1.5 s of mono at 22.05 kHz, two
#                     FLAC files joined by cat (the first STREAMINFO says 1.5 s)
#   still-WxH.jpg     one picture (ffmpeg's JPEG, a yellow box on blue) at
#                     4096x2304, 1280x720 and 641x479: a run ends where the
#                     picture's own time does, however long it took to decode
#   mpeg4-ima.avi     3 s of MPEG-4 Part 2 (64x48, 25 a second) and of IMA
#                     ADPCM (8 kHz mono), ffmpeg at its defaults otherwise
# Needs ffmpeg too.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")/positions"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for rate in 8000 11025 12000 16000 22050 24000 32000 44100 48000; do
  for c in 1 2; do
    sox -D -n -r "$rate" -b 16 -c "$c" "$tmp/in.wav" synth 0.4 sine 440 vol 0.5
    lame --quiet "$tmp/in.wav" "r${rate}c$c.mp3"
  done
done
for c in 1 2 6; do
  sines=()
  for k in $(seq 1 "$c"); do sines+=(sine $((330 + 110 * k))); done
  sox -D -n -r 44100 -b 16 -c "$c" "$tmp/c$c.wav" synth 0.3 "${sines[@]}" vol 0.5
  flac --silent -f -o "$tmp/c$c.flac" "$tmp/c$c.wav"
done
python3 ../flacjoin.py flac-total0.flac "$tmp"/c{1,2,6}.flac --unknown-total
# cat-joined.flac: 1.5 s stereo and 1.5 s mono at 22.05 kHz, two FLAC files
# joined by cat (STREAMINFO says 1.5 s)
sox -D -n -r 22050 -b 16 -c 2 "$tmp/s.wav" synth 1.5 sine 440 sine 660 vol 0.5
sox -D -n -r 22050 -b 16 -c 1 "$tmp/m.wav" synth 1.5 sine 550 vol 0.5
flac --silent -f -o "$tmp/s.flac" "$tmp/s.wav"
flac --silent -f -o "$tmp/m.flac" "$tmp/m.wav"
cat "$tmp/s.flac" "$tmp/m.flac" > cat-joined.flac
for size in 4096x2304 1280x720 641x479; do
  ffmpeg -v error -y -f lavfi -i "color=c=0x3366aa:s=$size:d=1" \
    -vf "drawbox=x=iw/4:y=ih/4:w=iw/2:h=ih/2:color=yellow:t=fill" -frames:v 1 -q:v 31 "still-$size.jpg"
done
ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=3 -f lavfi -i sine=f=440:r=8000:d=3 \
  -c:v mpeg4 -q:v 10 -c:a adpcm_ima_wav -ac 1 -fflags +bitexact mpeg4-ima.avi
