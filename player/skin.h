// The skin's records: the 18 bitmap buttons and two slider thumbs of the
// 210 x 40 control strip under the picture, and the playback rates.
#pragma once

#include "player/kestova.h"

enum {
  SKIN_NEXT = 0,
  SKIN_PREVIOUS = 1,
  SKIN_MUTE = 2,
  SKIN_STOP = 3,
  SKIN_PLAY = 4,
  SKIN_PAUSE = 5,
  SKIN_VOLUME = 6,
  SKIN_TRACKER = 7,
  SKIN_FASTER = 8,
  SKIN_SLOWER = 9,
  SKIN_BUTTON_COUNT = 18  // records 10 to 17 stay empty
};
enum { BUTTON_NORMAL = 0, BUTTON_PRESSED = 1, BUTTON_DISABLED = 2 };
enum { THUMB_IDLE = 0, THUMB_DRAGGING = 1, THUMB_DISABLED = 2 };

#define SKIN_PANEL_WIDTH 210
#define SKIN_PANEL_HEIGHT 40
#define SKIN_PANEL_COLOR RGB(100, 124, 192)

struct SkinButton {
  LONG state;
  HBITMAP normal, pressed, disabled;
  int x, y;           // inside the panel
  int width, height;  // of the normal bitmap
  RECT rect;          // in client coordinates, set at every paint
};

struct SliderThumb {
  LONG state;
  HBITMAP normal, dragging, unused;
  int x, y;
  int width, height;
  RECT rect;
};

// Playback rates by rate index; index 7 is normal speed.
extern const int RateTable[14];
