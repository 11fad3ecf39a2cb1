// What the control paints into its container's device context: the last
// picture scaled into the rectangle with its shape kept (black around it)
// and, when shown, a status line along the bottom.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/wingdi.h"

namespace kit::mpctl {

struct Picture {
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows bottom-up
  LONG width = 0, height = 0;
};

// The status line's height for the DC's font (0 without one).
int status_height(HDC dc);
void paint(HDC dc, const RECT& bounds, const Picture& picture, const std::wstring& status, bool showStatus);

}  // namespace kit::mpctl
