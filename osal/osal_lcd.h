// The LCD layer: the screen, the LCD memory from "MEM1:" and the display
// driver's overlay, programmed through its escapes.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"
#include "platform/display/display.h"
#include "osal/osal_mem.h"

#define LCD_ESC_OVERLAY_ENABLE 0x229C44
#define LCD_ESC_OVERLAY_DISABLE 0x229C48
#define LCD_ESC_OVERLAY_CREATE 0x229C4C
#define LCD_ESC_OVERLAY_DESTROY 0x229C50
#define LCD_ESC_OVERLAY_SHOW 0x229C54
#define LCD_ESC_OVERLAY_WINDOW 0x229C74

// One per process.
struct qvxlcd_t {
  uint32_t phys;  // LCD memory
  uint32_t size;
  uint8_t* virt;
  int32_t width;  // screen, pixels
  int32_t height;
  int32_t pictureBytes;  // one 16-bit screen picture: width * height * 2
  int32_t windowWidth;   // current overlay window, 0 until set
  int32_t windowHeight;
  uint32_t showPhys;     // second copy of phys: the picture the overlay shows
  int32_t outputFormat;  // 0: the LCD output draws RGB565, else RGB888
  HDC dc;
  uint32_t overlayId;  // 1
  HANDLE handle;       // MEM1:
  memRequest_t req;
  uint32_t overlay[8];  // overlay descriptor, kept between escapes
};

// Screen DC and size, and the LCD memory (three screen pictures and 6144
// bytes). Returns 0 on success, non-zero after a reported failure.
int osal_qvxlcd_driver_open(qvxlcd_t* lcd);
// Checks the window against the screen and programs the overlay to show the
// LCD memory there. Returns 0, or non-zero (nothing sent) when it does not fit.
int osal_qvxlcd_set_output_window(qvxlcd_t* lcd, int width, int height, int x, int y);
// Removes the overlay and returns the LCD memory.
void osal_qvxlcd_driver_close(qvxlcd_t* lcd);
