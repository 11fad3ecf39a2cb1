#!/usr/bin/env python3
"""Folds a decoder's multichannel output to stereo as the kit's AAC decoder
folds (centres and surrounds at 1/sqrt(2), LFE at a quarter, then the gain
0.3204): foldpcm.py IN OUT LEFT RIGHT

IN holds 64-bit float samples (ffmpeg -f f64le) of as many channels as the
terms name; OUT gets 16-bit stereo. LEFT and RIGHT are the terms of each
side in order, comma-separated CHANNEL:WEIGHT with WEIGHT 1, k (1/sqrt(2))
or q (a quarter), e.g. 0:1,2:k,4:k,3:q."""
import array
import sys

WEIGHTS = {"1": 1.0, "k": 0.70710678118654752, "q": 0.25}
GAIN = 0.3204


def terms(text):
    return [(int(ch), WEIGHTS[w]) for ch, w in (t.split(":") for t in text.split(","))]


def main():
    src, dst = sys.argv[1], sys.argv[2]
    sides = [terms(sys.argv[3]), terms(sys.argv[4])]
    channels = 1 + max(ch for side in sides for ch, _ in side)
    f = array.array("d")
    f.frombytes(open(src, "rb").read())
    out = array.array("h")
    for i in range(0, len(f) - channels + 1, channels):
        for side in sides:
            v = 0.0
            for ch, w in side:
                v += f[i + ch] * w
            out.append(max(-32768, min(32767, int(round(v * GAIN * 32768)))))
    open(dst, "wb").write(out.tobytes())


if __name__ == "__main__":
    main()
