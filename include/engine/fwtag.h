// The model tag at the start of every firmware code image placeholder: it
// names the image, so that the engine model knows which codec a job is for.
// The library writes it (vcodec/brisolt/firmware.h), the model reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Model tag: code word 0 is FW_TAG_MAGIC, words 1..7 hold the image's name
// (ASCII, NUL-padded, at most FW_TAG_NAME_MAX characters), e.g. "fwmpeg1".
#define FW_TAG_MAGIC 0x47545746u  // "FWTG"
#define FW_TAG_WORDS 8
#define FW_TAG_NAME_MAX 27

// Code image placeholder of `Words` words carrying the tag `name`.
template <size_t Words>
struct fw_code_t {
  uint32_t w[Words];
};

template <size_t Words, size_t N>
constexpr fw_code_t<Words> fw_placeholder_code(const char (&name)[N]) {
  static_assert(Words >= FW_TAG_WORDS, "code image too short for its tag");
  static_assert(N - 1 <= FW_TAG_NAME_MAX, "tag name too long");
  fw_code_t<Words> c{};
  c.w[0] = FW_TAG_MAGIC;
  for (size_t i = 0; i + 1 < N; i++) c.w[1 + i / 4] |= uint32_t(uint8_t(name[i])) << (8 * (i % 4));
  return c;
}

// Reads the tag name of a code image into `out` (FW_TAG_NAME_MAX + 1 bytes);
// returns false (and an empty name) when the image carries no tag.
inline bool fw_model_tag(const void* code, size_t codeBytes, char* out) {
  out[0] = 0;
  if (!code || codeBytes < FW_TAG_WORDS * 4) return false;
  uint32_t w[FW_TAG_WORDS];
  memcpy(w, code, sizeof w);
  if (w[0] != FW_TAG_MAGIC) return false;
  memcpy(out, &w[1], FW_TAG_NAME_MAX);
  out[FW_TAG_NAME_MAX] = 0;
  return true;
}
