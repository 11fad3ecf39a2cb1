#!/usr/bin/env python3
# Writes font.inc: the window system's built-in bitmap font, 7 x 13 cells,
# from the public-domain "Fixed" console fonts of Debian's
# console-setup-linux: U+0020..U+007E and U+00A0..U+017F (Latin-1 and Latin
# Extended-A) in one table, the rest of Windows-1252 and a few marks names
# hold in a second, sorted by code point; and a box that stands for any
# other character. Latin-1 comes from Lat15-Fixed13, the rest from
# Uni2-Fixed13 and Vietnamese-Fixed13; the few Latin Extended-A letters
# none of them has are put together from their parts below.
import gzip, struct, sys

FOLDER = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/consolefonts'
OUT = sys.argv[2] if len(sys.argv) > 2 else 'font.inc'
HEIGHT = 13


def load(name):
    data = gzip.open('%s/%s' % (FOLDER, name)).read()
    assert data[0:2] == b'\x36\x04', 'not a PSF1 font'
    mode, height = data[2], data[3]
    assert height == HEIGHT
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * height: 4 + (i + 1) * height] for i in range(count)]
    table = {}
    pos, index = 4 + count * height, 0
    while index < count and pos + 1 < len(data):
        (u,) = struct.unpack_from('<H', data, pos)
        pos += 2
        if u == 0xFFFF:
            index += 1
        elif u != 0xFFFE:
            table.setdefault(u, list(glyphs[index]))
    return table


fonts = [load('Lat15-Fixed13.psf.gz'), load('Uni2-Fixed13.psf.gz'), load('Vietnamese-Fixed13.psf.gz')]


def find(c):
    for f in fonts:
        if c in f:
            return list(f[c])
    return None


def rows(*lines):
    # 13 rows from pictures of 7 columns ('#' set), placed from row 2 on.
    out = [0] * HEIGHT
    for r, line in enumerate(lines):
        out[2 + r] = sum(0x80 >> i for i, ch in enumerate(line) if ch == '#')
    return out


def over(base, top, upto):
    # Rows [0, upto) from `top` (an accent), the rest from `base`.
    return top[:upto] + base[upto:]


def add(g, row, col):
    g = list(g)
    g[row] |= 0x80 >> col
    return g


def stem(g, row):
    # The rightmost set column of a row.
    return max(i for i in range(8) if g[row] & (0x80 >> i))


def made():
    G = find
    out = {}
    # Breves over E, I, O: the breve of A's rows over the acute letter's body.
    for cap, small, body_cap, body_small in ((0x114, 0x115, 0xC9, 0xE9), (0x12C, 0x12D, 0xCD, 0x131),
                                             (0x14E, 0x14F, 0xD3, 0xF3)):
        out[cap] = over(G(body_cap), G(0x102), 4)
        out[small] = over(G(body_small), G(0x103), 5)
    out[0x132] = rows('##...##', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#.#.#.',
                      '##..#..')
    out[0x133] = rows('.#...#.', '', '##..##.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '###..#.',
                      '.....#.', '...##..')
    out[0x138] = rows('', '', '', '.#...#.', '.#..#..', '.###...', '.#..#..', '.#...#.', '.#...#.')
    out[0x13F] = add(G(ord('L')), 6, 4)
    out[0x140] = add(G(ord('l')), 6, 5)
    n = G(ord('n'))
    out[0x149] = [n[r] | (0x80 if r in (2, 3, 4) else 0) for r in range(HEIGHT)]
    N = G(ord('N'))
    out[0x14A] = add(add(N, 11, stem(N, 10) - 1), 11, stem(N, 10) - 2)
    right = stem(n, 10)
    out[0x14B] = add(add(add(n, 11, right), 12, right - 1), 12, right - 2)
    T = G(ord('T'))
    s = stem(T, 8)
    out[0x166] = [T[r] | (sum(0x80 >> c for c in range(s - 1, s + 2)) if r == 6 else 0) for r in range(HEIGHT)]
    t = G(ord('t'))
    s = stem(t, 7)
    out[0x167] = [t[r] | (sum(0x80 >> c for c in range(s - 1, s + 2)) if r == 8 else 0) for r in range(HEIGHT)]
    f = G(ord('f'))
    bar = max(range(HEIGHT), key=lambda r: bin(f[r]).count('1'))
    out[0x17F] = f[:bar] + [f[bar + 1]] + f[bar + 1:]
    return out


composed = made()


def glyph(c):
    g = find(c)
    if g is None:
        g = composed.get(c)
    return g


# Windows-1252's 0x80..0x9F and the marks that names typed in word
# processors hold; the ellipsis and the em dash are drawn by text.cpp.
EXTRA = [0x0192, 0x02C6, 0x02DC, 0x2010, 0x2011, 0x2012, 0x2013, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E,
         0x2020, 0x2021, 0x2022, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122, 0x2212]
BOX = rows('.#####.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#...#.', '.#####.')


def line(g, c):
    return '    {%s},  // U+%04X' % (', '.join('0x%02X' % b for b in g), c)


main = list(range(0x20, 0x7F)) + list(range(0xA0, 0x180))
out = ['// Made by make_font.py from the public-domain "Fixed" console fonts',
       '// (Lat15-, Uni2- and Vietnamese-Fixed13.psf.gz). One row a byte, the',
       '// leftmost pixel in the top bit.',
       'constexpr int FONT_WIDTH = 7, FONT_HEIGHT = %d;' % HEIGHT,
       '// U+0020..U+007E, then U+00A0..U+017F.',
       'constexpr uint8_t FONT_GLYPHS[][%d] = {' % HEIGHT]
for c in main:
    g = glyph(c)
    assert g is not None, 'no glyph for U+%04X' % c
    out.append(line(g, c))
out.append('};')
out.append('constexpr wchar_t FONT_LAST = 0x17F;')
out.append('// Characters past it, by code point.')
out.append('struct FontExtra {')
out.append('  wchar_t code;')
out.append('  uint8_t rows[%d];' % HEIGHT)
out.append('};')
out.append('constexpr FontExtra FONT_EXTRA[] = {')
for c in sorted(EXTRA):
    g = glyph(c)
    if g is None:
        continue
    out.append('    {0x%04X, {%s}},' % (c, ', '.join('0x%02X' % b for b in g)))
out.append('};')
out.append('// Any other character: a box, so a name shows where it holds one.')
out.append('constexpr uint8_t FONT_BOX[%d] = {%s};' % (HEIGHT, ', '.join('0x%02X' % b for b in BOX)))
open(OUT, 'w').write('\n'.join(out) + '\n')
