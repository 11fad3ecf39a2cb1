// Windows bitmap writer for output pictures and thumbnails.
#pragma once

#include <cstdint>

struct VideoSample_t;

// Writes a top-down bitmap of width x height pixels of `bpp` bytes each,
// rows `rowBytes` bytes apart in the file (a multiple of 4) and width x bpp
// bytes apart in `pixels`.
void bmp_create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t rowBytes, const void* pixels, const char* name);

// Writes an output picture (RGB555 or RGB888) as a bitmap file.
void vsample_to_bmp(VideoSample_t* pic, const char* name);
