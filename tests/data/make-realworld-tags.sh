#!/usr/bin/env bash
# Files as users have them, tags and joins: MP3s made by lame at its
# defaults and shaped as taggers and cat leave them, and ffmpeg's streamed
# ASF, each with its line in realworld/references.txt (the fields of
# make-realworld.sh). Needs ffmpeg, lame and python3. make-realworld.sh runs this at its end; run
# alone it makes only these files and replaces only their reference lines
# (with --references it only takes their references again; --list names
# them).
#
#   lame-retagged.mp3  3 s behind two ID3v2 tags and 1500 zero bytes: a
#                      tagger wrote its tag (2.4) in front of the older one
#                      (2.3, padded) and left the padding it had
#   lame-joined.mp3    2 s at 44.1 kHz then 2 s at 48 kHz, joined by cat:
#                      each part plays at its own rate. Its line has no audio
#                      fields (ffmpeg resamples the second part); the parts
#                      as ffmpeg decodes each alone, from 1 s on and 0.25 s
#                      long, are lame-joined.mp3.44100.s16 and
#                      lame-joined.mp3.48000.s16
#   ffmpeg-stream.asf  ASF as a server streams it (-f asf_stream: "$H"
#                      chunks), refused by what it is
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh  # pcm_fields, ff
files="lame-retagged.mp3 lame-joined.mp3 ffmpeg-stream.asf"
[ "${1:-}" != --list ] || { echo $files && exit 0; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tones() {  # rate seconds low high out
  ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*$3*t)|0.2*sin(2*PI*$4*t):s=$1" -t "$2" -c:a pcm_s16le -bitexact "$5"
}
if [ "${1:-}" != --references ]; then
  tones 44100 3 440 660 "$tmp/a.wav"
  lame --quiet "$tmp/a.wav" "$tmp/a.mp3"
  python3 - "$tmp/a.mp3" lame-retagged.mp3 <<'PY'
import sys
def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def tag(version, title, padding):
    frames = b""
    for fid, text in (("TIT2", title), ("TPE1", "Artist")):
        body = (b"\x03" if version == 4 else b"\x00") + text.encode()
        size = synchsafe(len(body)) if version == 4 else len(body).to_bytes(4, "big")
        frames += fid.encode() + size + b"\x00\x00" + body
    body = frames + bytes(padding)
    return b"ID3" + bytes([version, 0, 0]) + synchsafe(len(body)) + body
stream = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(tag(4, "New title", 0) + tag(3, "Old title", 512) + bytes(1500) + stream)
PY
  ff -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "sine=440:sample_rate=22050" -t 1 -b:v 100k -f asf_stream \
    ffmpeg-stream.asf
fi
# The joined file's parts (lame writes the same bytes again for --references).
tones 44100 2 440 660 "$tmp/j44100.wav"
tones 48000 2 550 330 "$tmp/j48000.wav"
lame --quiet "$tmp/j44100.wav" "$tmp/j44100.mp3"
lame --quiet "$tmp/j48000.wav" "$tmp/j48000.mp3"
[ "${1:-}" = --references ] || cat "$tmp/j44100.mp3" "$tmp/j48000.mp3" > lame-joined.mp3

# References, as make-realworld.sh takes them; the joined file's parts each
# as ffmpeg decodes it alone.
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  if [ "$f" = lame-joined.mp3 ]; then
    for rate in 44100 48000; do
      ff -i "$tmp/j$rate.mp3" -f s16le -c:a pcm_s16le pcm.tmp
      ff -f s16le -ar "$rate" -ac 2 -i pcm.tmp -ss 1 -t 0.25 -f s16le -c:a pcm_s16le "$f.$rate.s16"
      rm pcm.tmp
    done
    echo "$f pictures=0" >> references.txt
    continue
  fi
  if [ "$f" = ffmpeg-stream.asf ]; then  # refused: no fields to compare
    echo "$f pictures=0" >> references.txt
    continue
  fi
  ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
  echo "$f pictures=0 $(pcm_fields "$f" 44100 2 0)" >> references.txt
  rm pcm.tmp
done
