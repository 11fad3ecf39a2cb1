#!/usr/bin/env bash
# BSAC fixtures: no Debian tool writes BSAC, so the test writer of
# tests/acodec/aac (bsac_writer encode) codes PCM made by ffmpeg into layered
# streams at a fixed rate per layer count. Each stream is in the BSAC fuzz
# target's form (0x80, the AudioSpecificConfig of object type 22 after its
# length, then each unit after a 2-byte big-endian length); <name>.cut<k>
# holds the same frames cut after the base layer and k more layers.
# The source PCM (16-bit little-endian, interleaved) is kept beside them.
#
#   tests/data/make-bsac.sh <build folder>        (needs ffmpeg)
set -euo pipefail
cd "$(dirname "$0")"
build=$(cd "${1:?build folder}" && pwd)
cmake --build "$build" --target bsac_writer > /dev/null
writer=$build/tests/acodec/aac/bsac_writer
mkdir -p bsac
cd bsac

# Tones, a sweep and a burst of noise.
tones="0.25*sin(2*PI*440*t)+0.12*sin(2*PI*(300+3000*t)*t)+0.05*sin(2*PI*5000*t)+0.2*(random(0)-0.5)*lt(mod(t\,0.25)\,0.03)"
tones2="0.25*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t)+0.05*sin(2*PI*(8000-6000*t)*t)+0.2*(random(1)-0.5)*lt(mod(t+0.1\,0.25)\,0.03)"
src() { ffmpeg -v error -y -f lavfi -i "aevalsrc=$1:s=$2:d=0.5" -f s16le -c:a pcm_s16le "$3"; }
src "$tones|$tones2" 48000 src48s.pcm
src "$tones" 44100 src44m.pcm
src "$tones|$tones2" 32000 src32s.pcm
src "$tones" 16000 src16m.pcm
src "$tones" 8000 src8m.pcm
src "$tones" 11025 src11m.pcm
src "$tones|$tones2" 22050 src22s.pcm
src "$tones|$tones2" 64000 src64s.pcm
# Castanet-like bursts and clicks over a soft tone: attacks that the writer
# codes with short windows (-s).
burst="0.45*exp(-250*mod(t\,0.13))*sin(2*PI*2200*t)*(0.7+0.6*(random(0)-0.5))+0.5*lt(mod(t+0.05\,0.17)\,0.0003)+0.06*sin(2*PI*220*t)"
burst2="0.45*exp(-250*mod(t+0.04\,0.11))*sin(2*PI*1800*t)*(0.7+0.6*(random(1)-0.5))+0.5*lt(mod(t+0.02\,0.19)\,0.0003)+0.06*sin(2*PI*330*t)"
src "$burst|$burst2" 48000 srct48s.pcm
src "$burst|$burst2" 32000 srct32s.pcm

#       source     rate  ch top sba ms out           cuts
# Options: -s short windows at attacks, -b a scalefactor a band, -p noise
# and intensity bands, -t TNS over short windows, -f<n> base_snf_thr n.
"$writer" encode src48s.pcm 48000 2 0 0 2 s48-l0.bsac
"$writer" encode src48s.pcm 48000 2 8 0 2 s48-l8.bsac
"$writer" encode src48s.pcm 48000 2 24 0 2 s48-l24.bsac
"$writer" encode src48s.pcm 48000 2 48 0 2 s48-l48.bsac 1 4 16
"$writer" encode src48s.pcm 48000 2 48 1 0 s48-l48-sba.bsac 1 4 16
"$writer" encode src44m.pcm 44100 1 16 1 0 m44-l16-sba.bsac
"$writer" encode src32s.pcm 32000 2 16 0 0 s32-l16.bsac
"$writer" encode src16m.pcm 16000 1 8 0 0 m16-l8.bsac
"$writer" encode src8m.pcm 8000 1 4 1 0 m8-l4-sba.bsac
"$writer" encode -s srct48s.pcm 48000 2 0 0 2 t48-l0.bsac
"$writer" encode -s srct48s.pcm 48000 2 16 0 2 t48-l16.bsac
"$writer" encode -s srct48s.pcm 48000 2 48 0 2 t48-l48.bsac 1 4 16
"$writer" encode -s srct32s.pcm 32000 2 0 1 0 t32-l0-sba.bsac
"$writer" encode -s srct32s.pcm 32000 2 12 1 0 t32-l12-sba.bsac
"$writer" encode -s srct32s.pcm 32000 2 40 1 0 t32-l40-sba.bsac
# M/S band by band with a scalefactor a band; M/S, intensity and noise
# bands (decoded as reported and left out); 11025, 22050 and 64000 Hz (at
# 64000 Hz side information outruns some layers' bits: they decode
# nothing); TNS over short windows; sba_mode with levels below the base's
# threshold (its segments' leftover bits decode them).
"$writer" encode -b src48s.pcm 48000 2 16 0 1 s48-l16-ms1.bsac
"$writer" encode -b -p src48s.pcm 48000 2 16 0 3 s48-l16-ms3-pns.bsac
"$writer" encode src11m.pcm 11025 1 8 0 0 m11-l8.bsac
"$writer" encode src22s.pcm 22050 2 16 1 0 s22-l16-sba.bsac
"$writer" encode src64s.pcm 64000 2 24 0 0 s64-l24.bsac
"$writer" encode -s -t srct48s.pcm 48000 2 16 0 2 t48-l16-tns.bsac
"$writer" encode -f2 src44m.pcm 44100 1 16 1 0 m44-l16-sba-f2.bsac
