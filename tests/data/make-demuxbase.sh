#!/usr/bin/env bash
# Fixtures of the demultiplexer framework's header parsers: elementary
# streams from ffmpeg's encoders and lame, each with ffprobe's view of it in
# a .ref file beside it (key=value lines). The script checks that each file
# carries the header feature it is made for.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p demuxbase
cd demuxbase

ff() { ffmpeg -v error -y -flags +bitexact -fflags +bitexact "$@"; }
tone() { echo "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.2*sin(2*PI*660*t)|0.2*sin(2*PI*770*t)|0.1*sin(2*PI*60*t)|0.2*sin(2*PI*880*t):s=$1:d=$2"; }
ref() {
  ffprobe -v error -select_streams 0 \
    -show_entries stream=codec_name,profile,sample_rate,channels,bit_rate,width,height,r_frame_rate,field_order \
    -of default=nw=1 "$1" > "$1.ref"
}

# Audio: MPEG-1 layer II, AC-3 5.1, ADTS AAC at 48000 and 22050 Hz in mono
# and 5.1, MPEG-1 layer III from lame at 128 kbit/s.
ff -f lavfi -i "$(tone 48000 0.5)" -af pan=stereo\|c0=c0\|c1=c1 -c:a mp2 -b:a 192k -f mp2 audio.mp2
ff -f lavfi -i "$(tone 48000 0.5)" -af "pan=5.1|c0=c0|c1=c1|c2=c2|c3=c4|c4=c3|c5=c5" -c:a ac3 -b:a 448k -f ac3 audio.ac3
for rate in 48000 22050; do
  ff -f lavfi -i "$(tone $rate 1)" -af pan=mono\|c0=c0 -c:a aac -b:a 64k -f adts "aac${rate}_mono.aac"
  ff -f lavfi -i "$(tone $rate 1)" -af "pan=5.1|c0=c0|c1=c1|c2=c2|c3=c4|c4=c3|c5=c5" -c:a aac -b:a 192k -f adts \
    "aac${rate}_51.aac"
done
ff -f lavfi -i "$(tone 44100 0.5)" -af pan=stereo\|c0=c0\|c1=c1 -f wav lame.wav
lame --quiet -b 128 lame.wav audio.mp3
rm lame.wav

# Video: MPEG-1, MPEG-2 with its own intra matrix (a 76-byte sequence
# header), MPEG-4 Part 2 elementary stream, H.264 Annex B with access unit
# delimiters (the first NAL unit is not the SPS).
src="testsrc=size=352x288:rate=25:duration=0.2"
ff -f lavfi -i "$src" -c:v mpeg1video -b:v 1M -f mpeg1video video.m1v
matrix=$(python3 -c 'print(",".join(str(8 + (i % 8) + i // 8) for i in range(64)))')
ff -f lavfi -i "$src" -c:v mpeg2video -b:v 2M -intra_matrix "$matrix" -f mpeg2video video.m2v
ff -f lavfi -i "$src" -c:v mpeg4 -b:v 1M -f m4v video.m4v
ff -f lavfi -i "testsrc=size=320x240:rate=25:duration=0.2" -pix_fmt yuv420p -c:v libx264 -preset veryfast -x264-params aud=1 \
  -f h264 video.264

for f in audio.mp2 audio.ac3 aac*.aac audio.mp3 video.m1v video.m2v video.m4v video.264; do ref "$f"; done

# Checks: the features the fixtures are for.
python3 - <<'PY'
data = open("video.m2v", "rb").read()
assert data[:4] == b"\x00\x00\x01\xb3" and data[11] & 2, "m2v: no intra matrix in the sequence header"
h264 = open("video.264", "rb").read()
start = h264.index(b"\x00\x00\x01") + 3
assert h264[start] & 0x1F == 9, "264: the first NAL unit is not an access unit delimiter"
mp3 = open("audio.mp3", "rb").read()
i = mp3.index(b"\xff")
assert mp3[i + 1] & 0xFE == 0xFA, "mp3: not MPEG-1 layer III"
ac3 = open("audio.ac3", "rb").read()
assert ac3[:2] == b"\x0b\x77" and ac3[6] >> 5 == 7, "ac3: not 3/2 channels"
for name in ("aac48000_mono.aac", "aac22050_51.aac"):
    a = open(name, "rb").read()
    assert a[0] == 0xFF and a[1] & 0xF6 == 0xF0, name + ": no ADTS sync"
PY

# The corpus of the parsers' fuzz target (tests/fuzz/esparse): a selector
# byte (which parser) and the head of a fixture.
python3 - <<'PY'
import os
out = "../../fuzz/esparse/corpus"
os.makedirs(out, exist_ok=True)
def head(name, n, start=0):
    return open(name, "rb").read()[start:start + n]
m4v = open("video.m4v", "rb").read()
vol = next(i for i in range(len(m4v) - 4) if m4v[i:i + 3] == b"\0\0\1" and 0x20 <= m4v[i + 3] <= 0x2F)
h264 = open("video.264", "rb").read()
nal = h264.index(b"\0\0\1") + 3
adif = b"ADIF" + bytes([0x10, 0x02, 0xEE, 0x00, 0x00, 0x12, 0x10, 0x40, 0x00, 0x00, 0x00, 0x00]) + bytes(16)
id3 = b"ID3\3\0\0\0\0\0\x20" + bytes(32)
seeds = [
    (0, head("video.m1v", 200)), (0, head("video.m2v", 200)), (1, head("audio.ac3", 64)),
    (2, head("audio.mp3", 16)), (3, head("aac48000_mono.aac", 4000)), (4, head("aac22050_51.aac", 6000)),
    (5, adif), (6, head("video.264", 1000, nal)), (7, head("video.m4v", 100, vol + 4)),
    (8, head("video.m1v", 3000)), (9, head("video.264", 2000)), (3, id3 + head("aac48000_51.aac", 4000)),
    # ADTS with a program config element, and at 7350 Hz (make-realworld-codec.sh)
    (3, head("../realworld/ffmpeg-pce.aac", 6000)), (4, head("../realworld/ffmpeg-7350.aac", 6000)),
]
for i, (selector, data) in enumerate(seeds):
    open(os.path.join(out, "%02d" % i), "wb").write(bytes([selector]) + data)
PY
