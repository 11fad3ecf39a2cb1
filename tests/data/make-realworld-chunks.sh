#!/usr/bin/env bash
# Files as users have them: WAV chunks, a tag before Monkey's
# Audio and the start of G.711 and MS ADPCM at low rates: each made by a
# common tool (ffmpeg, sox, jmac) with its line in realworld/references.txt
# (the fields of make-realworld.sh; every one decoded bit-exact). Needs
# ffmpeg, sox, jmac (libjmac-java) and python3. make-realworld.sh runs this
# at its end; run alone it makes only these files and replaces only their
# reference lines (with --references it only takes their references again;
# --list names them).
#
#   ffmpeg-bext.wav    ffmpeg -write_bext 1 with a coding history of 68 KB:
#                      a bext chunk of 69 KB before the data
#   wav-ixml.wav       ffmpeg's WAV with a recorder's iXML chunk of 1.3 MB
#                      before the data (more than the pass-through prescan
#                      reads at once)
#   wav-id3.wav        ffmpeg's WAV with an "id3 " chunk after the data, as
#                      taggers write it: the ID3v2 tag (cover art in it)
#                      that ffmpeg writes to an MP3
#   ffmpeg-peak.wav    ffmpeg -write_peak on: a levl chunk after the data
#   jmac-id3.ape       jmac's file behind the ID3v2 tag ffmpeg writes (title,
#                      artist, album)
#   ffmpeg-ulaw8k.aifc, sox-msadpcm8k.wav, ffmpeg-msadpcm12k.wav
#                      mu-law AIFF-C at 8 kHz, MS ADPCM mono at 8 and 12 kHz:
#                      large first blocks, whose start the decoder mutes no
#                      longer than at 44.1 kHz
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
bash "$(dirname "$0")/../../.ci/deps" libjmac-java  # jmac needs Java: not in every machine's list
for tool in ffmpeg ffprobe sox jmac python3; do
  command -v $tool > /dev/null || { echo "make-realworld-chunks.sh needs $tool" >&2; exit 1; }
done
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
ff() { ffmpeg -nostdin -v error -y "$@"; }
files="ffmpeg-bext.wav wav-ixml.wav wav-id3.wav ffmpeg-peak.wav jmac-id3.ape ffmpeg-ulaw8k.aifc sox-msadpcm8k.wav
  ffmpeg-msadpcm12k.wav"
realworld_list "${1:-}" "$files"

if [ "${1:-}" != --references ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  tone="aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*1250*t):s=22050"
  history=$(python3 -c 'print("".join("A=PCM,F=22050,W=16,M=mono,T=recorder take %05d\r\n" % i for i in range(1400)), end="")')
  ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16le -write_bext 1 -metadata description="a take" \
    -metadata coding_history="$history" ffmpeg-bext.wav
  ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16le -bitexact "$tmp/plain.wav"
  ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16le -write_peak on ffmpeg-peak.wav
  # The ID3v2 tags: those ffmpeg writes in front of an MP3.
  ff -f lavfi -i testsrc2=size=160x120 -frames:v 1 "$tmp/cover.jpg"
  ff -f lavfi -i anullsrc=r=22050:cl=mono -i "$tmp/cover.jpg" -t 0.1 -map 0 -map 1 -c:a libmp3lame -c:v copy \
    -id3v2_version 3 -metadata title="A title" -metadata artist="An artist" -metadata:s:v comment="Cover (front)" \
    "$tmp/cover.mp3"
  ff -f lavfi -i anullsrc=r=22050:cl=mono -t 0.1 -c:a libmp3lame -id3v2_version 3 -metadata title="A title" \
    -metadata artist="An artist" -metadata album="An album" "$tmp/plain.mp3"
  # RIFF chunks put where recorders and taggers put them.
  python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
def chunks(wav):
    out, p = [], 12
    while p + 8 <= len(wav):
        n = struct.unpack('<I', wav[p + 4:p + 8])[0]
        out.append((wav[p:p + 4], wav[p + 8:p + 8 + n]))
        p += 8 + n + (n & 1)
    return out
def riff(parts):
    body = b''.join(i + struct.pack('<I', len(b)) + b + b'\0' * (len(b) & 1) for i, b in parts)
    return b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body
def id3(mp3):
    d = open(mp3, 'rb').read()
    return d[:10 + (d[6] << 21 | d[7] << 14 | d[8] << 7 | d[9])]
wav = dict(chunks(open(tmp + '/plain.wav', 'rb').read()))
take = b'<BWFXML><IXML_VERSION>2.0</IXML_VERSION><NOTE>take %05d</NOTE></BWFXML>\n'
ixml = b''.join(take % i for i in range(18000))[:1300001]
open('wav-ixml.wav', 'wb').write(riff([(b'fmt ', wav[b'fmt ']), (b'iXML', ixml), (b'data', wav[b'data'])]))
open('wav-id3.wav', 'wb').write(riff([(b'fmt ', wav[b'fmt ']), (b'data', wav[b'data']),
                                      (b'id3 ', id3(tmp + '/cover.mp3'))]))
open(tmp + '/tag.id3', 'wb').write(id3(tmp + '/plain.mp3'))
PY
  ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=44100" -t 2 -c:a pcm_s16le -bitexact "$tmp/ape.wav"
  jmac c2 "$tmp/ape.wav" "$tmp/plain.ape" > /dev/null
  cat "$tmp/tag.id3" "$tmp/plain.ape" > jmac-id3.ape
  speech="aevalsrc=0.4*cos(2*PI*440*t)*(0.6+0.4*sin(2*PI*3*t))"
  ff -f lavfi -i "$speech:s=8000" -t 2 -c:a pcm_mulaw -f aiff ffmpeg-ulaw8k.aifc
  ff -f lavfi -i "$speech:s=8000" -t 2 -c:a pcm_s16le "$tmp/speech8k.wav"
  sox "$tmp/speech8k.wav" -e ms-adpcm sox-msadpcm8k.wav
  ff -f lavfi -i "$speech:s=12000" -t 2 -c:a adpcm_ms ffmpeg-msadpcm12k.wav
fi

# References, as make-realworld.sh takes them, every one bit for bit.
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
  format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
  set -- ${format//[^0-9]/ }
  echo "$f pictures=0 $(pcm_fields "$f" "$1" "$2" 1)" >> references.txt
  rm pcm.tmp
done
