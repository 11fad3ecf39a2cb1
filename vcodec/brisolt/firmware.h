// Engine firmware images. The images themselves are opaque and not part of
// this kit: each codec holds a placeholder of the real lengths whose code
// image starts with a model tag that names the image, so that the engine
// model knows which codec a job belongs to; the rest is zero. The data image
// is zero and is patched per job by the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fwtag.h"

struct firmware_image_t {
  const char* path;      // build path naming the image
  const uint32_t* code;  // code image, codeBytes long
  uint32_t codeBytes;
  const uint32_t* data;  // data image, dataBytes long
  uint32_t dataBytes;
};

// Largest images the engine buffers take: a code buffer, a data buffer.
#define FW_CODE_BYTES_MAX 12800
#define FW_DATA_BYTES_MAX 12288

// Defines `firmware_image_t ident` with a tagged code placeholder of
// codeWords words and a zero data image of dataWords words.
#define FIRMWARE_PLACEHOLDER(ident, tag, buildPath, codeWords, dataWords)                   \
  static_assert((codeWords)*4 <= FW_CODE_BYTES_MAX && (dataWords)*4 <= FW_DATA_BYTES_MAX,   \
                "the image fits the engine's buffers");                                     \
  static constexpr fw_code_t<codeWords> ident##_code = fw_placeholder_code<codeWords>(tag); \
  static const uint32_t ident##_data[dataWords] = {};                                       \
  extern const firmware_image_t ident;                                                      \
  const firmware_image_t ident = {buildPath, ident##_code.w, (codeWords)*4u, ident##_data, (dataWords)*4u}

// The engine's firmware images, one per codec or picture mode. Each code
// image carries the image's own name as its model tag ("fwmpeg1",
// "vc1__PROGRESSIVE", ...); the engine model finds a run's macroblock count
// through the rule that the codec registers for that tag.
extern const firmware_image_t fwmpeg1;
extern const firmware_image_t fwmpeg2;
extern const firmware_image_t fwmpeg4;
extern const firmware_image_t fwh263;
extern const firmware_image_t fwmsmpeg4v1;
extern const firmware_image_t fwmsmpeg4v2;
extern const firmware_image_t fwmsmpeg4v3;
extern const firmware_image_t fwwmv7;
extern const firmware_image_t fwcabac;
extern const firmware_image_t fwcavlc;
extern const firmware_image_t vc1__PROGRESSIVE;
extern const firmware_image_t vc1__INTERLACE_FRAME;
extern const firmware_image_t vc1__INTERLACE_FIELD;
extern const firmware_image_t vc1__SKIP;
