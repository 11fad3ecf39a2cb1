// The AC-3 sync frame header (syncinfo and the start of bsi), in either
// byte order: some streams carry it as little-endian 16-bit words.
#pragma once
#include <cstddef>
#include <cstdint>

namespace formats {

struct Ac3Header {
  bool byte_swapped;  // the words' bytes are exchanged (77 0B ...)
  int fscod;          // 0 to 3 (3 is reserved)
  int frmsizecod;     // 0 to 63 (38 and above are reserved)
  int acmod;          // 0 to 7
  int lfeon;
  int sample_rate;  // 0 when fscod is reserved
  int kbps;         // 0 when frmsizecod is reserved
  int channels;     // of acmod, without the LFE channel
  int frame_bytes;  // 0 when either code is reserved
};

// The header reads this many bytes.
constexpr size_t kAc3HeaderBytes = 8;

// The sync word in either byte order at p (two bytes); sets *swapped.
inline bool ac3_sync(const uint8_t* p, bool* swapped = nullptr) {
  const bool straight = p[0] == 0x0B && p[1] == 0x77;
  if (swapped) *swapped = !straight;
  return straight || (p[0] == 0x77 && p[1] == 0x0B);
}

// Bit rate in kbit/s of frmsizecod (0 when reserved).
int ac3_kbps(int frmsizecod);
// Sample rate of fscod (0 when reserved).
int ac3_sample_rate(int fscod);
// Frame length in bytes (0 when either code is reserved).
int ac3_frame_bytes(int frmsizecod, int fscod);
// Channels of acmod, without the LFE channel.
int ac3_channels(int acmod);

// Reads the header's fields from n bytes at p: false without the sync word
// or when fewer than kAc3HeaderBytes are given. Reserved codes are reported,
// not refused: the rate, bit rate and length are then 0.
bool ac3_parse(const uint8_t* p, size_t n, Ac3Header* out);

}  // namespace formats
