#!/usr/bin/env bash
# Containers as users have them (joined TS and VOB recordings, Matroska of
# unknown sizes and V_MPEG1, AVI 'rec ' lists, chained Ogg FLAC): each made by a
# common tool (ffmpeg, mkvmerge's kin, flac, cat) as users make them, with
# its line in realworld/references.txt (the fields of make-realworld.sh).
# Needs ffmpeg, flac and python3. make-realworld.sh runs this at its end;
# run alone it makes only these files and replaces only their reference
# lines (with --references it only takes their references again; --list
# names them).
#
#   ffmpeg-joined.ts   two MPEG-2/MP2 transport streams joined by cat, the
#                      second written 600 s later (-output_ts_offset): the
#                      time base jumps at the join
#   ffmpeg-joined-back.ts  the same, 0.6 s each, the first written 600 s
#                      later: the time base goes back at the join
#   ffmpeg-joined-damaged.ts  ffmpeg-joined-back.ts with a 4 KB stretch of the
#                      first recording repeated further on and four bits
#                      flipped (no reference: it need only play to its end)
#   ffmpeg-joined.vob  two MPEG-2/MP2 program streams (-f vob) joined by
#                      cat: the second's SCR and PTS start again (4 s
#                      each, which the paced graph once did not pass)
#   ffmpeg-live.mkv    H.264 Main in Matroska as a streaming writer leaves
#                      it: clusters and segment of unknown size, no SeekHead
#                      and no Cues (ffmpeg -live 1, then mkvunknown.py)
#   ffmpeg-mpeg1.mkv   MPEG-1 video and MP2 in Matroska (V_MPEG1), as a VCD
#                      is remuxed
#   ffmpeg-rec.avi     ffmpeg's AVI with every video chunk and its audio in
#                      a 'rec ' list (avirewrite.py rec)
#   flac-chained.oga   two flac --ogg streams joined by cat (a chained Ogg
#                      stream of two links)
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
ff() { ffmpeg -nostdin -v error -y "$@"; }
files="ffmpeg-joined.ts ffmpeg-joined-back.ts ffmpeg-joined.vob ffmpeg-live.mkv ffmpeg-mpeg1.mkv ffmpeg-rec.avi flac-chained.oga"
if [ "${1:-}" = --list ]; then
  echo $files
  exit 0
fi

if [ "${1:-}" != --references ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # Two recordings: a picture source and a tone (another tone for the
  # second, so that the join shows; 0.8 s each unless said).
  part() {  # pattern tone out [options]
    ff -f lavfi -i "$1=size=352x288:rate=25" -f lavfi -i "sine=$2:sample_rate=48000" -t 0.8 -pix_fmt yuv420p \
      "${@:4}" "$3"
  }
  part testsrc2 440 "$tmp/a.ts" -c:v mpeg2video -c:a mp2 -f mpegts
  part testsrc 660 "$tmp/b.ts" -c:v mpeg2video -c:a mp2 -output_ts_offset 600 -f mpegts
  cat "$tmp/a.ts" "$tmp/b.ts" > ffmpeg-joined.ts
  short=(-t 0.6 -c:v mpeg2video -c:a mp2 -f mpegts)
  part testsrc2 440 "$tmp/c.ts" "${short[@]}" -output_ts_offset 600
  part testsrc 660 "$tmp/d.ts" "${short[@]}"
  cat "$tmp/c.ts" "$tmp/d.ts" > ffmpeg-joined-back.ts
  python3 - "$(stat -c %s "$tmp/c.ts")" <<'EOF'
import sys
first = int(sys.argv[1])
d = bytearray(open("ffmpeg-joined-back.ts", "rb").read())
at, to = first * 13 // 100, first * 51 // 100
d[to:to] = d[at:at + 4096]
for percent, bit in ((3, 6), (12, 1), (63, 2), (95, 6)):
    d[len(d) * percent // 100] ^= 1 << bit
open("ffmpeg-joined-damaged.ts", "wb").write(d)
EOF
  # Recordings of 4 s at 500 kbit/s (1.1 MB): played paced, the time going back
  # once held the graph only where the pictures behind the join filled the
  # buffers between the filters; shorter or thinner ones went through.
  vob=(-t 4 -c:v mpeg2video -b:v 500k -g 12 -bf 2 -c:a mp2 -f vob)
  part testsrc2 440 "$tmp/a.vob" "${vob[@]}"
  part testsrc2 660 "$tmp/b.vob" "${vob[@]}"
  cat "$tmp/a.vob" "$tmp/b.vob" > ffmpeg-joined.vob
  av() { ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "sine=440:sample_rate=44100" -t 1.5 -pix_fmt yuv420p "$@"; }
  av -profile:v main -live 1 "$tmp/live.mkv"
  python3 ../mkvunknown.py "$tmp/live.mkv" ffmpeg-live.mkv
  av -c:v mpeg1video -c:a mp2 ffmpeg-mpeg1.mkv
  av -c:v mpeg4 -c:a libmp3lame "$tmp/plain.avi"
  python3 ../avirewrite.py rec "$tmp/plain.avi" ffmpeg-rec.avi
  ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=44100" -t 1 -c:a pcm_s16le -bitexact "$tmp/a.wav"
  ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*550*t)|0.2*sin(2*PI*330*t):s=44100" -t 1 -c:a pcm_s16le -bitexact "$tmp/b.wav"
  flac -s --ogg --serial-number=1 -o "$tmp/a.oga" "$tmp/a.wav"
  flac -s --ogg --serial-number=2 -o "$tmp/b.oga" "$tmp/b.wav"
  cat "$tmp/a.oga" "$tmp/b.oga" > flac-chained.oga
fi

# References, as make-realworld.sh takes them: pictures from ffprobe, the
# first audio stream as ffmpeg decodes it (bit-exact for FLAC).
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  line="$f pictures=0"
  kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$f")
  if [[ $kinds == *video* ]]; then
    line="$f pictures=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$f" | awk -F, 'NR == 1 {print $1}')"
  fi
  # (ffmpeg reports the second link's headers as damaged FLAC frames; its
  # PCM is still the two links' whole)
  ff -v fatal -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
  format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
  set -- ${format//[^0-9]/ }
  rate=$1 channels=$2
  line="$line $(pcm_fields "$f" "$rate" "$channels" "$([[ $f == *.oga ]] && echo 1 || echo 0)")"
  rm pcm.tmp
  echo "$line" >> references.txt
done
