// The skin: the 210 x 40 control strip under the picture with its bitmap
// buttons, the volume and position sliders and the playback rate text. The
// player window owns one `Skin`; its paint, press, move and release handlers
// pass through here, and what a button or slider does goes back to the
// window through `SkinHost`.
#pragma once

#include "platform/gui/wingdi.h"
#include "platform/gui/winuser.h"

enum { SKIN_WIDTH = 210, SKIN_HEIGHT = 40, SKIN_TOP_FROM_BOTTOM = 38 };
constexpr COLORREF SKIN_COLOUR = RGB(100, 124, 192);
constexpr COLORREF SKIN_TRANSPARENT = RGB(255, 0, 255);

// Button indices; records 10 to 17 stay empty.
enum {
  SKIN_NEXT,
  SKIN_PREVIOUS,
  SKIN_MUTE,
  SKIN_STOP,
  SKIN_PLAY,
  SKIN_PAUSE,
  SKIN_VOLUME_BAR,
  SKIN_TRACKER_BAR,
  SKIN_FASTER,
  SKIN_SLOWER,
  SKIN_BUTTONS = 18
};
enum { BUTTON_NORMAL, BUTTON_PRESSED, BUTTON_DISABLED };
enum { THUMB_IDLE, THUMB_DRAGGING, THUMB_DISABLED };

// Playback rates by rate index; index 7 is normal speed.
extern const int RateTable[14];
enum { RATE_INDEX_NORMAL = 7, RATE_INDEX_MAX = 13 };

struct SkinButton {
  LONG state;
  HBITMAP normal, pressed, disabled;
  int x, y;  // inside the panel
  int width, height;
  RECT rect;  // client coordinates, recomputed at every paint
};

struct SliderThumb {
  LONG state;
  HBITMAP normal, dragging, unused;
  int x, y;
  int width, height;
  RECT rect;
};

// What the skin asks of the player window.
class SkinHost {
 public:
  // The control's volume := PercentToVolume(percent); unmutes (and updates
  // the menus) when the control is muted.
  virtual void SetVolumePercent(int percent) = 0;
  virtual void UnmuteIfMuted() = 0;
  // The control's position := fraction x duration.
  virtual void SeekToFraction(double fraction) = 0;
  // A button released over itself (Part of the player's command set).
  virtual void OnSkinButton(int index) = 0;

 protected:
  ~SkinHost() = default;
};

class Skin {
 public:
  Skin();
  ~Skin();
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;

  // Loads the bitmaps from the module's resources and sets the thumbs, the
  // ranges and the initial states. False when a bitmap is missing.
  bool Load(HINSTANCE instance, HWND window);

  // Paint steps 4 to 9: the panel into the strip at the client's bottom.
  void Paint(HDC dc, const RECT& client, int volumePercent, bool seekable, int rateIndex);

  // Mouse handling; each answers whether anything changed (the caller then
  // invalidates the client area).
  bool Press(int x, int y, bool seekable);
  bool Move(int x, int y, SkinHost& host);
  bool Release(int x, int y, SkinHost& host);
  bool CancelDrag(SkinHost& host);

  // Button states under the lock; a change invalidates the button.
  void SetButtonState(int index, LONG state);
  LONG ButtonState(int index) const { return buttons_[index].state; }
  void SetPlayShown(bool play);  // true draws Play, false Pause
  bool PlayShown() const { return playShown_; }
  // The tracker thumb back to the start of its range; its rectangle invalidated.
  void RewindTracker();
  // The tracker thumb at a fraction of its range, unless it is dragged.
  void TrackPosition(double fraction);

  const SkinButton& Button(int index) const { return buttons_[index]; }
  const SliderThumb& VolumeThumb() const { return volume_; }
  const SliderThumb& TrackerThumb() const { return tracker_; }
  POINT Origin() const { return origin_; }
  int VolumeStart() const { return volStart_; }
  int VolumeEnd() const { return volEnd_; }
  int TrackerStart() const { return trackStart_; }
  int TrackerEnd() const { return trackEnd_; }

  // Where the panel lies in a client area: x centred, top 38 above the bottom.
  static POINT PanelOrigin(const RECT& client);
  // The volume thumb's offset in its range for a percent.
  static int VolumeOffset(int percent, int range);
  // Percent of a thumb x in [start, end]: 0 at or left of start, 100 at or
  // right of end, proportional between.
  static int PercentAt(int x, int start, int end);

 private:
  void Invalidate(const RECT& r);
  int ThumbX(const SliderThumb& t, int px) const;
  void DrawButton(HDC panel, HDC mem, SkinButton& b);
  void DrawThumb(HDC panel, HDC mem, SliderThumb& t, int x);

  SkinButton buttons_[SKIN_BUTTONS] = {};
  SliderThumb volume_ = {}, tracker_ = {};
  int volStart_ = 0, volEnd_ = 0, trackStart_ = 0, trackEnd_ = 0;
  HBITMAP panel_ = nullptr;
  POINT origin_ = {0, 0};
  bool playShown_ = true;
  HWND window_ = nullptr;
  mutable CRITICAL_SECTION lock_;
};
