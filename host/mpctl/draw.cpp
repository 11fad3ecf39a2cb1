/*
 * Fills the bounds with black, then draws the picture as large as its shape allows, centred above
 * an optional status strip. The strip's height follows the font selected in the DC, so that font
 * also decides how much room the picture gets.
 */
#include "host/mpctl/draw.h"

namespace kit::mpctl {

int status_height(HDC dc) {
  TEXTMETRICW tm{};
  if (!GetTextMetricsW(dc, &tm)) return 0;
  return tm.tmHeight + 4;
}

void paint(HDC dc, const RECT& bounds, const Picture& picture, const std::wstring& status, bool showStatus) {
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(dc, &bounds, black);
  DeleteObject(black);
  RECT video = bounds;
  RECT line = bounds;
  if (showStatus) {
    int h = status_height(dc);
    // In bounds shorter than the strip, the strip takes the full height and the picture is
    // skipped.
    if (h > bounds.bottom - bounds.top) h = bounds.bottom - bounds.top;
    video.bottom -= h;
    line.top = video.bottom;
  }
  const LONG aw = video.right - video.left, ah = video.bottom - video.top;
  const LONG w = picture.width, h = picture.height;
  if (aw > 0 && ah > 0 && w > 0 && h > 0 && picture.pixels.size() >= static_cast<size_t>(w) * static_cast<size_t>(h)) {
    // The largest size of the picture's shape that fits.
    LONG dw = aw, dh = static_cast<LONG>(static_cast<long long>(aw) * h / w);
    // For a 100x100 picture in a 400x300 area, full width would need 400 rows, so the result is
    // 300x300 with 50 columns of black on each side.
    if (dh > ah) {
      dh = ah;
      dw = static_cast<LONG>(static_cast<long long>(ah) * w / h);
    }
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = h;  // bottom-up
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    StretchDIBits(dc, video.left + (aw - dw) / 2, video.top + (ah - dh) / 2, dw, dh, 0, 0, w, h, picture.pixels.data(),
                  &bmi, DIB_RGB_COLORS, SRCCOPY);
  }
  if (showStatus && line.bottom > line.top) {
    HBRUSH grey = CreateSolidBrush(RGB(48, 48, 48));
    FillRect(dc, &line, grey);
    DeleteObject(grey);
    SetTextColor(dc, RGB(255, 255, 255));
    // Keeps the grey fill visible behind the letters.
    SetBkMode(dc, TRANSPARENT);
    RECT text = line;
    text.left += 4;
    DrawTextW(dc, status.c_str(), static_cast<int>(status.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
}

}  // namespace kit::mpctl
