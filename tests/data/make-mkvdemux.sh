#!/usr/bin/env bash
# Matroska clips for the Matroska demultiplexer filter: 2 s each, made with
# ffmpeg and mkvmerge (mkvtoolnix), each with ffprobe's packet list
# (<clip>.packets: stream, pts, size, CRC-32 of the data) beside it. The
# lacing fixtures come from tests/demux/mkv_writer.h (mkvwrite.cpp).
set -euo pipefail
cd "$(dirname "$0")"
# The writer of the lacing clip, from the build (cmake --build build --target mkvwrite).
mkvwrite=$(realpath "${MKVWRITE:-../../build/tests/filters/mkvdemux/mkvwrite}")
mkdir -p mkvdemux
cd mkvdemux
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video="-f lavfi -i testsrc=size=176x144:rate=25:duration=2"
tone="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2"
fixed="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
mux() { mkvmerge --quiet --deterministic 32 --no-date --disable-track-statistics-tags "$@"; }

cat > "$tmp/sub.srt" <<'EOF'
1
00:00:00,200 --> 00:00:01,000
first

2
00:00:01,200 --> 00:00:01,800
second
EOF

# H.264 + Vorbis (mkvmerge laces the Vorbis frames), then a subtitle track.
ff $video $tone $fixed -c:v libx264 -preset veryfast -g 12 -b:v 100k -pix_fmt yuv420p -c:a libvorbis -q:a 0 \
  -ac 2 "$tmp/hv.mkv"
mux -o h264_vorbis.mkv "$tmp/hv.mkv" "$tmp/sub.srt"
# The same without cues, and with zlib compression on the video track.
mux -o nocues.mkv --no-cues "$tmp/hv.mkv"
mux -o zlib.mkv --compression 0:zlib "$tmp/hv.mkv"
# MPEG-4 ASP + MP3 (mkvmerge laces MP3 8 frames a block).
ff $video $tone $fixed -c:v mpeg4 -g 12 -b:v 100k -c:a libmp3lame -b:a 64k -ac 1 "$tmp/am.mkv"
mux -o mpeg4_mp3.mkv "$tmp/am.mkv"
# MPEG-2: mkvmerge keeps the sequence header as CodecPrivate.
ff $video $fixed -c:v mpeg2video -g 12 -b:v 200k -f mpeg2video "$tmp/v.m2v"
mux -o mpeg2.mkv "$tmp/v.m2v"
# AC-3, AAC and PCM tracks with an MPEG-4 video track.
ff $video $tone $fixed -map 0:v -map 1:a -map 1:a -map 1:a -c:v mpeg4 -g 12 -b:v 60k -c:a:0 ac3 -b:a:0 64k \
  -c:a:1 aac -b:a:1 48k -c:a:2 pcm_s16le -ac:a:2 1 -ar:a:2 8000 "$tmp/three.mkv"
mux -o audio3.mkv "$tmp/three.mkv"
# An AVI remuxed by mkvmerge: V_MS/VFW/FOURCC.
ff $video $fixed -c:v mpeg4 -vtag XVID -g 12 -b:v 100k "$tmp/v.avi"
mux -o avi.mkv "$tmp/v.avi"
# WebM (refused by DocType) and an unknown-size segment (ffmpeg to a pipe).
ff $tone $fixed -c:a libvorbis -q:a 0 -f webm webm.webm
ff $video $tone $fixed -c:v libx264 -preset veryfast -g 12 -b:v 60k -pix_fmt yuv420p -c:a libvorbis -q:a 0 \
  -f matroska - > unknown_size.mkv
# Xiph, fixed and EBML lacing, and laces timed by DefaultDuration.
"$mkvwrite" laced.mkv
# H.264 and AAC as ffmpeg writes them by default: the first raw AAC frame
# holds bytes that look like an ADTS header. aac_raw.pcm is ffmpeg's decode
# of the audio, from its second frame (the kit's decoder, like faad, gives
# nothing for the first), 0.5 s of it.
ff -f lavfi -i "testsrc2=size=176x144:rate=25" \
  -f lavfi -i "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(300+20*mod(t\,60))*t)|0.2*sin(2*PI*660*t):s=48000" \
  -t 1 -pix_fmt yuv420p -c:v libx264 -preset fast -profile:v main -level 3.0 -b:v 100k -g 25 -bf 2 \
  -c:a aac -b:a 128k -f matroska aac_raw.mkv
ffmpeg -nostdin -v error -i aac_raw.mkv -map 0:a -f s16le - | tail -c +4097 | head -c 96000 > aac_raw.pcm

for f in *.mkv; do
  ffprobe -v error -show_packets -show_data_hash crc32 -of compact=p=0 \
    -show_entries packet=stream_index,pts,size,flags,data_hash "$f" > "$f.packets"
done
ls -l
