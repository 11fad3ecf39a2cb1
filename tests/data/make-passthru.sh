#!/usr/bin/env bash
# Single elementary-stream files for the pass-through demultiplexer: one of
# each kind it plays (from lame, ffmpeg, flac, speexenc, sox and cjpeg; a
# header-only APE and an ID3v2 tag written here), and files of the kinds it
# refuses. Beside each file a .ref: the payload the filter delivers (its
# offset, length and CRC-32) and ffprobe's view of the stream where ffprobe
# reads the kind. The VC-1 files are tests/data/vc1's (vc1write.py).
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
mkdir -p passthru
cd passthru

ff() { ffmpeg -v error -y -flags +bitexact -fflags +bitexact "$@"; }
tone() { echo "aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=$1:d=$2"; }
video="testsrc=size=96x64:rate=25:duration=2"

# Audio.
ff -f lavfi -i "$(tone 44100 2)" -f wav tone.wav
lame --quiet -b 128 tone.wav cbr.mp3
python3 - <<'PY'
# An ID3v2.3 tag of 4096 bytes behind its 10-byte header: one title frame,
# then padding.
frame = b"TIT2" + (6).to_bytes(4, "big") + b"\0\0" + b"\0tone\0"
body = frame + bytes(4096 - len(frame))
size = bytes([(4096 >> 21) & 0x7F, (4096 >> 14) & 0x7F, (4096 >> 7) & 0x7F, 4096 & 0x7F])
open("id3.mp3", "wb").write(b"ID3\x03\x00\x00" + size + body + open("cbr.mp3", "rb").read())
PY
ff -f lavfi -i "$(tone 48000 2)" -c:a mp2 -b:a 128k -f mp2 tone.mp2
ff -f lavfi -i "$(tone 44100 2)" -c:a aac -b:a 64k -f adts tone.aac
ff -f lavfi -i "$(tone 48000 2)" -c:a ac3 -b:a 96k -f ac3 tone.ac3
ff -f lavfi -i "$(tone 8000 2)" -ac 1 -f wav small.wav
flac --silent -f -o tone.flac small.wav
flac --silent -f --ogg -o tone.oga small.wav
ff -f lavfi -i "$(tone 16000 2)" -ac 1 -f wav wide.wav
speexenc --quiet --vbr wide.wav tone.spx
sox small.wav -t wav pcm.wav
sox small.wav -e ima-adpcm ima.wav
sox small.wav -t aiff tone.aiff
ff -i small.wav -rf64 auto -f wav rf64.wav
oggenc --quiet -o vorbis.ogg small.wav
rm tone.wav small.wav wide.wav
python3 - <<'PY'
# A Monkey's Audio file of descriptor and header only (version 3990):
# 2 frames of 73728 blocks and a last of 1000, 16-bit stereo at 44100 Hz.
import struct
descriptor = b"MAC " + struct.pack("<HH", 3990, 0) + struct.pack("<IIIIIII", 52, 24, 0, 0, 0, 0, 0) + bytes(16)
header = struct.pack("<HHIIIHHI", 2000, 0, 73728, 1000, 3, 16, 2, 44100)
open("header.ape", "wb").write(descriptor + header + bytes(200))
PY

# Video.
ff -f lavfi -i "$video" -c:v mpeg1video -f mpeg1video tone.m1v
ff -f lavfi -i "$video" -c:v mpeg2video -f mpeg2video tone.m2v
ff -f lavfi -i "$video" -c:v mpeg4 -f m4v tone.m4v
ff -f lavfi -i "$video" -pix_fmt yuv420p -c:v libx264 -preset veryfast -f h264 tone.264
ff -f lavfi -i "testsrc=size=96x64:rate=1:duration=1" -frames:v 1 -f image2 -c:v ppm frame.ppm
cjpeg -quality 80 frame.ppm > frame.jpg
rm frame.ppm

# Kinds other filters play, refused here.
ff -f lavfi -i "$video" -f lavfi -i "$(tone 44100 2)" -c:v mpeg4 -c:a aac -shortest -f mp4 refused.mp4
ff -f lavfi -i "$video" -c:v mpeg4 -f avi refused.avi
ff -f lavfi -i "$video" -c:v mpeg2video -f mpegts refused.ts
ff -f lavfi -i "$video" -f lavfi -i "$(tone 44100 2)" -c:v mpeg1video -c:a mp2 -shortest -f mpeg refused.mpg
ff -f lavfi -i "$video" -c:v flv -f flv refused.flv

# The payload each playable file delivers, and ffprobe's view.
python3 - <<'PY'
import glob, subprocess, zlib
starts = {"id3.mp3": 4106}  # behind the tag
for name in sorted(glob.glob("*")):
    if name.endswith(".ref") or name.startswith("refused") or name == "vorbis.ogg":
        continue
    data = open(name, "rb").read()
    start = starts.get(name, 0)
    lines = [f"payload_offset={start}", f"payload_bytes={len(data) - start}",
             f"payload_crc32={zlib.crc32(data[start:]):08x}"]
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "0", "-show_entries",
                            "stream=codec_name,sample_rate,channels,bit_rate,width,height", "-of",
                            "default=nw=1", name], capture_output=True, text=True).stdout
    lines += [l for l in probe.splitlines() if l and not l.endswith("=N/A")]
    open(name + ".ref", "w").write("\n".join(lines) + "\n")
PY
# Checks: the features the files are for.
python3 - <<'PY'
rf64 = open("rf64.wav", "rb").read()
assert rf64[:4] == b"RIFF" and rf64[12:16] == b"JUNK", "rf64.wav: no JUNK before fmt"
ima = open("ima.wav", "rb").read()
assert ima[20:22] == b"\x11\x00", "ima.wav: not IMA ADPCM"
assert open("tone.oga", "rb").read()[:4] == b"OggS", "tone.oga: not Ogg"
assert open("tone.mp2", "rb").read()[0] == 0xFF, "tone.mp2: no sync at 0"
assert open("tone.aac", "rb").read()[:2] == b"\xff\xf1", "tone.aac: not ADTS"
PY

# The fuzz target's corpus: the first 6 KB of each file (and one whole).
python3 - <<'PY'
import glob, os
out = "../../fuzz/passthru/corpus"
os.makedirs(out, exist_ok=True)
for old in glob.glob(out + "/*"):
    os.remove(old)
realworld = ["ffmpeg-pce.aac", "ffmpeg-7350.aac", "cjpeg-fill.jpg", "ffmpeg-rf64.wav", "ffmpeg-204.ts",
             "lame-retagged.mp3", "ffmpeg-stream.asf"]
for name in sorted(glob.glob("*")) + ["../vc1/ap.vc1", "../vc1/mp.rcv", "../vc1/field.vc1"] + ["../realworld/" + n for n in realworld]:
    if name.endswith(".ref"):
        continue
    data = open(name, "rb").read()[:6144]
    open(os.path.join(out, os.path.basename(name) + ".head"), "wb").write(data)
# A whole Ogg file: its play time is read from its last page.
open(os.path.join(out, "tone.spx.whole"), "wb").write(open("tone.spx", "rb").read())
PY
# Tags after two frames, and an Ogg FLAC stream behind a Skeleton.
out=../../fuzz/passthru/corpus
for tag in id3v1 apev1 apev2 lyrics3v1 lyrics3v2 id3v2; do
    /usr/bin/python3 ../endtag.py cbr.mp3 "$out/endtag-$tag.mp3.whole" 2 "$tag"
done
python3 ../oggskeleton.py tone.oga skeleton.oga 4
head -c 6144 skeleton.oga > "$out/skeleton.oga.head"
rm skeleton.oga
