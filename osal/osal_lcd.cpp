// The LCD layer: screen DC and size, LCD memory from "MEM1:", and the overlay
// escapes that put the LCD memory on screen.
#include "osal_lcd.h"

#include <cstring>

#include "common/log.h"

namespace {

void escape(qvxlcd_t* lcd, int code, const void* in, int bytes) {
  ExtEscape(lcd->dc, code, bytes, static_cast<LPCSTR>(in), 0, nullptr);  // no result is checked
}

// Places the window in the overlay descriptor; the bits not named here keep
// what the previous escape left in them.
void set_window_fields(uint32_t* d, int width, int height, int x, int y) {
  uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  // x goes to bits 21..31 and y to bits 10..20, while the low 10 bits are kept. With those at 0, x
  // 16 and y 8 give 0x02002000.
  d[1] = (d[1] & 0x3FFu) | (static_cast<uint32_t>(x) & 0x7FFu) << 21 | (static_cast<uint32_t>(y) & 0x7FFu) << 10;
  // Height - 1 sits in bits 0..10 and width - 1 in bits 11..21, with bits 22, 26 and 27 set. Only
  // the top three bits survive from before; 320 x 240 gives 0x0C49F8EF when they are 0.
  d[2] = (d[2] & 0xE0000000u) | ((h - 1) & 0x7FFu) | ((w - 1) & 0x7FFu) << 11 | 1u << 22 | 3u << 26;
  d[3] = (d[3] & 0xFC000000u) | (w & 0x1FFFFu) << 9;
}

}  // namespace

int osal_qvxlcd_driver_open(qvxlcd_t* lcd) {
  std::memset(lcd, 0, sizeof *lcd);
  lcd->dc = GetDC(nullptr);
  lcd->width = GetSystemMetrics(SM_CXSCREEN);
  lcd->height = GetSystemMetrics(SM_CYSCREEN);
  lcd->overlayId = 1;
  // Two bytes a pixel: an 800 x 480 screen gives 768000 bytes, and the request below then asks for
  // 2310144.
  lcd->pictureBytes = lcd->width * lcd->height * 2;

  lcd->handle =
      CreateFileW(L"MEM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lcd->handle == INVALID_HANDLE_VALUE) {
    LOG_ASSERT(EQ, FileFailed, ">Cannot open LCD MEMPOOL: %d\r\n", static_cast<int>(GetLastError()));
    return 1;
  }

  // Three 16-bit screen pictures and 6144 bytes more.
  lcd->req.kind = MEM_KIND_LCD;
  lcd->req.flags = 0;
  lcd->req.size = static_cast<uint32_t>(lcd->pictureBytes) * 3 + 6144;
  if (!DeviceIoControl(lcd->handle, IOCTL_MEM_ALLOC, &lcd->req, sizeof lcd->req, nullptr, 0, nullptr, nullptr)) {
    LOG_ASSERT(EQ, FileFailed, ">Cannot get LCD memory: size:%d\r\n", static_cast<int>(lcd->req.size));
    CloseHandle(lcd->handle);
    // The invalid handle tells osal_qvxlcd_driver_close that there is neither memory to free nor a
    // handle to close.
    lcd->handle = INVALID_HANDLE_VALUE;
    return 1;
  }
  lcd->phys = lcd->req.phys;
  lcd->showPhys = lcd->req.phys;
  lcd->size = lcd->req.size;
  // The request itself stays in the record, because the close hands the same one back to free the
  // memory.
  lcd->virt = memRequestVirt(&lcd->req);
  return 0;
}

int osal_qvxlcd_set_output_window(qvxlcd_t* lcd, int width, int height, int x, int y) {
  // A window exactly as wide as the screen passes. Both size checks come before the first escape,
  // so a rejected window leaves the overlay and the recorded window size as they were.
  if (lcd->width < width) {
    LOG_ASSERT(GT, WidthTooLarge, ">video window width %d exceeeds screen width %d\n", width, lcd->width);
    return 1;
  }
  if (lcd->height < height) {
    LOG_ASSERT(GT, HeightTooLarge, ">video window height %d exceeeds screen height %d\n", height, lcd->height);
    return 1;
  }
  uint32_t* d = lcd->overlay;
  d[0] = lcd->overlayId;
  escape(lcd, LCD_ESC_OVERLAY_CREATE, d, 32);
  d[5] = 1;
  escape(lcd, LCD_ESC_OVERLAY_WINDOW, d, 32);
  // The fields are merged into whatever words 1..3 hold at this point, so this must follow the
  // escapes above. The descriptor goes out twice, with word 5 at 1 before the new fields are in
  // and at 0 once they are.
  set_window_fields(d, width, height, x, y);
  d[5] = 0;
  escape(lcd, LCD_ESC_OVERLAY_WINDOW, d, 32);
  uint32_t id = lcd->overlayId;
  escape(lcd, LCD_ESC_OVERLAY_ENABLE, &id, 4);
  uint32_t show[3] = {lcd->overlayId, 3, lcd->showPhys};
  escape(lcd, LCD_ESC_OVERLAY_SHOW, show, 12);
  lcd->windowWidth = width;
  lcd->windowHeight = height;
  return 0;
}

void osal_qvxlcd_driver_close(qvxlcd_t* lcd) {
  uint32_t id = lcd->overlayId;
  // The overlay is disabled and destroyed before its memory is freed, so that it does not go on
  // showing memory the pool may hand out again. Both escapes need the DC, so they also precede
  // ReleaseDC.
  escape(lcd, LCD_ESC_OVERLAY_DISABLE, &id, 4);
  lcd->overlay[0] = lcd->overlayId;
  escape(lcd, LCD_ESC_OVERLAY_DESTROY, lcd->overlay, 32);
  ReleaseDC(nullptr, lcd->dc);
  lcd->dc = nullptr;
  if (lcd->handle && lcd->handle != INVALID_HANDLE_VALUE) {
    if (lcd->phys &&
        !DeviceIoControl(lcd->handle, IOCTL_MEM_FREE, &lcd->req, sizeof lcd->req, nullptr, 0, nullptr, nullptr))
      osal_debug_print("Cannot free LCD memory\r\n");
    CloseHandle(lcd->handle);
  }
  lcd->handle = INVALID_HANDLE_VALUE;
  lcd->phys = lcd->showPhys = lcd->size = 0;
  lcd->virt = nullptr;
}
