#!/usr/bin/env bash
# Files as users have them, clocks and lengths (a program stream whose
# clock wraps, AVI stream headers that count no samples): each made by
# ffmpeg or shaped here as recorders leave it, with its line in
# realworld/references.txt (the fields of make-realworld.sh). Needs ffmpeg
# and python3. make-realworld.sh runs this at its end; run alone it makes
# only these files and replaces only their reference lines (with
# --references it only takes their references again; --list names them).
#
#   ffmpeg-wrap.vob    MPEG-2 and MP2 in a program stream (-f vob) of 10 s
#                      whose clock starts 95440 s into its 26.5-hour range
#                      (-output_ts_offset): the 33-bit counter wraps 3.7 s in,
#                      as a recording of a broadcast may start anywhere
#   ffmpeg-length0-video.avi, ffmpeg-length0-audio.avi, ffmpeg-length0-both.avi
#                      ffmpeg's AVI (MPEG-4 and MP3, 2 s) with the stream
#                      header's dwLength of the video, the audio or both set
#                      to 0, as capture programs leave it; the index lists
#                      every chunk
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
files="ffmpeg-wrap.vob ffmpeg-length0-video.avi ffmpeg-length0-audio.avi ffmpeg-length0-both.avi"
realworld_list "${1:-}" "$files"

if [ "${1:-}" != --references ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  ff -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=440:sample_rate=48000 -t 10 -pix_fmt yuv420p \
    -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k -ac 1 -output_ts_offset 95440 -f vob ffmpeg-wrap.vob
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=440:sample_rate=44100 -t 2 -pix_fmt yuv420p \
    -c:v mpeg4 -c:a libmp3lame "$tmp/plain.avi"
  # dwLength: 32 bytes into each 'strh' chunk's data, whose fccType names
  # the stream's kind.
  for kinds in vids:video auds:audio vids,auds:both; do
    python3 - "$tmp/plain.avi" "ffmpeg-length0-${kinds#*:}.avi" "${kinds%:*}" <<'EOF'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.find(b"strh")
while at >= 0:
    if d[at + 8:at + 12].decode() in sys.argv[3].split(","):
        d[at + 40:at + 44] = bytes(4)
    at = d.find(b"strh", at + 4)
open(sys.argv[2], "wb").write(d)
EOF
  done
fi

# References, as make-realworld.sh takes them.
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
  set -- ${format//[^0-9]/ }
  ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
  echo "$f $(pictures_field "$f") $(pcm_fields "$f" "$1" "$2" 0)" >> references.txt
  rm pcm.tmp
done
