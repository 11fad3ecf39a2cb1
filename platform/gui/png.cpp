// PNG dumps of the screen and of windows (libpng), 8-bit RGB.
#include <png.h>

#include <cstdio>

#include "core.h"

namespace kit::gui {

// Writes pictures as PNG files, converting one row at a time for libpng. The window overload takes
// a fresh picture, of the whole screen when the handle is null, and passes it to the image
// overload, which rejects empty sizes and mismatched pixel counts before it creates the file.
bool save_png(const image_t& img, const char* path) {
  if (!path || img.width <= 0 || img.height <= 0 ||
      img.pixels.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height))
    return false;
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(img.width) * 3);
  // Set only after the last write call, so a jump back from libpng finds it still false.
  bool ok = false;
  // libpng reports errors by longjmp; nothing with a destructor is made
  // between setjmp and the writes.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        uint32_t p = img.pixels[static_cast<size_t>(y) * img.width + x];
        // Pixels hold red in bits 16 to 23: 0x336699 gives 0x33, 0x66, 0x99, and the top byte is
        // dropped.
        row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(p >> 16);
        row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
        row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // Closing comes first so it happens on failure too; it flushes buffered data, so a full disk may
  // show only here.
  return std::fclose(f) == 0 && ok;
}

bool save_png(HWND window, const char* path) {
  if (window && !IsWindow(window)) return false;
  return save_png(window ? window_image(window) : screen_image(), path);
}

}  // namespace kit::gui
