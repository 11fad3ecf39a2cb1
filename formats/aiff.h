// AIFF and AIFF-C: the form type and the COMM chunk's sample coding. Both
// forms share the COMM chunk's first 18 bytes (channels, frames, sample
// size, the 80-bit rate); AIFF-C follows them with a compression type and
// its name.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace formats {

enum class AiffCoding {
  BigEndian,     // AIFF, and AIFF-C "NONE" and "twos": big-endian two's complement
  LittleEndian,  // AIFF-C "sowt": the same, little-endian
  ALaw,          // AIFF-C "alaw": G.711 A-law, a byte a sample
  MuLaw,         // AIFF-C "ulaw": G.711 mu-law
  Other,         // float, ADPCM and every other compression: not decoded
};

constexpr uint32_t kAiffCommBytes = 18;      // the COMM chunk of AIFF
constexpr uint32_t kAiffcCommMinBytes = 22;  // of AIFF-C: the compression type too

// "FORM" then "AIFF" or "AIFC" in the first 12 bytes.
inline bool aiff_form(const uint8_t* h, uint64_t length, bool* aifc) {
  if (length < 12 || std::memcmp(h, "FORM", 4) != 0) return false;
  *aifc = std::memcmp(h + 8, "AIFC", 4) == 0;
  return *aifc || std::memcmp(h + 8, "AIFF", 4) == 0;
}

// Whether a COMM chunk of `size` bytes is whole for its form.
inline bool aiff_comm_size_ok(uint32_t size, bool aifc) {
  return aifc ? size >= kAiffcCommMinBytes : size == kAiffCommBytes;
}

// The coding of a COMM chunk body whose size aiff_comm_size_ok accepted.
inline AiffCoding aiff_coding(const uint8_t* comm, bool aifc) {
  if (!aifc) return AiffCoding::BigEndian;
  const uint8_t* type = comm + kAiffCommBytes;
  auto is = [type](const char* code) { return std::memcmp(type, code, 4) == 0; };
  if (is("NONE") || is("twos")) return AiffCoding::BigEndian;
  if (is("sowt")) return AiffCoding::LittleEndian;
  if (is("alaw") || is("ALAW")) return AiffCoding::ALaw;
  if (is("ulaw") || is("ULAW")) return AiffCoding::MuLaw;
  return AiffCoding::Other;
}

// The COMM chunk's rate (an 80-bit IEEE extended float at byte 8) as a
// double, for saying what a refused rate is: infinite or NaN as coded.
inline double aiff_rate_value(const uint8_t* comm) {
  const uint8_t* r = comm + 8;
  const int exponent = (r[0] & 0x7F) << 8 | r[1];
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; i++) mantissa = mantissa << 8 | r[2 + i];
  double value;
  if (exponent == 0x7FFF) value = (mantissa << 1) == 0 ? INFINITY : NAN;
  else value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return (r[0] & 0x80) ? -value : value;
}

// The compression type as text for messages ("fl32"), non-printing bytes as '?'.
inline void aiff_compression_name(const uint8_t* comm, char out[5]) {
  for (int i = 0; i < 4; i++) {
    const uint8_t c = comm[kAiffCommBytes + i];
    out[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[4] = 0;
}

}  // namespace formats
