/*
 * Reads, builds and patches test media as plain byte vectors. avi_frames walks the RIFF structure
 * that make_avi writes: little-endian sizes, nested lists and chunks padded to even length. The
 * bit helpers work MSB first: bits_t reads at a moving position, set_bit patches in place, and
 * bitwriter_t appends. Nothing is shared between calls except the position that a bits_t or
 * bitwriter_t holds.
 */
#include "media.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include "tests/support/files.h"

namespace msm_test {

bytes_t read_file(const std::string& path) { return kit_test::read_bytes(path); }

void write_file(const std::string& path, const bytes_t& bytes) { kit_test::write_bytes(path, bytes); }

std::string data_path(const std::string& name) { return std::string(KIT_DATA) + "/msmpeg4/" + name; }

static uint32_t le32(const bytes_t& b, size_t at) {
  // A read past the end gives 0, so a size field that is cut off still lets the walk step over its
  // 8 header bytes and finish.
  return at + 4 <= b.size() ? (uint32_t)(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24) : 0;
}
static bool tag(const bytes_t& b, size_t at, const char* t) {
  return at + 4 <= b.size() && b[at] == t[0] && b[at + 1] == t[1] && b[at + 2] == t[2] && b[at + 3] == t[3];
}

std::vector<chunk_t> avi_frames(const bytes_t& avi) {
  std::vector<chunk_t> out;
  // Walk the top-level RIFF body to the 'movi' list, then its chunks.
  for (size_t at = 12; at + 8 <= avi.size();) {
    uint32_t size = le32(avi, at + 4);
    if (tag(avi, at, "LIST") && tag(avi, at + 8, "movi")) {
      // The list size counts from the type code, 8 bytes after the list starts, while the first
      // chunk follows that code at 12.
      size_t end = at + 8 + size;
      for (size_t c = at + 12; c + 8 <= end && c + 8 <= avi.size();) {
        uint32_t n = le32(avi, c + 4);
        // The copied range is clamped to the file, so a truncated last chunk yields just the bytes
        // present.
        if (tag(avi, c, "00dc") || tag(avi, c, "00db"))
          out.push_back(
              {c + 8, bytes_t(avi.begin() + (long)c + 8, avi.begin() + (long)std::min(avi.size(), c + 8 + n))});
        if (tag(avi, c, "LIST")) {
          c += 12;  // a 'rec ' list: its chunks follow
          continue;
        }
        // The size field omits the pad byte: n = 5 advances 8 + 5 + 1 = 14.
        c += 8 + n + (n & 1);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

size_t avi_width_offset(const bytes_t& avi) {
  // The header is nested inside the 'hdrl' list, so this scans byte by byte instead of walking
  // chunks. Width is the ninth dword of its data; 0 means not found.
  for (size_t at = 0; at + 8 < avi.size(); at++)
    if (tag(avi, at, "avih")) return at + 8 + 4 * 8;
  return 0;
}

namespace {
void put32(bytes_t& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
void put16(bytes_t& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void putTag(bytes_t& b, const char* t) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)t[i]);
}
// Appends a chunk (padded to an even size).
void chunk(bytes_t& b, const char* id, const bytes_t& body) {
  putTag(b, id);
  put32(b, (uint32_t)body.size());
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}
// Returns the body of a LIST chunk, type code first; the caller wraps it with chunk(), which adds
// the id and size.
bytes_t list(const char* type, const bytes_t& body) {
  bytes_t b(4 + body.size());
  std::memcpy(b.data(), type, 4);
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}
}  // namespace

bytes_t make_avi(const char fourcc[4], uint32_t width, uint32_t height, const std::vector<bytes_t>& frames) {
  uint32_t largest = 0;
  for (auto& f : frames) largest = std::max(largest, (uint32_t)f.size());
  bytes_t avih;
  // 40000 microseconds a frame agrees with the 25/1 rate in strh.
  for (uint32_t v : {40000u, 0u, 0u, 0x10u, (uint32_t)frames.size(), 0u, 1u, largest, width, height, 0u, 0u, 0u, 0u})
    put32(avih, v);
  bytes_t strh;  // fccType, fccHandler, flags, priority and language, then the counts and rcFrame
  putTag(strh, "vids");
  putTag(strh, fourcc);
  put32(strh, 0);
  put16(strh, 0);
  put16(strh, 0);
  for (uint32_t v : {0u, 1u, 25u, 0u, (uint32_t)frames.size(), largest, 0xFFFFFFFFu, 0u}) put32(strh, v);
  for (uint32_t v : {0u, 0u, width, height}) put16(strh, v);
  bytes_t strf;
  put32(strf, 40);
  put32(strf, width);
  put32(strf, height);
  put16(strf, 1);
  put16(strf, 24);
  putTag(strf, fourcc);
  for (int i = 0; i < 5; i++) put32(strf, i == 0 ? width * height * 3 : 0);
  bytes_t strl, hdrl, movi, idx1;
  chunk(strl, "strh", strh);
  chunk(strl, "strf", strf);
  chunk(hdrl, "avih", avih);
  chunk(hdrl, "LIST", list("strl", strl));
  // Index offsets count from the 'movi' type code, so the first chunk is at 4; after a 5-byte
  // frame the next is at 18.
  uint32_t pos = 4;
  for (auto& f : frames) {
    putTag(idx1, "00dc");
    put32(idx1, 0x10);
    put32(idx1, pos);
    put32(idx1, (uint32_t)f.size());
    chunk(movi, "00dc", f);
    pos += 8 + (uint32_t)f.size() + ((uint32_t)f.size() & 1);
  }
  bytes_t body;
  putTag(body, "AVI ");
  chunk(body, "LIST", list("hdrl", hdrl));
  chunk(body, "LIST", list("movi", movi));
  chunk(body, "idx1", idx1);
  bytes_t riff;
  chunk(riff, "RIFF", body);
  return riff;
}

std::vector<size_t> psc_offsets(const bytes_t& raw) {
  std::vector<size_t> out;
  // The mask leaves out the third byte's low two bits, which lie beyond the 22-bit code: 0x82
  // matches, 0x84 does not.
  for (size_t i = 0; i + 2 < raw.size(); i++)
    if (raw[i] == 0 && raw[i + 1] == 0 && (raw[i + 2] & 0xFC) == 0x80) out.push_back(i);
  return out;
}

uint32_t bits_t::get(int n) {
  uint32_t v = 0;
  // The position advances even past the end, and n above 32 would lose the leading bits.
  for (int i = 0; i < n; i++, at++) {
    uint32_t bit = at / 8 < b.size() ? (b[at / 8] >> (7 - at % 8)) & 1 : 0;
    v = v << 1 | bit;
  }
  return v;
}

void set_bit(bytes_t& b, size_t bitPos, int value) {
  // Bit 10 is byte 1, mask 0x20. The position must lie inside b, as nothing here checks it.
  uint8_t mask = (uint8_t)(0x80 >> (bitPos % 8));
  if (value) b[bitPos / 8] |= mask;
  else b[bitPos / 8] &= (uint8_t)~mask;
}

void bitwriter_t::put(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; i--) {
    // used is 0 both at the start and after a full byte, so a new zeroed byte is added only when a
    // bit needs it.
    if (used == 0) out.push_back(0);
    if (value >> i & 1) out.back() |= (uint8_t)(0x80 >> used);
    used = (used + 1) % 8;
  }
}

void bitwriter_t::bytes(const bytes_t& more) {
  // Unwritten bits of the last byte stay 0, and a later put() starts a fresh byte after the
  // appended ones.
  used = 0;
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace msm_test
