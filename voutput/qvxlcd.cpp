// The "qvxlcd" output: pictures are drawn straight into the LCD overlay
// memory and shown through the display driver's overlay, centred on the
// screen and fitted to it.
#include <cstring>

#include "common/allocator.h"
#include "common/log.h"
#include "common/vsample.h"
#include "osal/osal_lcd.h"
#include "voutput/voutput.h"

namespace {

qvxlcd_t lcd;
allocator_t alloc;  // "QVXLCD"
bool scaledLogged;  // the fitting message is printed once per process
bool zeroScaleLogged;

void lcd_open(void) {
  osal_qvxlcd_driver_open(&lcd);
  allocatorInit(&alloc, "QVXLCD", lcd.phys, lcd.virt, lcd.size, 2048);
  voutputConfig.lcdSubmit = 0;
}

// Every buffer draws into the one overlay picture that the display shows; the
// processor gets no virtual address for it.
int lcd_getBuffer(void** virt, uint32_t* phys) {
  *virt = nullptr;
  *phys = lcd.showPhys;
  return 1;
}

uint32_t lcd_getFormat(void) { return lcd.outputFormat ? CS_RGB888 : CS_RGB565; }

void lcd_getSize(uint32_t* width, uint32_t* height) {
  *width = (uint32_t)lcd.width;
  *height = (uint32_t)lcd.height;
}

int initOutputVideoSample(VideoSample_t* pic, VideoSample_t* out) {
  uint64_t num = voutputConfig.numerator, den = voutputConfig.denominator;
  if (den == 0) {
    // A zero denominator would divide by zero: the picture keeps its size.
    if (!zeroScaleLogged) {
      LOG_WARN(EQ, ">voDenominator is 0: pictures are not scaled\n");
      zeroScaleLogged = true;
    }
    num = den = 1;
  }
  const uint64_t s = lcd.width > 0 ? (uint64_t)lcd.width : 0, t = lcd.height > 0 ? (uint64_t)lcd.height : 0;
  uint64_t w = pic->width * num / den, h = pic->height * num / den;
  if (w > s || h > t) {
    uint64_t fw, fh;
    if (w > s) {
      fw = s;
      fh = h <= t ? s * h / w : t;
    } else {
      fw = t * w / h;
      fh = t;
    }
    if (!scaledLogged) {
      scaledLogged = true;
      log_message(LOG_NOTIFY, LOG_VOUTPUT, 1, "Picture %d x %d scaled to %d x %d\n", (int)w, (int)h, (int)fw, (int)fh);
    }
    w = fw;
    h = fh;
  }
  if (w > s) {
    LOG_ASSERT(GT, WidthTooLarge, ">picture width %d too large %d\n", (int)w, (int)s);
    kit::process_exit(-6);
  }
  if (h > t) {
    LOG_ASSERT(GT, HeightTooLarge, ">picture height %d too large %d\n", (int)h, (int)t);
    kit::process_exit(-6);
  }
  out->colorSpace = lcd_getFormat();
  out->width = (uint32_t)w & ~15u;
  out->height = (uint32_t)h & ~15u;
  return 0;
}

int lcd_outputVideoSample(VideoSample_t* out) {
  const int w = (int)out->width, h = (int)out->height;
  // A picture too small to keep any 16 x 16 block has nothing to show.
  if (w <= 0 || h <= 0) return 0;
  if (w != lcd.windowWidth || h != lcd.windowHeight)
    osal_qvxlcd_set_output_window(&lcd, w, h, (lcd.width - w) / 2, (lcd.height - h) / 2);
  return 0;
}

void lcd_close(void) { osal_qvxlcd_driver_close(&lcd); }

}  // namespace

const voutput_t voutputQvxlcd = {
    .name = "qvxlcd",
    .description = "Display pictures on LCD",
    .type = 4,
    .open = lcd_open,
    .getBuffer = lcd_getBuffer,
    .getFormat = lcd_getFormat,
    .getSize = lcd_getSize,
    .initOutputVideoSample = initOutputVideoSample,
    .outputVideoSample = lcd_outputVideoSample,
    .close = lcd_close,
};
