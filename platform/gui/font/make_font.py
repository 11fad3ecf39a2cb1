#!/usr/bin/env python3
# Writes font.inc: the window system's built-in bitmap font, 7 x 13 cells for
# U+0020..U+007E and U+00A0..U+00FF, taken from the public-domain "Fixed"
# console font of Debian's console-setup-linux (Lat15-Fixed13.psf.gz).
import gzip, struct, sys

src = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/consolefonts/Lat15-Fixed13.psf.gz'
data = gzip.open(src).read()
assert data[0:2] == b'\x36\x04', 'not a PSF1 font'
mode, height = data[2], data[3]
count = 512 if mode & 1 else 256
glyphs = [data[4 + i * height: 4 + (i + 1) * height] for i in range(count)]
table = {}
pos = 4 + count * height
index = 0
while index < count and pos + 1 < len(data):
    (u,) = struct.unpack_from('<H', data, pos)
    pos += 2
    if u == 0xFFFF:
        index += 1
    elif u != 0xFFFE:
        table.setdefault(u, index)
codes = list(range(0x20, 0x7F)) + list(range(0xA0, 0x100))
out = ['// Made by make_font.py from Lat15-Fixed13.psf.gz (public domain "Fixed" font).',
       '// One row a byte, the leftmost pixel in the top bit.',
       'constexpr int FONT_WIDTH = 7, FONT_HEIGHT = %d;' % height,
       'constexpr uint8_t FONT_GLYPHS[][%d] = {' % height]
for c in codes:
    g = glyphs[table.get(c, table.get(0x3F))]
    out.append('    {%s},  // U+%04X' % (', '.join('0x%02X' % b for b in g), c))
out.append('};')
open(sys.argv[2] if len(sys.argv) > 2 else 'font.inc', 'w').write('\n'.join(out) + '\n')
