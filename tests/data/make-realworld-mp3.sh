#!/usr/bin/env bash
# Files as users have them, MPEG audio whose format changes or
# that is cut short: each with its line in realworld/references.txt (the
# fields of make-realworld.sh). Needs ffmpeg, lame, mkvtoolnix and python3.
# make-realworld.sh runs this at its end; run alone it makes only these
# files and replaces only their reference lines (with --references it only
# takes their references again; --list names them).
#
#   mkvmerge-strip.mkv       H.264 Main with stereo MP3 in Matroska,
#   mkvmerge-strip-mono.mkv  and the same with a mono MP3: the MP3 frames
#                            header-stripped, as mkvmerge wrote them by
#                            default in 2010-2012 (mkvstrip.py)
#   lame-joined-mono.mp3     44.1 kHz stereo, 44.1 kHz mono, 22.05 kHz mono,
#                            each 1.5 s, joined by cat. Its line has no audio
#                            fields (ffmpeg resamples to the first part's
#                            format); the parts as ffmpeg decodes each alone,
#                            from 0.75 s on and 0.25 s long, are
#                            lame-joined-mono.mp3.N.s16 (N = 1, 2, 3)
#   lame-zeros.mp3           700 zero bytes after every fifth frame
#   lame-gap.mp3             2000 zero bytes between two frames (a capture
#                            with a gap)
#   mp1-short.mp1            a layer I stream of 2,352 bytes, 0.59 s at 32 kHz
#                            mono (layer1_write.py --short: no common
#                            encoder writes layer I); its line has no audio
#                            fields, its slice (mp1-short.mp1.s16) starts at
#                            0.375 s
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh  # pcm_fields, pictures_field, ff
files="mkvmerge-strip.mkv mkvmerge-strip-mono.mkv lame-joined-mono.mp3 lame-zeros.mp3 lame-gap.mp3 mp1-short.mp1"
realworld_list "${1:-}" "$files"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stereo() { ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*$3*t)|0.2*sin(2*PI*$4*t):s=$1" -t "$2" -c:a pcm_s16le -bitexact "$5"; }
mono() { ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*$3*t):s=$1" -t "$2" -c:a pcm_s16le -bitexact "$4"; }
# The joined file's parts (lame writes the same bytes again for --references).
stereo 44100 1.5 440 660 "$tmp/j1.wav"
mono 44100 1.5 550 "$tmp/j2.wav"
mono 22050 1.5 330 "$tmp/j3.wav"
for i in 1 2 3; do lame --quiet "$tmp/j$i.wav" "$tmp/j$i.mp3"; done

if [ "${1:-}" != --references ]; then
  stereo 44100 3 440 660 "$tmp/s.wav"
  mono 44100 3 440 "$tmp/m.wav"
  lame --quiet "$tmp/s.wav" "$tmp/s.mp3"
  lame --quiet "$tmp/m.wav" "$tmp/m.mp3"
  ff -f lavfi -i testsrc2=size=176x144:rate=25 -t 3 -c:v libx264 -profile:v main -pix_fmt yuv420p "$tmp/v.mp4"
  for kind in strip:s strip-mono:m; do
    mkvmerge -q -o "$tmp/plain.mkv" "$tmp/v.mp4" --disable-lacing "$tmp/${kind#*:}.mp3"
    python3 ../mkvstrip.py "$tmp/plain.mkv" "mkvmerge-${kind%%:*}.mkv" > /dev/null
  done
  cat "$tmp/j1.mp3" "$tmp/j2.mp3" "$tmp/j3.mp3" > lame-joined-mono.mp3
  python3 - "$tmp/s.mp3" lame-zeros.mp3 lame-gap.mp3 <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
def frame_bytes(h):  # MPEG-1 layer III
    kbps = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320][h[2] >> 4]
    rate = [44100, 48000, 32000][h[2] >> 2 & 3]
    return 144000 * kbps // rate + (h[2] >> 1 & 1)
starts = [data.index(b"\xff\xfb")]
while starts[-1] + frame_bytes(data[starts[-1]:]) + 2 < len(data):
    starts.append(starts[-1] + frame_bytes(data[starts[-1]:]))
frames = [data[a:b] for a, b in zip(starts, starts[1:] + [len(data)])]
zeros = data[:starts[0]] + b"".join(f + (bytes(700) if i % 5 == 4 else b"") for i, f in enumerate(frames))
open(sys.argv[2], "wb").write(zeros)
gap = len(frames) * 3 // 4
open(sys.argv[3], "wb").write(data[:starts[gap]] + bytes(2000) + data[starts[gap]:])
PY
  python3 ../acodec/mp3/layer1_write.py --short mp1-short.mp1
fi

# References: the joined file's parts each as ffmpeg decodes it alone.
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  if [ "$f" = lame-joined-mono.mp3 ]; then
    for i in 1 2 3; do
      read -r rate channels < <(ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 "$tmp/j$i.mp3" | tr , ' ')
      ff -i "$tmp/j$i.mp3" -f s16le -c:a pcm_s16le pcm.tmp
      ff -f s16le -ar "$rate" -ac "$channels" -i pcm.tmp -ss 0.75 -t 0.25 -f s16le -c:a pcm_s16le "$f.$i.s16"
      rm pcm.tmp
    done
    echo "$f pictures=0" >> references.txt
    continue
  fi
  if [ "$f" = mp1-short.mp1 ]; then
    # Shorter than the 1 s the other slices start at: its slice starts
    # past the decoders' fade-in (0.34 s at 32 kHz mono), 0.2 s long.
    ff -i "$f" -ss 0.375 -t 0.2 -f s16le -c:a pcm_s16le "$f.s16"
    echo "$f pictures=0" >> references.txt
    continue
  fi
  read -r rate channels < <(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f" | tr , ' ')
  ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
  echo "$f $(pictures_field "$f") $(pcm_fields "$f" "$rate" "$channels" 0)" >> references.txt
  rm pcm.tmp
done
