#!/usr/bin/env bash
# Files that once played wrong: a picture size that changes mid-stream (raw
# MPEG-2 and the same in a transport stream), files without video the player
# plays (audio only in every container, MPEG-4 video in a transport stream,
# V_MS/VFW/FOURCC in Matroska), H.263 in 3GP, transport streams with two
# video streams or programs, streams to be cut in the middle, and refusals
# users meet. Needs ffmpeg and mkvtoolnix.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p faults
cd faults

# Three pictures at each width, 720 -> 544 -> 352, each part a whole sequence.
for w in 720 544 352; do
  ffmpeg -v error -y -f lavfi -i testsrc=size=${w}x96:rate=25 -frames:v 3 -c:v mpeg2video -g 3 -bf 0 \
    -q:v 20 -f mpeg2video part$w.m2v
done
cat part720.m2v part544.m2v part352.m2v > sizes.m2v
rm part720.m2v part544.m2v part352.m2v
ffmpeg -v error -y -fflags +genpts -r 25 -f mpegvideo -i sizes.m2v -c copy -f mpegts sizes.ts

# No MPEG video: audio alone in a transport and a program stream, MPEG-4
# video in a transport stream, audio alone in Matroska.
sine() { ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a mp2 -ac 1 "$@"; }
sine -f mpegts audio.ts
sine -f vob audio.vob
sine -f matroska audio.mkv
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 5 -c:v mpeg4 -f mpegts mpeg4.ts

# MPEG-2 video in MP4 with the index before the data, to be cut in the middle.
ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 6 -c:v mpeg2video -g 3 -movflags +faststart \
  faststart.mp4

# Audio alone in the other containers, each as ffmpeg writes it by default,
# and a Matroska remux of an XviD AVI (its video stored as V_MS/VFW/FOURCC).
sine -c:a aac audio.m4a
sine -c:a wmav2 audio.wma
sine -f avi audio.avi
ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 3 -c:v mpeg4 -vtag XVID -f avi xvid.avi
mkvmerge -q -o vfw.mkv xvid.avi
rm xvid.avi

# H.263 in 3GP (sample entry s263).
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 4 -c:v h263 -f 3gp h263.3gp

# Two MPEG-2 video streams in one program, and in two programs.
two() { ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i testsrc2=size=128x96:rate=25 \
  -map 0 -map 1 -frames:v 4 -c:v mpeg2video "$@"; }
two -f mpegts twovideo.ts
two -program title=A:st=0 -program title=B:st=1 -f mpegts twoprograms.ts

# A program and a transport stream of 2 s as ffmpeg writes them by default
# (MPEG-1 and MPEG-2 video, MPEG audio), to be cut in the middle.
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine -t 2 -f mpeg whole.mpg
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine -t 2 -f mpegts whole.ts

# Refusals users meet: a 1080-line picture, MPEG-2 4:2:2, 192-byte transport
# packets, a picture too small for the file output's 4x upscale, and
# Matroska frames under ContentEncodings (zlib).
one() { ffmpeg -v error -y -f lavfi -i testsrc=size=$1:rate=25 -frames:v 1 -c:v mpeg2video "${@:2}"; }
one 1920x1080 -q:v 31 hd.m2v
one 176x144 -pix_fmt yuv422p c422.m2v
one 176x144 -mpegts_m2ts_mode 1 -f mpegts m2ts.m2ts
one 64x48 small.m2v
ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 3 -c:v mpeg4 mpeg4.mkv
mkvmerge -q --compression 0:zlib -o zlib.mkv mpeg4.mkv
rm mpeg4.mkv
