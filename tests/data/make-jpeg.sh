#!/usr/bin/env bash
# Fixtures of the JPEG decoder: a 100x75 and a 97x75 test picture encoded
# by cjpeg with 4:2:0, 4:2:2 and 4:4:4 sampling, 16-bit quantisation tables
# (quality 5, SOF1) and progressive coding (10 scans); greyscale, restart
# intervals, arithmetic coding and 12-bit samples (p12.jpg, written by
# jpeg12.py: no Debian encoder writes them), which the decoder refuses; and copies
# patched into what no tool writes (a lossless SOF3, a DHP marker, two
# pictures back to back, an APP1 segment holding a thumbnail JPEG, junk
# before SOI, a Huffman code no table holds).
#
# References beside each decodable file: NAME.pgm, libjpeg's Y plane
# (djpeg -grayscale), and NAME.yuv, ffmpeg's planes in the file's own
# sampling (yuvj420p, yuvj422p or yuvj444p).
#
# For the engine JPEG path of the video decoder filter: a 640x480 4:2:0
# picture (four strips; its references are decoded in the tests through
# libjpeg, to keep the fixtures small), a 160x140 one (a single strip), the
# greyscale picture's Y plane, a picture 8192 pixels wide (refused) and an
# MJPG AVI of four pictures with ffmpeg's planes of each.
set -euo pipefail
for tool in ffmpeg cjpeg djpeg python3; do
  command -v $tool > /dev/null || { echo "make-jpeg.sh needs $tool (cjpeg and djpeg: libjpeg-turbo-progs)" >&2; exit 1; }
done
cd "$(dirname "$0")"
mkdir -p jpeg
cd jpeg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for w in 100 97; do
  ffmpeg -v error -y -f lavfi -i testsrc=size=${w}x75:rate=1 -frames:v 1 "$tmp/src$w.ppm"
  cjpeg -quality 85 -sample 2x2 -outfile s420_$w.jpg "$tmp/src$w.ppm"
  cjpeg -quality 85 -sample 2x1 -outfile s422_$w.jpg "$tmp/src$w.ppm"
  cjpeg -quality 85 -sample 1x1 -outfile s444_$w.jpg "$tmp/src$w.ppm"
  cjpeg -quality 5 -sample 2x2 -outfile q5_$w.jpg "$tmp/src$w.ppm"
  cjpeg -quality 85 -sample 2x2 -progressive -outfile prog_$w.jpg "$tmp/src$w.ppm"
done
# Sequential, one scan per component: the same coefficients as s420_97.jpg.
printf '0;\n1;\n2;\n' > "$tmp/separate.scans"
cjpeg -quality 85 -sample 2x2 -scans "$tmp/separate.scans" -outfile separate_97.jpg "$tmp/src97.ppm"
cjpeg -quality 85 -grayscale -outfile gray.jpg "$tmp/src100.ppm"
cjpeg -quality 85 -sample 2x2 -restart 1 -outfile restart.jpg "$tmp/src100.ppm"
cjpeg -quality 85 -sample 2x2 -arithmetic -outfile arith.jpg "$tmp/src100.ppm"
python3 ../jpeg12.py p12.jpg
ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1 "$tmp/thumb.ppm"
cjpeg -quality 75 -sample 2x2 -outfile "$tmp/thumb.jpg" "$tmp/thumb.ppm"

for f in s420 s422 s444 q5 prog; do
  for w in 100 97; do
    djpeg -grayscale -pnm -outfile ${f}_$w.pgm ${f}_$w.jpg
  done
done
for w in 100 97; do
  for f in s420 q5 prog; do ffmpeg -v error -y -i ${f}_$w.jpg -f rawvideo -pix_fmt yuvj420p ${f}_$w.yuv; done
  ffmpeg -v error -y -i s422_$w.jpg -f rawvideo -pix_fmt yuvj422p s422_$w.yuv
  ffmpeg -v error -y -i s444_$w.jpg -f rawvideo -pix_fmt yuvj444p s444_$w.yuv
