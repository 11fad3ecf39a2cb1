#!/usr/bin/env bash
# JPEG pictures as users have them, in tests/data/realworld: every sampling
# that ffmpeg, cjpeg and ImageMagick write (4:4:4, 4:2:2 in both layouts:
# Y 2x1 with chroma 1x1 from cjpeg and ImageMagick, Y 2x2 with chroma 1x2
# from ffmpeg, 4:2:0, 4:4:0, 4:1:1, greyscale), cjpeg's -optimize and
# progressive forms, and ffmpeg's MJPEG AVI in its default 4:2:0 and in
# 4:2:2. The test decodes each picture with libjpeg (djpeg's decoder) as
# its reference, so no planes are committed.
#
# make-realworld.sh runs this at its end; run alone it makes only these
# files and their lines of references.txt. Needs ffmpeg, cjpeg
# (libjpeg-turbo-progs) and ImageMagick's convert.
set -euo pipefail
for tool in ffmpeg ffprobe cjpeg convert; do
  command -v $tool > /dev/null || { echo "make-realworld-jpeg.sh needs $tool" >&2; exit 1; }
done
cd "$(dirname "$0")"
mkdir -p realworld
cd realworld
ff() { ffmpeg -nostdin -v error -y "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

files=(ffmpeg-420.jpg ffmpeg-422.jpg ffmpeg-444.jpg cjpeg.jpg cjpeg-422.jpg cjpeg-444.jpg cjpeg-440.jpg cjpeg-411.jpg
  cjpeg-grey.jpg cjpeg-optimize.jpg cjpeg-progressive.jpg magick.jpg magick-420.jpg magick-422.jpg magick-440.jpg
  magick-411.jpg magick-grey.jpg magick-progressive.jpg ffmpeg-mjpeg.avi ffmpeg-mjpeg422.avi)

if [ "${1:-}" != --references ]; then
  # A picture of 160x120: neither dimension a whole number of 16-pixel MCUs
  # for 4:2:0 (120 rows), 4:1:1 is 32 wide (160 columns: 5 MCUs).
  ff -f lavfi -i testsrc2=size=160x120 -frames:v 1 "$tmp/src.ppm"
  ff -f lavfi -i testsrc2=size=640x480 -frames:v 1 "$tmp/vga.ppm"
  for s in 420 422 444; do ff -i "$tmp/src.ppm" -pix_fmt yuvj${s}p ffmpeg-$s.jpg; done
  cjpeg -outfile cjpeg.jpg "$tmp/src.ppm"
  cjpeg -sample 2x1 -outfile cjpeg-422.jpg "$tmp/src.ppm"
  cjpeg -sample 1x1 -outfile cjpeg-444.jpg "$tmp/src.ppm"
  cjpeg -sample 1x2 -outfile cjpeg-440.jpg "$tmp/src.ppm"
  cjpeg -sample 4x1 -outfile cjpeg-411.jpg "$tmp/src.ppm"
  cjpeg -grayscale -outfile cjpeg-grey.jpg "$tmp/src.ppm"
  # The pass-through demultiplexer's probes once typed this one H.264.
  cjpeg -optimize -outfile cjpeg-optimize.jpg "$tmp/vga.ppm"
  cjpeg -progressive -outfile cjpeg-progressive.jpg "$tmp/src.ppm"
  convert "$tmp/src.ppm" magick.jpg
  for s in 4:2:0 4:2:2 4:4:0 4:1:1; do convert "$tmp/src.ppm" -sampling-factor $s magick-${s//:/}.jpg; done
  convert "$tmp/vga.ppm" -colorspace Gray magick-grey.jpg
  convert "$tmp/src.ppm" -interlace JPEG magick-progressive.jpg
  ff -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 -c:v mjpeg ffmpeg-mjpeg.avi
  ff -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 -c:v mjpeg -pix_fmt yuvj422p ffmpeg-mjpeg422.avi
fi

# Their lines of references.txt (pictures as ffprobe counts them), in place
# of any earlier ones.
touch references.txt
for f in "${files[@]}"; do
  pictures=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$f")
  grep -v "^$f " references.txt > "$tmp/refs" || true
  echo "$f pictures=$pictures" >> "$tmp/refs"
  sort "$tmp/refs" > references.txt
done
