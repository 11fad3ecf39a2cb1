#!/usr/bin/env bash
# AVI clips for the AVI demultiplexer filter, made with ffmpeg (which writes
# an idx1 index only); avirewrite.py rewrites one of them into the OpenDML
# layouts (indx over two ix## per stream; an indx of type 1) and into copies
# without index and with an index 1.5 s (and 0.5 s) short. Each clip has
# ffprobe's packet list beside it (<clip>.packets: stream, pts, position,
# size, flags, CRC-32 of the data); the rewritten copies must give the same
# list as their source (positions aside), or the script fails.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p avidemux
cd avidemux

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video="-f lavfi -i testsrc=size=128x96:rate=25:duration=3"
tone="-f lavfi -i sine=frequency=440:sample_rate=32000:duration=3"
tone2="-f lavfi -i sine=frequency=880:sample_rate=8000:duration=3"
fixed="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
vcodec="-c:v mpeg4 -g 12 -q:v 12"

# MPEG-4 (FOURCC FMP4) with MP3; with PCM; with MP3 and PCM (two audio
# streams); IMA ADPCM alone.
ff $video $tone $fixed $vcodec -c:a libmp3lame -b:a 32k -ac 1 mpeg4_mp3.avi
ff $video $tone2 $fixed $vcodec -c:a pcm_s16le -ac 1 mpeg4_pcm.avi
ff $video $tone $tone2 $fixed -map 0:v -map 1:a -map 2:a $vcodec -c:a:0 libmp3lame -b:a:0 32k -ac:a:0 1 \
  -c:a:1 pcm_s16le -ac:a:1 1 two_audio.avi
ff $tone2 $fixed -c:a adpcm_ima_wav -ac 1 adpcm.avi

rewrite="python3 ../avirewrite.py"
$rewrite opendml mpeg4_mp3.avi opendml.avi
$rewrite opendml1 mpeg4_mp3.avi opendml1.avi
$rewrite noindex mpeg4_mp3.avi noindex.avi
$rewrite short 1.5 mpeg4_mp3.avi short15.avi
$rewrite short 0.5 mpeg4_mp3.avi short05.avi

# Tiny copies (0.5 s) whose indexes fit in a fuzz seed.
ff -f lavfi -i testsrc=size=32x32:rate=25:duration=0.5 -f lavfi -i sine=sample_rate=8000:duration=0.5 $fixed $vcodec \
  -c:a pcm_u8 tiny.avi
$rewrite opendml tiny.avi tiny_odml.avi
$rewrite opendml1 tiny.avi tiny_odml1.avi

for f in *.avi; do
  ffprobe -v error -show_packets -show_data_hash crc32 -of compact=p=0 \
    -show_entries packet=stream_index,pts,pos,size,flags,data_hash "$f" > "$f.packets"
done
# The rewritten copies hold the same packets.
same() { sed 's/|pos=[0-9]*//; s/|pts=[^|]*//' "$1"; }
for f in opendml opendml1 noindex short15 short05; do
  cmp <(same mpeg4_mp3.avi.packets) <(same $f.avi.packets) || { echo "$f.avi: packets differ" >&2; exit 1; }
done
for f in tiny_odml tiny_odml1; do
  cmp <(same tiny.avi.packets) <(same $f.avi.packets) || { echo "$f.avi: packets differ" >&2; exit 1; }
done
ls -l