done

python3 - "$tmp/thumb.jpg" <<'EOF'
import struct, sys

def segments(data):
    """(offset, marker) of each marker segment before the first SOS."""
    at, out = 2, []
    while True:
        marker = data[at + 1]
        out.append((at, marker))
        if marker == 0xDA:
            return out
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]

def sof(data):
    return next(at for at, m in segments(data) if m == 0xC0)

def write(name, data):
    open(name, "wb").write(bytes(data))

base = bytearray(open("s420_100.jpg", "rb").read())
thumb = open(sys.argv[1], "rb").read()

# Lossless frame: SOF0 turned into SOF3.
lossless = bytearray(base)
lossless[sof(base) + 1] = 0xC3
write("lossless.jpg", lossless)

# A DHP segment right after SOI (hierarchical progression).
write("dhp.jpg", base[:2] + b"\xff\xde" + struct.pack(">H", 8) + base[sof(base) + 4:sof(base) + 10] + base[2:])

# Two pictures back to back: only the first is decoded.
write("two.jpg", base + open("s444_100.jpg", "rb").read())

# An APP1 (Exif) segment whose payload holds a whole thumbnail JPEG.
app1 = b"Exif\0\0" + thumb
write("thumb.jpg", base[:2] + b"\xff\xe1" + struct.pack(">H", 2 + len(app1)) + app1 + base[2:])

# Junk before SOI, with a lone EOI and a partial marker in it.
write("junk.jpg", b"junk\xff\xd9\x00\xff" + bytes(range(40)) + b"\xff" + base)

# Sixteen one bits (stuffed) where the first DC code begins: no code of the
# standard DC table is all ones.
sos = segments(base)[-1][0]
start = sos + 2 + struct.unpack(">H", base[sos + 2:sos + 4])[0]
write("corrupt.jpg", base[:start] + b"\xff\x00\xff\x00" + base[start:])
EOF

# ---- The engine JPEG path (video decoder filter)
ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=1 -frames:v 1 "$tmp/vga.ppm"
cjpeg -quality 85 -sample 2x2 -outfile vga420.jpg "$tmp/vga.ppm"
ffmpeg -v error -y -f lavfi -i testsrc=size=160x140:rate=1 -frames:v 1 "$tmp/r140.ppm"
cjpeg -quality 85 -sample 2x2 -outfile rows140.jpg "$tmp/r140.ppm"
djpeg -grayscale -pnm -outfile rows140.pgm rows140.jpg
ffmpeg -v error -y -i rows140.jpg -f rawvideo -pix_fmt yuvj420p rows140.yuv
djpeg -grayscale -pnm -outfile gray.pgm gray.jpg
# Refused by the engine path: RGB components, and an MCU of 4 blocks whose
# two-block component is Cb, not Y.
cjpeg -quality 85 -rgb -outfile rgb.jpg "$tmp/src100.ppm"
cjpeg -quality 85 -sample 1x1,2x1,1x1 -outfile cb2x1.jpg "$tmp/src100.ppm"
ffmpeg -v error -y -f lavfi -i color=c=gray:size=8192x32:rate=1 -frames:v 1 "$tmp/wide.ppm"
cjpeg -quality 50 -sample 2x2 -outfile wide8192.jpg "$tmp/wide.ppm"
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 4 -c:v mjpeg -pix_fmt yuvj420p -q:v 3 \
  -f avi mjpg.avi
ffmpeg -v error -y -i mjpg.avi -f rawvideo -pix_fmt yuvj420p mjpg.avi.yuv
# Every file is what its name says.
for f in vga420.jpg:640x480 rows140.jpg:160x140 wide8192.jpg:8192x32; do
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "${f%%:*}")
  [ "$size" = "${f##*:}" ] || { echo "${f%%:*} is $size" >&2; exit 1; }
done
[ "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames -of csv=p=0 mjpg.avi)" = "mjpeg,4" ] \
  || { echo "mjpg.avi is not four MJPG pictures" >&2; exit 1; }
