#!/usr/bin/env python3
"""What ffmpeg's VC-1 decoder makes of the skip planes of a stream from
vc1write.py's make_norm6: each P picture's rows are units without
macroblock data, so the first macroblock that is not skipped reads past the
end and ffmpeg logs its position. Prints, per P picture, the column of that
macroblock in each row, or "-" when ffmpeg logs none (the row is skipped).

    vc1skipmap.py STREAM ROWS
"""
import re
import subprocess
import sys

path, rows = sys.argv[1], int(sys.argv[2])
log = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "debug", "-f", "vc1", "-i", path,
                      "-f", "null", "-"], capture_output=True, check=True).stderr.decode(errors="replace")
pictures = re.split(r"MB Skip plane encoding", log)[1:]
if "invalid NORM-6 VLC" in log:
    sys.exit("ffmpeg refused a tile code")
for text in pictures:
    first = {}
    for m in re.finditer(r"overconsumption: \d+ > \d+ at (\d+)x(\d+)", text):
        first.setdefault(int(m.group(2)), m.group(1))
    print(" ".join(first.get(r, "-") for r in range(rows)))
