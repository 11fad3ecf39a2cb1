#!/usr/bin/env bash
# Fixtures of the H.264 decoder: 25 pictures at 176x144 from libx264, as raw
# Annex B streams (Baseline with three slices, Main with B pictures and
# weighted prediction, Main with MBAFF interlace) and in MP4 (AVCC codec
# data: Main, and High, which the decoder refuses, also as Annex B). The writer h264write.py
# adds the streams x264 never writes (fields, POC type 1, slice groups,
# memory management, frame_num gaps, SEI) and the hostile ones under bad/.
# wide.264 is 40 Baseline pictures from libx264 that h264wide.py rewrote to
# 16-bit frame_num and pic_order_cnt_lsb (the widest the syntax allows; the
# lsb steps 8000 a picture, so it wraps every eight or nine pictures); ffmpeg
# decodes it to the same framecrc as the stream it came from.
#
# Checked with ffmpeg's trace_headers: every header of the x264 and writer
# streams parses without error (the slice-group stream's slices cannot pass
# the ffmpeg command line, whose decoder takes no slice groups, so only its
# parameter sets are traced). For the x264 streams trace_headers also gives
# the reference of what each slice's engine request must carry:
# NAME.slices, one line per slice: slice_type mod 5, first_mb_in_slice,
# 26 + pic_init_qp_minus26 + slice_qp_delta, num_ref_idx_l0_active_minus1.
#
# NAME.crc, the per-picture CRC list that sondrel shows for each x264
# fixture, is the player's own output (the engine model's pattern), kept as
# a reference: with SONDREL=path/to/sondrel set, this script remakes them.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p h264
cd h264

src() { ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 -pix_fmt yuv420p -c:v libx264 -g 12 "$@"; }

src -profile:v baseline -x264-params slices=3 -f h264 base.264
src -profile:v main -x264-params bframes=2:b-adapt=0:ref=3:weightp=2 -f h264 main.264
src -profile:v main -x264-params bframes=2:b-adapt=0:ref=3:interlaced=1 -f h264 mbaff.264
ffmpeg -v error -y -i main.264 -c copy -movflags +faststart main.mp4
src -profile:v high -movflags +faststart high.mp4
ffmpeg -v error -y -i high.mp4 -c copy -bsf:v h264_mp4toannexb -f h264 high.264

python3 ../h264write.py .

src -profile:v baseline -g 20 -frames:v 40 -f h264 wide-src.264
python3 ../h264wide.py wide-src.264 wide.264 8000
framecrc() { ffmpeg -v error -i "$1" -f framecrc - | grep -v '^#'; }
if ! cmp -s <(framecrc wide-src.264) <(framecrc wide.264); then
  echo "wide.264: ffmpeg decodes the rewritten stream differently" >&2
  exit 1
fi
rm wide-src.264

trace() { ffmpeg -y -i "$1" -c copy -bsf:v trace_headers -f h264 /dev/null 2>&1 | grep '^\[trace_headers' || true; }

for f in base.264 main.264 mbaff.264 main.mp4 w_*.264; do
  if trace "$f" | grep -qi 'error\|invalid\|out of range\|failed'; then
    echo "$f: trace_headers refuses a header" >&2
    trace "$f" | grep -i 'error\|invalid\|out of range\|failed' >&2
    exit 1
  fi
done

for f in base.264 main.264 mbaff.264 main.mp4; do
  trace "$f" | sed 's/^\[trace_headers @ [^]]*\] *[0-9]* *//' | awk '
    $1 == "pic_init_qp_minus26" { qp = $NF }
    $1 == "num_ref_idx_l0_default_active_minus1" { refs = $NF }
    $1 == "first_mb_in_slice" { if (n++) print line; mb = $NF; l0 = refs }
    $1 == "slice_type" { type = $NF % 5 }
    $1 == "num_ref_idx_l0_active_minus1" { l0 = $NF }
    $1 == "slice_qp_delta" { line = type " " mb " " (26 + qp + $NF) " " l0 }
    END { if (n) print line }' > "$f.slices"
done

if [ -n "${SONDREL:-}" ]; then
  tmp=$(mktemp -d)
  for f in base.264 main.264 mbaff.264 main.mp4 wide.264; do
    (cd "$tmp" && rm -f dump_*.crc && "$SONDREL" +vrCrc "$OLDPWD/$f" >/dev/null 2>&1 && mv dump_*.crc "$OLDPWD/$f.crc")
  done
  rm -rf "$tmp"
fi
