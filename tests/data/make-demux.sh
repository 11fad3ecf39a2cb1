#!/usr/bin/env bash
# Container fixtures for the AVI, ASF, MP4 and Matroska demultiplexers, and
# for each a reference listing by ffprobe (<file>.ref) that the tests compare
# against, so the tests need no ffprobe:
#   fourcc <codec tag as ffprobe reports it>
#   extradata <hex bytes, or "-" when there are none>
#   packet <file position> <size>     one line per video packet, in file order
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p demux
cd demux

ff() { ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 "$@"; }
ffa() { ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 \
          -f lavfi -i sine=frequency=440:sample_rate=8000 "$@"; }

# Video only: 6 frames, a key frame every 3.
ffa -frames:v 6 -t 0.24 -c:v mpeg1video -g 3 -tag:v mp1v -strict -1 -c:a pcm_s16le -ac 1 mpeg1.avi
ff  -frames:v 6 -c:v mpeg2video -g 3 -bf 1 -tag:v mp2v -strict -1 mpeg2.avi
ff  -frames:v 6 -c:v mpeg4 -g 3 -tag:v XVID -flags +global_header mpeg4.avi
ff  -frames:v 6 -c:v mpeg1video -g 3 mpeg1.mp4
ff  -frames:v 6 -c:v mpeg2video -g 3 mpeg2.mp4
ffa -frames:v 6 -t 0.24 -c:v mpeg4 -g 3 -c:a aac -ac 1 mpeg4.mp4
ff  -frames:v 6 -c:v libx264 -g 3 -preset ultrafast -pix_fmt yuv420p h264.mp4
ff  -frames:v 6 -c:v wmv1 -g 3 wmv1.asf
# Small packets: every picture spans several packets.
ff  -frames:v 6 -c:v mpeg4 -g 3 -tag:v MP4S -packet_size 400 split.asf
# A key frame of about 20 KB in 100-byte packets: well over 50 pieces.
ffmpeg -v error -y -f lavfi -i "testsrc=size=256x192:rate=25" -frames:v 2 -c:v wmv1 \
  -q:v 1 -packet_size 100 many.asf
ffa -frames:v 6 -t 0.24 -c:v mpeg4 -g 3 -c:a libvorbis -ac 1 mpeg4.mkv
# mkvmerge stores the MPEG-2 sequence header as CodecPrivate; ffmpeg's
# AVI and MP4 muxers keep it in-band only.
ff  -frames:v 6 -c:v mpeg2video -g 3 -f mpeg2video mpeg2.m2v
mkvmerge -q -o mpeg2.mkv mpeg2.m2v
rm mpeg2.m2v
mkvmerge -q -o mkvmerge.mkv mpeg4.mkv
mkvmerge -q --engage no_simpleblocks -o blockgroup.mkv mpeg4.mkv

for f in *.avi *.mp4 *.asf *.mkv; do
  {
    ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string \
      -of default=nw=1:nk=1 "$f" | sed 's/^/fourcc /'
    x=$(ffprobe -v error -select_streams v:0 -show_streams -show_data "$f" |
        awk '/^extradata=/ { on = 1; next } on && /^[0-9a-f]+: / { print substr($0, 11, 39); next } { on = 0 }' |
        tr -d ' \n')
    echo "extradata ${x:--}"
    ffprobe -v error -select_streams v:0 -show_entries packet=pos,size \
      -of default=nw=1 "$f" |
      awk -F= '/^size=/ { s = $2 } /^pos=/ { print "packet " $2 " " s }'
  } > "$f.ref"
done
