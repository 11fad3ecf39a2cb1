#!/usr/bin/env bash
# Streams the kit does not play, each of the shape a user meets, and what
# must then play although it once did not: refused files say why (checked by
# tests/sondrel/refusals_test.cpp through graphrun). Small on purpose. Needs
# ffmpeg, sox and mkvtoolnix.
#
#   aiff-9ch.aiff          nine channels (the decoder takes eight)
#   aiff-bits0.aiff        COMM's sample size 0, and 33
#   aiff-bits33.aiff
#   aiff-rate-*.aiff       COMM's 80-bit rate 0, 1, NaN, infinite, 1e30
#   aiff-ssnd-past.aiff    SSND's offset past the chunk's end
#   wav-rate0.wav          "fmt " with nSamplesPerSec 0
#   mkv-vorbis6.mka        Vorbis of 6 and 8 channels in Matroska (the decoder
#   mkv-vorbis8.mka        takes mono and stereo)
#   mkv-aac7350.mka        AAC at 7350 Hz in Matroska (no band tables)
#   mkv-pcm10.mka          PCM of 10 channels in Matroska (the decoder takes 8)
#   mkv-zlib-mp3.mka       an MP3 track under zlib (mkvmerge --compression 0:zlib)
#   mkv-mp3.mka            the same track uncompressed, for comparison
#   mkv-bzlib.mka          the zlib file with ContentCompAlgo 1 (bzlib), 2
#   mkv-lzo.mka            (lzo), and with ContentEncodingType 1 (encryption)
#   mkv-encrypted.mka
#   mkv-opus.mka           Opus audio in Matroska
#   mkv-fmp4.mkv           ffmpeg's MPEG-4 AVI (FOURCC FMP4) remuxed by mkvmerge
#   ts-video-only.ts       H.264 Main in a transport stream without audio
#   vob-3k.vob             the first 3 KB of a program stream
#   mp1-three.mp1          three layer I frames: shorter than the start mute
#   mp3-silence.mp3        half a second of digital silence, as lame codes it
#   flac-silence.flac      the same in FLAC, and in Vorbis in Matroska
#   vorbis-silence.mka
#   aac-silence.aac        3 s of it in ADTS AAC, and 1 s in Ogg Speex
#   speex-silence.spx
#   ape-3970.ape           an APE header of version 3.97
#   speex-frames100.spx    a Speex header of 100 frames a packet
#   avi-hfyu.avi           HuffYUV video (FOURCC HFYU) in AVI, and remuxed
#   mkv-hfyu.mkv
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
mkdir -p refusals
cd refusals
rm -f ./*
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The same files every run: muxers without random identifiers or dates
# (the output's -fflags +bitexact, mkvmerge --deterministic).
ff() { ffmpeg -nostdin -v error -y "${@:1:$#-1}" -fflags +bitexact "${@: -1}"; }
mkvmerge() { command mkvmerge --deterministic 1 "$@"; }

sox -n -r 8000 -b 16 -c 9 aiff-9ch.aiff synth 0.1 sine 440
sox -n -r 8000 -b 16 -c 1 "$tmp/plain.aiff" synth 0.1 sine 440
sox -n -r 8000 -b 16 -c 1 "$tmp/plain.wav" synth 0.1 sine 440

PYTHONPATH=.. python3 - "$tmp/plain.aiff" "$tmp/plain.wav" <<'EOF'
import struct, sys

from riffchunks import chunk, patched

aiff = open(sys.argv[1], "rb").read()
wav = open(sys.argv[2], "rb").read()

comm = chunk(aiff, b"COMM")
for bits in (0, 33):
    open("aiff-bits%d.aiff" % bits, "wb").write(patched(aiff, comm + 6, struct.pack(">H", bits)))

# The rate: an 80-bit extended float (sign and exponent, then the mantissa
# with its explicit integer bit).
rates = {
    "0": b"\x00" * 10,
    "1": struct.pack(">HQ", 0x3FFF, 1 << 63),
    "nan": struct.pack(">HQ", 0x7FFF, 0xC000000000000000),
    "inf": struct.pack(">HQ", 0x7FFF, 1 << 63),
    "1e30": struct.pack(">HQ", 0x3FFF + 99, int(1e30 / 2 ** 99 * 2 ** 63)),
}
for name, value in rates.items():
    open("aiff-rate-%s.aiff" % name, "wb").write(patched(aiff, comm + 8, value))

ssnd = chunk(aiff, b"SSND")
size = struct.unpack(">I", aiff[ssnd - 4:ssnd])[0]
open("aiff-ssnd-past.aiff", "wb").write(patched(aiff, ssnd, struct.pack(">I", size + 100)))

fmt = chunk(wav, b"fmt ")
open("wav-rate0.wav", "wb").write(patched(wav, fmt + 4, struct.pack("<I", 0)))
EOF

# Matroska: an MP3 track stored plain and under zlib; the zlib file with
# the algorithm or the encoding type that the kit does not undo.
ff -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -c:a libmp3lame -b:a 64k "$tmp/a.mp3"
mkvmerge -q -o mkv-mp3.mka "$tmp/a.mp3"
mkvmerge -q --compression 0:zlib -o mkv-zlib-mp3.mka "$tmp/a.mp3"
python3 - <<'EOF'
# mkvmerge writes the encoding with every field at its default (an empty
# ContentCompression: zlib): it is written again, whole, with the field
# changed; the Void behind the Tracks gives the room.
data = open("mkv-zlib-mp3.mka", "rb").read()
tracks = data.rindex(bytes.fromhex("1654AE6B"))  # (the first is the SeekHead's pointer)
assert data[tracks + 4] & 0x80 and data[tracks + 6] & 0x80  # one-byte sizes (Tracks, TrackEntry)
encodings = data.index(bytes.fromhex("6D80"), tracks)
end = tracks + 5 + (data[tracks + 4] & 0x7F)
assert data[end] == 0xEC and data[end + 1] & 0x40  # a Void with a two-byte size


def element(eid, body):
    return bytes.fromhex(eid) + bytes([0x80 | len(body)]) + body


for name, fields in (
    ("bzlib", element("5034", element("4254", b"\x01"))),
    ("lzo", element("5034", element("4254", b"\x02"))),
    ("encrypted", element("5033", b"\x01") + element("5035", element("47E1", b"\x05"))),
):
    body = data[tracks + 7:encodings] + element("6D80", element("6240", fields))
    entry = bytes([0xAE, 0x80 | len(body)]) + body
    new = data[:tracks + 4] + bytes([0x80 | len(entry)]) + entry
    grown = len(new) - end
    void = ((data[end + 1] & 0x3F) << 8 | data[end + 2]) - grown
    out = new + bytes([0xEC, 0x40 | void >> 8, void & 0xFF]) + data[end + 3 + grown:]
    assert len(out) == len(data)
    open("mkv-%s.mka" % name, "wb").write(out)
EOF
ff -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -c:a libopus -b:a 32k mkv-opus.mka

# Formats a decoder does not take, reached through Matroska: each said by
# name before any packet (they once decoded to nothing).
for n in 6 8; do
  ff -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -ac $n -c:a libvorbis -flags +bitexact \
    -fflags +bitexact mkv-vorbis$n.mka
done
ff -f lavfi -i sine=frequency=440:sample_rate=7350 -t 0.5 -c:a aac -flags +bitexact -fflags +bitexact mkv-aac7350.mka
sox -D -R -n -c 10 -r 8000 -b 16 "$tmp/pcm10.wav" synth 0.25 sine 440
ff -i "$tmp/pcm10.wav" -c:a copy -fflags +bitexact mkv-pcm10.mka

# MPEG-4 part 2 as ffmpeg writes it in AVI (FOURCC FMP4), remuxed.
ff -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 5 -c:v mpeg4 -f avi "$tmp/fmp4.avi"
mkvmerge -q -o mkv-fmp4.mkv "$tmp/fmp4.avi"

# H.264 Main without audio in a transport stream; a program stream cut to 3 KB.
ff -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 5 -c:v libx264 -profile:v main -pix_fmt yuv420p \
  -f mpegts ts-video-only.ts
ff -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine -t 1 -c:v mpeg2video -c:a mp2 -f vob "$tmp/whole.vob"
head -c 3072 "$tmp/whole.vob" > vob-3k.vob

# Three layer I frames (384 samples each at 44.1 kHz: 26 ms, fewer than the
# four frames muted at the start).
python3 ../../acodec/mp3/layer1_write.py mp1-three.mp1 3

# Silence: every frame decodes to zeros, with or without a seek.
ff -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.5 -c:a libmp3lame -b:a 64k mp3-silence.mp3

# Monkey's Audio older than 3.98 (another header layout): the first 2 KB of
# a file of ours with its version made 3.97.
python3 - <<'PY'
data = bytearray(open("../ape/s16s-l1000.ape", "rb").read()[:2048])
data[4:6] = (3970).to_bytes(2, "little")
open("ape-3970.ape", "wb").write(bytes(data))
PY

# Video of a FOURCC no codec of the kit takes (HuffYUV), in AVI and remuxed
# into Matroska (V_MS/VFW/FOURCC).
ff -f lavfi -i testsrc=size=32x32:rate=25 -frames:v 2 -c:v huffyuv -f avi avi-hfyu.avi
mkvmerge -q -o mkv-hfyu.mkv avi-hfyu.avi

# Silence in FLAC and in Vorbis (Matroska): decoded, though every sample is 0.
ff -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.5 -c:a flac flac-silence.flac
ff -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.5 -c:a libvorbis vorbis-silence.mka
# The same in ADTS AAC (3 s, ffmpeg's defaults) and in Ogg Speex.
ff -f lavfi -i anullsrc=r=44100:cl=stereo -t 3 -c:a aac aac-silence.aac
ff -f lavfi -i anullsrc=r=16000:cl=mono -t 1 -c:a libspeex -f ogg speex-silence.spx

# A Speex header of 100 frames a packet (the decoder takes at most 64): the
# realworld speexenc file with the field changed and its page's CRC made again.
python3 - <<'PY'
import struct


def ogg_crc(page):
    crc = 0
    for b in page:
        crc ^= b << 24
        for _ in range(8):
            crc = (crc << 1 ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


data = bytearray(open("../realworld/speexenc.spx", "rb").read())
segments = data[26]
body = 27 + segments  # the first page holds the header packet alone
assert data[body:body + 8] == b"Speex   "
data[body + 64:body + 68] = struct.pack("<i", 100)  # frames_per_packet
end = body + sum(data[27:27 + segments])
data[22:26] = b"\0\0\0\0"
data[22:26] = struct.pack("<I", ogg_crc(data[:end]))
open("speex-frames100.spx", "wb").write(bytes(data[:12000]))
PY
