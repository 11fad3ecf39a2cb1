#!/usr/bin/env bash
# Clips for the PCM decoder filter: WAV of every sample kind the filter
# decodes, AIFF, RF64-style WAV, 6 and 8 channels, and DVD LPCM in a program
# stream, each with a reference (<clip>.ref: length, then a CRC-32 per 1024
# bytes of the reference decoder's 16-bit PCM) from ffmpeg, or from sox for
# IMA ADPCM. Sources near -6 dBFS; the multichannel ones louder, so that the
# fold to stereo saturates.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")/audiodec/pcm"
rm -f ./*.wav ./*.aif ./*.vob ./*.ref

ff() { ffmpeg -nostdin -v error -y "$@"; }
stereo="0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)|0.3*sin(2*PI*550*t)+0.2*sin(2*PI*3000*t)"
mono="0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1777*t)"
src() {  # src <expr> <rate> <samples> <out.wav>
  ff -f lavfi -i "aevalsrc=$1:s=$2:d=3" -af "atrim=end_sample=$3" -c:a pcm_s16le "$4"
}

# <clip>.ref from 16-bit little-endian PCM on stdin.
reference() {
  python3 -c '
import sys, zlib
pcm = sys.stdin.buffer.read()
print(len(pcm))
for i in range(0, len(pcm), 1024):
    print("%08x" % (zlib.crc32(pcm[i:i + 1024]) & 0xffffffff))
' > "$1.ref"
}
ffref() { ffmpeg -nostdin -v error -i "$1" -map 0:a -f s16le - | reference "$1"; }

src "$stereo" 32000 32000 /tmp/audiodec-s32.wav
src "$stereo" 44100 43935 /tmp/audiodec-ima.wav    # 87 blocks of 505 samples
src "$stereo" 44100 43516 /tmp/audiodec-ms.wav     # 43 blocks of 1012 samples
src "$stereo" 16000 16000 /tmp/audiodec-s16k.wav
src "$mono" 22050 22050 /tmp/audiodec-m22.wav
src "$mono" 44100 44100 /tmp/audiodec-m44.wav
src "$mono" 48000 48000 /tmp/audiodec-m48.wav

ff -i /tmp/audiodec-s32.wav -c:a pcm_u8 u8.wav
ff -i /tmp/audiodec-s32.wav -c:a pcm_s16le s16.wav
ff -i /tmp/audiodec-m22.wav -c:a pcm_s16le lowrate.wav
ff -i /tmp/audiodec-m44.wav -c:a pcm_s24le s24.wav
ff -i /tmp/audiodec-s16k.wav -c:a pcm_alaw alaw.wav
ff -i /tmp/audiodec-s16k.wav -c:a pcm_mulaw mulaw.wav
ff -i /tmp/audiodec-ms.wav -c:a adpcm_ms msadpcm.wav
sox -D /tmp/audiodec-ima.wav -e ima-adpcm ima.wav
ff -i /tmp/audiodec-m44.wav -c:a pcm_s16be aiff.aif
ff -i /tmp/audiodec-s16k.wav -c:a pcm_s16le -rf64 auto rf64.wav
# Loud enough that the fold saturates.
ff -f lavfi -i "aevalsrc=0.9*sin(2*PI*300*t)|0.8*sin(2*PI*300*t)|0.9*sin(2*PI*300*t)|0.6*sin(2*PI*60*t)|-0.7*sin(2*PI*900*t)|0.5*sin(2*PI*1500*t):s=8000:d=1" -c:a pcm_s16le six.wav
ff -f lavfi -i "aevalsrc=0.9*sin(2*PI*300*t)|0.8*sin(2*PI*300*t)|0.9*sin(2*PI*300*t)|0.6*sin(2*PI*60*t)|-0.9*sin(2*PI*900*t)|0.5*sin(2*PI*1500*t)|0.9*sin(2*PI*300*t)|0.4*sin(2*PI*2500*t):s=8000:d=1" -c:a pcm_s16le eight.wav
# DVD LPCM beside a tiny video stream (an audio-only program stream is not
# taken by the program-stream demultiplexer).
for bits in 16 24; do
  fmt=s16; [ "$bits" = 24 ] && fmt=s32
  ff -f lavfi -i "testsrc=size=96x64:rate=25:duration=1" -i /tmp/audiodec-m48.wav \
     -c:v mpeg2video -b:v 100k -c:a pcm_dvd -sample_fmt "$fmt" -t "$([ "$bits" = 24 ] && echo 0.5 || echo 1)" -f vob "lpcm$bits.vob"
done

for f in u8.wav s16.wav lowrate.wav alaw.wav mulaw.wav msadpcm.wav aiff.aif rf64.wav lpcm16.vob; do ffref "$f"; done
# 24-bit: the reference is ffmpeg's 32-bit decode cut to its top 16 bits.
ffmpeg -nostdin -v error -i s24.wav -f s32le - |
  python3 -c 'import sys; d = sys.stdin.buffer.read(); sys.stdout.buffer.write(b"".join(d[i + 2:i + 4] for i in range(0, len(d), 4)))' |
  reference s24.wav
sox ima.wav -t s16 -e signed-integer -L - | reference ima.wav
# The multichannel references are the sources themselves (the fold is
# checked by the test against the weight table).
for f in six.wav eight.wav; do ffref "$f"; done


# Speex in Ogg: narrowband, wideband, ultra-wideband, stereo, VBR, 2 and 10
# frames per packet; the reference is speexdec --force-wb (the same
# libspeex, always the wideband decoder) as 16-bit PCM, whose look-ahead
# the test aligns.
cd ../speex
rm -f ./*.spx ./*.ref
# speexenc picks a random stream serial number: a fixed one (and each
# page's CRC again) makes the clips the same on every run.
fixed_serial() {
  python3 - "$1" <<'PY'
import struct, sys
def crc(data):
    r = 0
    for b in data:
        r ^= b << 24
        for _ in range(8):
            r = (r << 1) ^ 0x04C11DB7 if r & 0x80000000 else r << 1
        r &= 0xFFFFFFFF
    return r
d = bytearray(open(sys.argv[1], 'rb').read())
at = 0
while at + 27 <= len(d) and d[at:at + 4] == b'OggS':
    n = d[at + 26]
    end = at + 27 + n + sum(d[at + 27:at + 27 + n])
    d[at + 14:at + 18] = struct.pack('<I', 0x5350580A)
    d[at + 22:at + 26] = b'\0\0\0\0'
    d[at + 22:at + 26] = struct.pack('<I', crc(d[at:end]))
    at = end
open(sys.argv[1], 'wb').write(d)
PY
}
sp() {  # sp <rate> <channels> <out.spx> <speexenc options...>
  local rate=$1 channels=$2 out=$3
  shift 3
  if [ "$channels" = 2 ]; then expr="$stereo"; else expr="$mono"; fi
  ff -f lavfi -i "aevalsrc=$expr:s=$rate:d=1.5" -c:a pcm_s16le /tmp/audiodec-speex.wav
  speexenc --quiet "$@" /tmp/audiodec-speex.wav "$out"
  fixed_serial "$out"
  speexdec --quiet --force-wb "$out" /tmp/audiodec-speex.raw
  reference "$out" < /tmp/audiodec-speex.raw
}
sp 8000 1 nb.spx -n
sp 16000 1 wb.spx -w
sp 32000 1 uwb.spx -u
sp 16000 2 stereo.spx -w --stereo
sp 16000 1 vbr.spx -w --vbr
sp 16000 2 nframes2.spx -w --stereo --nframes 2
sp 16000 1 nframes10.spx -w --nframes 10
rm -f /tmp/audiodec-speex.wav /tmp/audiodec-speex.raw
