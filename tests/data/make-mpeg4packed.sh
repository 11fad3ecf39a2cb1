#!/usr/bin/env bash
# MPEG-4 Part 2 in AVI and Matroska, made at test time into the folder
# given: without B-VOPs, with one and two B-VOPs in a row as ffmpeg writes
# them, and the same streams with packed B-VOPs as DivX 5 and XviD write
# them (mpeg4pack.py), at 25 and 30000/1001 pictures a second, 8 s each.
# Matroska: ffmpeg's V_MPEG4/ISO/ASP and mkvmerge's remux of the AVI files
# (V_MS/VFW/FOURCC, the packed chunks kept as they are). One file has
# sound (the packed AVI at 25, as DivX files have it).
#
# Writes expected.txt: per file its name, its rate (ffprobe's r_frame_rate)
# and the pictures ffprobe decodes, and the unpacked file whose pictures a
# packed one must show ("-" for none).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:?usage: make-mpeg4packed.sh DIR}"
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
src() { echo "testsrc2=s=96x64:r=$1:d=8"; }
mpeg4="-c:v mpeg4 -q:v 8 -vtag DX50"
: >expected.txt

# The file's rate and decoded pictures, as ffmpeg sees them.
note() {  # file unpacked-twin
  local r n
  r=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 "$1")
  n=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$1")
  echo "$1 $r $n $2" >>expected.txt
}

# The packer holds the chunks of its source: packed without the user data
# that names the layout, ffmpeg's unpacking filter gives them back.
check_pack() {  # unpacked
  python3 "$here/mpeg4pack.py" --no-user-data "$1" packed.tmp.avi
  ff -i packed.tmp.avi -map 0:v -c copy -bsf:v mpeg4_unpack_bframes unpacked.tmp.avi
  local a b
  a=$(ffmpeg -v error -i "$1" -map 0:v -c copy -f framemd5 - | grep -v '^#' | cut -d, -f5- | md5sum)
  b=$(ffmpeg -v error -i unpacked.tmp.avi -map 0:v -c copy -f framemd5 - | grep -v '^#' | cut -d, -f5- | md5sum)
  rm -f packed.tmp.avi unpacked.tmp.avi
  [ "$a" = "$b" ] || { echo "the packer lost chunks of $1"; exit 1; }
}

for rate in 25 30000/1001; do
  tag=${rate%%/*}
  [ "$tag" = 30000 ] && tag=29.97
  ff -f lavfi -i "$(src $rate)" $mpeg4 -bf 0 nob-$tag.avi
  ff -f lavfi -i "$(src $rate)" $mpeg4 -bf 1 b1-$tag.avi
  ff -f lavfi -i "$(src $rate)" $mpeg4 -bf 2 b2-$tag.avi
  python3 "$here/mpeg4pack.py" b1-$tag.avi packed1-$tag.avi
  python3 "$here/mpeg4pack.py" b2-$tag.avi packed2-$tag.avi
  check_pack b1-$tag.avi
  check_pack b2-$tag.avi
  ff -f lavfi -i "$(src $rate)" -c:v mpeg4 -q:v 8 -bf 0 nob-$tag.mkv
  ff -f lavfi -i "$(src $rate)" -c:v mpeg4 -q:v 8 -bf 2 b2-$tag.mkv
  mkvmerge -q --deterministic 1 -o packed1-$tag.mkv packed1-$tag.avi
  mkvmerge -q --deterministic 1 -o b1-$tag.mkv b1-$tag.avi
  for f in nob-$tag.avi b1-$tag.avi b2-$tag.avi nob-$tag.mkv b2-$tag.mkv b1-$tag.mkv; do note $f -; done
  note packed1-$tag.avi b1-$tag.avi
  note packed2-$tag.avi b2-$tag.avi
  note packed1-$tag.mkv b1-$tag.mkv
done

# DivX files have sound: a packed AVI at 25 with 8 s of MP3 beside it.
ff -f lavfi -i "$(src 25)" -f lavfi -i sine=f=440:r=44100:d=8 $mpeg4 -bf 1 -c:a libmp3lame -b:a 64k b1-sound.avi
python3 "$here/mpeg4pack.py" b1-sound.avi packed1-sound.avi
check_pack b1-sound.avi
note b1-sound.avi -
note packed1-sound.avi b1-sound.avi
