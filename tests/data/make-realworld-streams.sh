#!/usr/bin/env bash
# Files as users have them, stream tables and layouts: each
# made by a common tool (ffmpeg, cat) or shaped here as broadcasts and
# recorders leave it, with its line in realworld/references.txt (the fields
# of make-realworld.sh). Needs ffmpeg and python3. make-realworld.sh runs
# this at its end; run alone it makes only these files and replaces only
# their reference lines (with --references it only takes their references
# again; --list names them).
#
#   ffmpeg-pmt-moved.ts  two MPEG-2/MP2 recordings of 4 s at 176x144 as one
#                      broadcast (pmtjoin.py): the second's PMT is a new
#                      version that moves the audio from PID 0x101 to 0x102,
#                      its time going on from the first's; reference both
#                      audio PIDs decoded one after the other, and a slice
#                      from 5 s on (FILE.after.s16), after the change
#   ffmpeg-pmt-ac3.ts  the same, the second recording's audio AC-3 (which the
#                      kit does not decode): its sound is left out from the
#                      change on, its pictures play on; reference the first
#                      PID's audio
#   ffmpeg-pmt-gone.ts MPEG-2 video and two MP2 tracks whose PMT lists first
#                      the track of which no packet is left (a recorder that
#                      kept one language); reference the other track
#   ffmpeg-joined-back.vob
#                      two MPEG-2/MP2 program streams (-f vob) of 2 s joined
#                      by cat, the first written 600 s later: the time base
#                      goes back at the join
#   ffmpeg-40.aac      4.0 (front left, right and centre, back centre: channel
#                      configuration 4) in ADTS, ffmpeg's default; reference
#                      ffmpeg's decoding folded to stereo as the kit folds
#                      (both centres at 1/sqrt(2) into each side)
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
ff() { ffmpeg -nostdin -v error -y "$@"; }
files="ffmpeg-pmt-moved.ts ffmpeg-pmt-ac3.ts ffmpeg-pmt-gone.ts ffmpeg-joined-back.vob ffmpeg-40.aac"
realworld_list "${1:-}" "$files"

if [ "${1:-}" != --references ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  low=(-pix_fmt yuv420p -c:v mpeg2video -b:v 150k -c:a mp2 -b:a 64k -ac 1)
  part() {  # pattern tone seconds out [options]
    ff -f lavfi -i "$1=size=176x144:rate=25" -f lavfi -i "sine=$2:sample_rate=48000" -t "$3" "${low[@]}" "${@:5}" \
      -f mpegts "$4"
  }
  part testsrc2 440 4 "$tmp/a.ts" -streamid 1:0x101
  # (ffmpeg starts its time stamps 1.4 s in: 4.04 s on, the second
  # recording's first picture follows the first's last)
  part testsrc 660 4 "$tmp/b.ts" -streamid 1:0x102 -output_ts_offset 4.04
  python3 ../pmtjoin.py ffmpeg-pmt-moved.ts "$tmp/a.ts" "$tmp/b.ts"
  part testsrc 660 4 "$tmp/c.ts" -streamid 1:0x102 -output_ts_offset 4.04 -c:a ac3
  python3 ../pmtjoin.py ffmpeg-pmt-ac3.ts "$tmp/a.ts" "$tmp/c.ts"
  ff -f lavfi -i "testsrc2=size=176x144:rate=25" -f lavfi -i "sine=440:sample_rate=48000" \
    -f lavfi -i "sine=660:sample_rate=48000" -t 2 -map 0 -map 1 -map 2 "${low[@]}" -streamid 1:0x101 \
    -streamid 2:0x102 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -f mpegts "$tmp/two.ts"
  python3 - "$tmp/two.ts" ffmpeg-pmt-gone.ts <<'EOF'
import sys
d = open(sys.argv[1], "rb").read()
kept = (d[i:i + 188] for i in range(0, len(d), 188) if ((d[i + 1] & 0x1F) << 8 | d[i + 2]) != 0x101)
open(sys.argv[2], "wb").write(b"".join(kept))
EOF
  vob() { ff -f lavfi -i "$1=size=176x144:rate=25" -f lavfi -i "sine=$2:sample_rate=48000" -t 2 -pix_fmt yuv420p \
    -c:v mpeg2video -c:a mp2 "${@:4}" -f vob "$3"; }
  vob testsrc2 440 "$tmp/c.vob" -output_ts_offset 600
  vob testsrc 660 "$tmp/d.vob"
  cat "$tmp/c.vob" "$tmp/d.vob" > ffmpeg-joined-back.vob
  ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)|0.2*sin(2*PI*550*t)|0.2*sin(2*PI*330*t):c=4.0:s=48000:d=2" \
    -c:a aac ffmpeg-40.aac
fi

# References, as make-realworld.sh takes them.
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  line="$f $(pictures_field "$f")"
  rate=48000 channels=1
  case "$f" in
    *moved.ts)
      ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le first.tmp
      ff -i "$f" -map 0:a:1 -f s16le -c:a pcm_s16le second.tmp
      cat first.tmp second.tmp > pcm.tmp
      rm first.tmp second.tmp
      ff -f s16le -ar 48000 -ac 1 -i pcm.tmp -ss 5 -t 0.25 -f s16le -c:a pcm_s16le "$f.after.s16" ;;
    *gone.ts) ff -i "$f" -map 0:a:1 -f s16le -c:a pcm_s16le pcm.tmp ;;
    *.aac)
      ff -i "$f" -f f64le four.tmp  # its own layout: FL FR FC BC
      python3 ../foldpcm.py four.tmp pcm.tmp 0:1,2:k,3:k 1:1,2:k,3:k
      rm four.tmp
      channels=2 ;;
    *) ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp ;;
  esac
  line="$line $(pcm_fields "$f" "$rate" "$channels" 0)"
  rm pcm.tmp
  echo "$line" >> references.txt
done
