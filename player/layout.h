// Window layout arithmetic of the normal-screen layout: the client size a
// requested size gets on the work area, and where the window must move so
// that it lies on the work area.
#pragma once

#include "platform/gui/winuser.h"

struct ClientFit {
  int width, height;
  bool forced;  // a minimum was imposed
};

// W = min(work width, w), H = min(work height, h); the minimum height is
// forced when the work area can hold it, and so is the minimum width.
ClientFit FitClient(const RECT& work, int w, int h, int minWidth, int minHeight);

// True when the window lies on the work area: its right edge not left of
// it, its left edge not right of it, its top plus one menu height not above
// it and its top not below it.
bool LiesOnWorkArea(const RECT& window, const RECT& work, int menuHeight);

// The window rectangle for a client of (W, H): W and H plus the non-client
// size, each at most the work area's, shifted onto the work area.
RECT PlaceOnWorkArea(const RECT& window, const RECT& work, int width, int height, int nonClientWidth,
                     int nonClientHeight);

// The work area: SPI_GETWORKAREA, or the screen less one menu height.
RECT WorkArea();

// ---- The skin's panel (210 x 40) and sliders
// Where the panel lies in a client area: x centred (truncated toward zero),
// top 38 above the client's bottom.
POINT SkinPanelOrigin(const RECT& client);
// The volume thumb's offset in a range for a percent: proportional for 1 to
// 99, the whole range for 100, 0 otherwise.
int VolumeThumbOffset(int percent, int range);
// The percent of a thumb position: 0 at or left of start, 100 at or right
// of end, proportional between.
int SliderPercent(int x, int start, int end);
