// Windows bitmap writer: a top-down bitmap (negative height) whose rows are
// padded to 4 bytes. 2-byte pixels make a 16-bit RGB555 bitmap, 4-byte
// pixels a 32-bit one.
#include "common/bmp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/vsample.h"
#include "platform/wince/wince.h"

namespace {

// The file goes through the platform's own calls, as the OS layer's files
// do (that layer lies above this one): created or truncated, not shared.
constexpr int kPathMax = 255;  // characters of a path

HANDLE create_file(const char* path) {
  WCHAR wide[kPathMax + 1];
  // A path that does not fit fails rather than creating a shortened name.
  if (!path || MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kPathMax + 1) == 0) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING, nullptr);
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

void writeAll(HANDLE f, const void* data, uint32_t bytes) {
  DWORD written = 0;
  if (!WriteFile(f, data, bytes, &written, nullptr) || written != bytes) {
    printf("WRITE Last Error: %d (sz %d numRead %d)\r\n", (int)GetLastError(), (int)bytes, (int)written);
    fflush(stdout);
  }
}

}  // namespace

void bmp_create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t rowBytes, const void* pixels,
                const char* name) {
  HANDLE f = create_file(name);
  if (f == INVALID_HANDLE_VALUE) {
    LOG_ASSERT(NE, FileFailed, ">bmp open failed: %s\n", name);
    return;
  }
  // Header and rows go out in one write: a bitmap is one system call.
  const size_t imageBytes = (size_t)height * rowBytes;
  std::vector<uint8_t> file(54 + imageBytes, 0);
  uint8_t* header = file.data();
  header[0] = 'B';
  header[1] = 'M';
  put32(header + 2, (uint32_t)(54 + imageBytes));
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, width);
  put32(header + 22, (uint32_t)(-(int32_t)height));
  put16(header + 26, 1);
  put16(header + 28, 8 * bpp);
  put32(header + 34, (uint32_t)imageBytes);

  const uint32_t lineBytes = width * bpp;
  const uint32_t copy = lineBytes < rowBytes ? lineBytes : rowBytes;
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  if (src)
    for (uint32_t y = 0; y < height; y++) memcpy(header + 54 + (size_t)y * rowBytes, src + (size_t)y * lineBytes, copy);
  writeAll(f, file.data(), (uint32_t)file.size());
  CloseHandle(f);
  log_message(LOG_INFO, LOG_MISC, 1, "BMP %s (%d x %d)\n", name, (int)width, (int)height);
}

void vsample_to_bmp(VideoSample_t* pic, const char* name) {
  if (pic->colorSpace == CS_RGB565) {
    LOG_ASSERT(EQ, BadColorSpace, ">565 bitmap format not supported\n");
    return;
  }
  const int bpp = colorspaceBPP(pic->colorSpace);
  if (bpp <= 0) return;
  const uint32_t rowBytes = (pic->width * (uint32_t)bpp + 3) & ~3u;
  bmp_create(pic->width, pic->height, (uint32_t)bpp, rowBytes, pic->planes.pixels, name);
}
