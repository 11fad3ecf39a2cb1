#!/usr/bin/env bash
# Files as users have them, pictures (a JPEG with a large ICC profile, JPEG
# sizes beyond the engine's, MPEG-4 under 3IV2): each made by a common
# tool as users make them, with its line in realworld/references.txt (the
# fields of make-realworld.sh). Needs ffmpeg, cjpeg (libjpeg-turbo-progs),
# ImageMagick's convert and python3. make-realworld.sh runs this at its
# end; run alone it makes only these files and replaces only their
# reference lines (with --references it only takes their references again;
# --list names them).
#
#   magick-icc.jpg     640x480 with an ICC profile of 147 KB (tone curves
#                      of 25000 points, as calibrated profiles hold), which
#                      ImageMagick's -profile spreads over three APP2
#                      segments: the file is larger than 128 KB
#   cjpeg-1x1.jpg      one pixel: below the engine's 32 x 32, refused by
#                      size in the filter graph; sondrel shows it
#   cjpeg-8200.jpg     8200x64: wider than either host decodes, refused by
#                      size
#   ffmpeg-3iv2.avi    ffmpeg's AVI (MPEG-4 Part 2 and MP3) under the FOURCC
#                      3IV2 (-vtag 3IV2), as 3ivx's encoder tags it
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
files="magick-icc.jpg cjpeg-1x1.jpg cjpeg-8200.jpg ffmpeg-3iv2.avi"
realworld_list "${1:-}" "$files"

if [ "${1:-}" != --references ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  python3 - "$tmp/big.icc" <<'PY'
import struct, sys
# An RGB display profile (ICC v2): colorants, white point, and three tone
# curves of 25000 points each.
N = 25000
def s15(v): return struct.pack(">i", round(v * 65536))
def xyz(x, y, z): return b"XYZ " + bytes(4) + s15(x) + s15(y) + s15(z)
text = b"kit test profile\0"
desc = b"desc" + bytes(4) + struct.pack(">I", len(text)) + text + bytes(4 + 4 + 2 + 1 + 67)
curve = b"curv" + bytes(4) + struct.pack(">I", N) + b"".join(
    struct.pack(">H", round(65535 * (i / (N - 1)) ** 2.2)) for i in range(N))
tags = [(b"desc", desc), (b"wtpt", xyz(0.9642, 1.0, 0.8249)), (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)),
        (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)), (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)),
        (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve), (b"cprt", b"text" + bytes(4) + b"none\0")]
table, body = bytearray(struct.pack(">I", len(tags))), bytearray()
at = 128 + 4 + 12 * len(tags)
for sig, data in tags:
    data += bytes(-len(data) % 4)
    table += sig + struct.pack(">II", at + len(body), len(data))
    body += data
size = 128 + len(table) + len(body)
header = (struct.pack(">I4sI4s4s4s", size, b"none", 0x02100000, b"mntr", b"RGB ", b"XYZ ") + bytes(12) + b"acsp" +
          b"APPL" + bytes(4) + b"none" + bytes(4 + 8 + 4) + s15(0.9642) + s15(1.0) + s15(0.8249) + b"none" + bytes(44))
open(sys.argv[1], "wb").write(header + table + body)
PY
  ff -f lavfi -i testsrc2=size=640x480 -frames:v 1 "$tmp/vga.ppm"
  convert "$tmp/vga.ppm" -profile "$tmp/big.icc" magick-icc.jpg
  ff -f lavfi -i testsrc2=size=16x16 -frames:v 1 -vf scale=1:1 "$tmp/one.ppm"
  cjpeg -outfile cjpeg-1x1.jpg "$tmp/one.ppm"
  ff -f lavfi -i color=c=gray:size=8200x64 -frames:v 1 "$tmp/wide.ppm"
  cjpeg -outfile cjpeg-8200.jpg "$tmp/wide.ppm"
  ff -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=440:sample_rate=44100 -t 1.5 -vtag 3IV2 ffmpeg-3iv2.avi
fi

# References, as make-realworld.sh takes them.
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  line="$f $(pictures_field "$f")"
  if [[ $f == *.avi ]]; then
    ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
    line="$line $(pcm_fields "$f" 44100 1 0)"
    rm pcm.tmp
  fi
  echo "$line" >> references.txt
done
