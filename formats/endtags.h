// The tags taggers append after the sound: ID3v1 ("TAG", 128 bytes), APE
// tags of version 1 and 2 (a footer "APETAGEX", version 2's with a header
// too), Lyrics3 of version 1 ("LYRICSBEGIN" ... "LYRICSEND") and 2 (a size
// and "LYRICS200") before an ID3v1 tag, and ID3v2 tags with a footer
// ("3DI"), in any order. Where they begin is where the sound ends.
#pragma once

#include <cstdint>
#include <cstring>

namespace formats {

// The offset at which the tags at the end of a file of `size` bytes begin
// (`size` when it ends with none). `read(at, n, out)` reads n bytes (at most
// 16) at the file's offset `at`; false when it cannot. A size that points
// outside the file ends the walk there.
template <typename Read>
uint64_t end_tags_start(uint64_t size, Read read) {
  auto is = [&](uint64_t at, const char* text) {
    const size_t n = strlen(text);
    uint8_t got[16];
    return at + n <= size && read(at, n, got) && memcmp(got, text, n) == 0;
  };
  // Lyrics3 v1 holds at most 5,100 bytes of text between its marks.
  constexpr uint64_t kId3v1 = 128, kApeFooter = 32, kLyricsEnd = 9, kLyrics1Max = 5100 + 11;
  uint64_t end = size;
  for (int tags = 0; tags < 16; tags++) {
    uint8_t b[16];
    if (end >= kId3v1 && is(end - kId3v1, "TAG")) {
      end -= kId3v1;
    } else if (end >= kApeFooter && is(end - kApeFooter, "APETAGEX") && read(end - kApeFooter + 8, 16, b)) {
      // Its size counts the items and the footer; a header before them is 32 more.
      const uint64_t length = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint64_t>(b[7]) << 24;
      const uint64_t whole = length + ((b[15] & 0x80) ? kApeFooter : 0);
      if (length < kApeFooter || whole > end) break;
      end -= whole;
    } else if (end >= 15 && is(end - kLyricsEnd, "LYRICS200") && read(end - 15, 6, b)) {
      uint64_t length = 0;
      for (int i = 0; i < 6; i++) {
        if (b[i] < '0' || b[i] > '9') return end;
        length = length * 10 + (b[i] - '0');
      }
      if (length + 15 > end || !is(end - 15 - length, "LYRICSBEGIN")) break;
      end -= length + 15;
    } else if (end >= kLyricsEnd && is(end - kLyricsEnd, "LYRICSEND")) {
      // The last "LYRICSBEGIN" within the largest text.
      uint64_t begin = end - kLyricsEnd;
      const uint64_t floor = begin > kLyrics1Max ? begin - kLyrics1Max : 0;
      while (begin > floor && !is(begin - 1, "LYRICSBEGIN")) begin--;
      if (begin == floor) break;
      end = begin - 1;
    } else if (end >= 20 && is(end - 10, "3DI") && read(end - 4, 4, b)) {
      const uint64_t length =
          static_cast<uint64_t>(b[0] & 0x7F) << 21 | (b[1] & 0x7F) << 14 | (b[2] & 0x7F) << 7 | (b[3] & 0x7F);
      if (length + 20 > end || !is(end - 20 - length, "ID3")) break;
      end -= length + 20;
    } else {
      break;
    }
  }
  return end;
}

}  // namespace formats
