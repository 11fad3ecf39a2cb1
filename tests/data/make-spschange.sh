#!/usr/bin/env bash
# Streams whose sequence header changes what the decoder must hold at the
# same picture size, each three encodes of 176x144 joined by cat (25
# pictures each, 75 in all as ffprobe counts them):
#   spschange/h264refs.264  x264 Main profile: -refs 1; then -refs 16 -bf 3
#                           at level 3.1 (a DPB of 16 frames); then -refs 1
#   spschange/mpeg2level.m2v MPEG-2 Main profile at Main level, at High
#                           level with B pictures, then Main again
#   spschange/mpeg4vol.m4v  MPEG-4 Simple profile without B-VOPs, Advanced
#                           Simple with two B-VOPs, then Simple again
#   spschange/vc1seq.vc1    VC-1 advanced profile: vc1/ap.vc1 (progressive),
#                           vc1/frame.vc1 (interlaced frames), vc1/range.vc1
#                           (range mapped), each with its sequence header;
#                           its pictures are those of the three, in turn (52
#                           with their committed CRC lists; ffprobe, reading
#                           the join as one sequence, counts fewer)
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p spschange
cd spschange

ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
src=(-f lavfi -i "testsrc=size=176x144:rate=25" -frames:v 25)
join() {
  local out=$1
  shift
  cat "$@" >"$out"
  rm -f "$@"
  n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out" | tr -dc 0-9)
  [[ $n == 75 ]] || { echo "$out: $n pictures, not 75" >&2; exit 1; }
}

ff "${src[@]}" -c:v libx264 -profile:v main -pix_fmt yuv420p -refs 1 -f h264 a.264
ff "${src[@]}" -c:v libx264 -profile:v main -pix_fmt yuv420p -refs 16 -bf 3 -x264-params level=3.1 -f h264 b.264
ff "${src[@]}" -c:v libx264 -profile:v main -pix_fmt yuv420p -refs 1 -f h264 c.264
join h264refs.264 a.264 b.264 c.264

ff "${src[@]}" -c:v mpeg2video -g 25 -q:v 16 -profile:v main -level:v main -bf 0 -f mpeg2video a.m2v
ff "${src[@]}" -c:v mpeg2video -g 25 -q:v 16 -profile:v main -level:v high -bf 2 -f mpeg2video b.m2v
ff "${src[@]}" -c:v mpeg2video -g 25 -q:v 16 -profile:v main -level:v main -bf 0 -f mpeg2video c.m2v
join mpeg2level.m2v a.m2v b.m2v c.m2v

ff "${src[@]}" -c:v mpeg4 -g 25 -q:v 16 -profile:v 0 -bf 0 -f m4v a.m4v
ff "${src[@]}" -c:v mpeg4 -g 25 -q:v 16 -profile:v 15 -bf 2 -f m4v b.m4v
ff "${src[@]}" -c:v mpeg4 -g 25 -q:v 16 -profile:v 0 -bf 0 -f m4v c.m4v
join mpeg4vol.m4v a.m4v b.m4v c.m4v

cat ../vc1/ap.vc1 ../vc1/frame.vc1 ../vc1/range.vc1 >vc1seq.vc1
