/*
 * Pure rectangle and percent arithmetic in integers, apart from WorkArea, which asks the system
 * for the usable screen. The other functions take that rectangle or plain numbers as arguments and
 * keep no state.
 */
#include "player/layout.h"

#include <algorithm>

#include "platform/gui/wingdi.h"

ClientFit FitClient(const RECT& work, int w, int h, int minWidth, int minHeight) {
  int workW = work.right - work.left, workH = work.bottom - work.top;
  ClientFit f{std::min(workW, w), std::min(workH, h), false};
  // A minimum larger than the work area is not imposed, so the result never exceeds the work area.
  // With a height of 268, a request of 50 and a minimum of 100 give 100 and set forced.
  if (workH >= minHeight && f.height < minHeight) {
    f.height = minHeight;
    f.forced = true;
  }
  if (f.width < minWidth && workW >= minWidth) {
    f.width = minWidth;
    f.forced = true;
  }
  return f;
}

bool LiesOnWorkArea(const RECT& window, const RECT& work, int menuHeight) {
  return window.right >= work.left && window.left <= work.right && window.top + menuHeight >= work.top &&
         window.top <= work.bottom;
}

RECT PlaceOnWorkArea(const RECT& window, const RECT& work, int width, int height, int nonClientWidth,
                     int nonClientHeight) {
  int w = std::min<int>(width + nonClientWidth, work.right - work.left);
  int h = std::min<int>(height + nonClientHeight, work.bottom - work.top);
  int x = window.left, y = window.top;
  // The size is already capped, so after both shifts the two edges fit. On a work area from 0 to
  // 240, a window 206 wide at x 100 moves to 34.
  if (x + w > work.right) x = work.right - w;
  if (x < work.left) x = work.left;
  if (y + h > work.bottom) y = work.bottom - h;
  if (y < work.top) y = work.top;
  return RECT{x, y, x + w, y + h};
}

RECT WorkArea() {
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return work;
  HDC screen = GetDC(nullptr);
  work = RECT{0, 0, GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES) - GetSystemMetrics(SM_CYMENU)};
  ReleaseDC(nullptr, screen);
  return work;
}

POINT SkinPanelOrigin(const RECT& client) { return POINT{(client.right - client.left - 210) / 2, client.bottom - 38}; }

int VolumeThumbOffset(int percent, int range) {
  // Division truncates: 33 percent of 50 is 16.
  if (percent >= 1 && percent <= 99) return percent * range / 100;
  return percent == 100 ? range : 0;
}

int SliderPercent(int x, int start, int end) {
  if (x <= start) return 0;
  if (x >= end) return 100;
  // The two returns above leave only start < x < end, so the divisor is positive. From 10 to 110,
  // x 30 gives 20.
  return (x - start) * 100 / (end - start);
}
