#!/usr/bin/env bash
# Files as users have them, layouts and stream shapes (quad AAC, a program
# stream cut and joined, a Vorbis setup header larger than a sample,
# Matroska tagged after its open clusters): each
# made by a common tool as users make them (or written here where no common
# tool writes the shape), with its line in realworld/references.txt (the
# fields of make-realworld.sh). Needs ffmpeg and python3. make-realworld.sh
# runs this at its end; run alone it makes only these files and replaces
# only their reference lines (with --references it only takes their
# references again; --list names them).
#
#   ffmpeg-quad.aac    four channels (quad) in ADTS, ffmpeg's default: the
#                      layout in a program config element, two channel
#                      pairs (front, back) and no centre; reference
#                      ffmpeg's decoding folded to stereo as the kit folds
#                      (back channels at 1/sqrt(2) into their side)
#   ffmpeg-quad-back.aac
#                      the same with silent front channels and a tone in the
#                      back right alone, which once decoded to silence
#   ffmpeg-cut-joined.vob
#                      an MPEG-2/MP2 program stream (-f vob) cut 1000 bytes
#                      into a pack, as a broken copy or capture ends, and
#                      another joined to it by cat: the cut packet's length
#                      runs into the second stream
#   ffmpeg-vorbis-books.mka
#                      ffmpeg's Vorbis (libvorbis) in Matroska with a setup
#                      header of 39 KB, more than a sample buffer of the
#                      Matroska filter: 20 codebooks no floor or residue
#                      uses added to it (vorbisbook.py; no common encoder
#                      writes such a header, which the format allows)
#   ffmpeg-live-tags.mkv
#                      H.264 Main and Vorbis as a streaming writer leaves
#                      them (ffmpeg -live 1, clusters and segment of unknown
#                      size), tagged afterwards: the Tags element behind the
#                      last cluster (mkvunknown.py --tags-at-end)
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
ff() { ffmpeg -nostdin -v error -y "$@"; }
files="ffmpeg-quad.aac ffmpeg-quad-back.aac ffmpeg-cut-joined.vob ffmpeg-vorbis-books.mka
  ffmpeg-live-tags.mkv"
if [ "${1:-}" = --list ]; then
  echo $files
  exit 0
fi

if [ "${1:-}" != --references ]; then
  quad() { ff -f lavfi -i "aevalsrc=$1:c=quad:s=48000:d=2" -c:a aac "$2"; }
  quad "0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)|0.2*sin(2*PI*550*t)|0.2*sin(2*PI*330*t)" ffmpeg-quad.aac
  quad "0|0|0|0.5*sin(2*PI*440*t)" ffmpeg-quad-back.aac
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "sine=440:sample_rate=44100" -t 1.5 -pix_fmt yuv420p \
    -profile:v main -live 1 -fflags +bitexact "$tmp/live.mkv"
  python3 ../mkvunknown.py --tags-at-end "$tmp/live.mkv" ffmpeg-live-tags.mkv
  vob() { ff -f lavfi -i "$1=size=176x144:rate=25" -f lavfi -i "sine=$2:sample_rate=48000" -t 2 -pix_fmt yuv420p \
    -c:v mpeg2video -c:a mp2 -f vob "$3"; }
  vob testsrc2 440 "$tmp/a.vob"
  vob testsrc 660 "$tmp/b.vob"
  python3 - "$tmp/a.vob" "$tmp/b.vob" ffmpeg-cut-joined.vob <<'PY'
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
packs = [i for i in range(len(a) - 3) if a[i:i + 4] == b'\x00\x00\x01\xba']
cut = packs[len(packs) * 6 // 10] + 1000  # inside a pack of 2048 bytes, past its headers
open(sys.argv[3], 'wb').write(a[:cut] + b)
PY
  ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=44100" -t 2 -c:a libvorbis -fflags +bitexact \
    "$tmp/plain.ogg"
  python3 ../vorbisbook.py "$tmp/plain.ogg" "$tmp/books.ogg" 20 8192 1198
  ff -i "$tmp/books.ogg" -c copy -fflags +bitexact ffmpeg-vorbis-books.mka
fi

# References, as make-realworld.sh takes them; quad folded to stereo.
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  line="$f $(pictures_field "$f")"
  case "$f" in
    *quad*.aac)
      ff -i "$f" -f f64le four.tmp  # its own layout (-ac 4 would remix to 4.0)
      python3 ../foldpcm.py four.tmp pcm.tmp 0:1,2:k 1:1,3:k  # ffmpeg's order: FL FR BL BR
      rm four.tmp
      rate=48000 channels=2 exact=0 ;;
    *)
      ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
      format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
      set -- ${format//[^0-9]/ }
      rate=$1 channels=$2 exact=0 ;;
  esac
  line="$line $(pcm_fields "$f" "$rate" "$channels" "$exact")"
  rm pcm.tmp
  echo "$line" >> references.txt
done
