#include "player/skin.h"

#include <algorithm>
#include <cwchar>
#include <vector>

const int RateTable[14] = {-600, -60, -30, -15, -4, -2, -1, 1, 2, 4, 15, 30, 60, 600};

namespace {

struct button_spec_t {
  int normal, pressed, disabled;  // bitmap ids, 0 for none
  int x, y;
  LONG state;
};
constexpr button_spec_t kButtons[10] = {
    {1401, 1402, 1403, 115, 18, BUTTON_DISABLED},  // Next
    {1405, 1406, 1407, 49, 18, BUTTON_DISABLED},   // Previous
    {1409, 1410, 1411, 27, 20, BUTTON_NORMAL},     // Mute (pressed look = muted)
    {1417, 1418, 1419, 28, 0, BUTTON_DISABLED},    // Stop
    {1426, 1427, 1428, 0, 0, BUTTON_DISABLED},     // Play
    {1423, 1424, 0, 0, 0, BUTTON_NORMAL},          // Pause (drawn instead of Play)
    {1421, 0, 1422, 134, 20, BUTTON_NORMAL},       // Volume bar
    {1413, 0, 1415, 44, 0, BUTTON_DISABLED},       // Position tracker bar
    {1432, 1433, 1434, 93, 18, BUTTON_DISABLED},   // Faster
    {1436, 1437, 1438, 71, 18, BUTTON_DISABLED},   // Slower
};
constexpr int kThumbNormal = 1430, kThumbDragging = 1431;

HBITMAP load(HINSTANCE instance, int id) { return id ? LoadBitmapW(instance, MAKEINTRESOURCEW(id)) : nullptr; }

void size_of(HBITMAP b, int* w, int* h) {
  BITMAP bm{};
  if (b && GetObjectW(b, sizeof bm, &bm)) {
    *w = bm.bmWidth;
    *h = bm.bmHeight;
  }
}

bool inside(const RECT& r, int x, int y) { return PtInRect(&r, POINT{x, y}) != FALSE; }

struct lock_t {
  CRITICAL_SECTION* cs;
  explicit lock_t(CRITICAL_SECTION* c) : cs(c) { EnterCriticalSection(cs); }
  ~lock_t() { LeaveCriticalSection(cs); }
};

}  // namespace

Skin::Skin() { InitializeCriticalSection(&lock_); }

Skin::~Skin() {
  for (auto& b : buttons_)
    for (HBITMAP h : {b.normal, b.pressed, b.disabled})
      if (h) DeleteObject(h);
  for (HBITMAP h : {volume_.normal, volume_.dragging, tracker_.normal, tracker_.dragging})
    if (h) DeleteObject(h);
  if (panel_) DeleteObject(panel_);
  DeleteCriticalSection(&lock_);
}

bool Skin::Load(HINSTANCE instance, HWND window) {
  window_ = window;
  bool ok = true;
  for (int i = 0; i < 10; i++) {
    const button_spec_t& s = kButtons[i];
    SkinButton& b = buttons_[i];
    b.normal = load(instance, s.normal);
    b.pressed = load(instance, s.pressed);
    b.disabled = load(instance, s.disabled);
    ok = ok && b.normal && (b.pressed || !s.pressed) && (b.disabled || !s.disabled);
    b.x = s.x;
    b.y = s.y;
    b.state = s.state;
    size_of(b.normal, &b.width, &b.height);
  }
  for (SliderThumb* t : {&volume_, &tracker_}) {
    t->normal = load(instance, kThumbNormal);
    t->dragging = load(instance, kThumbDragging);
    ok = ok && t->normal && t->dragging;
    t->state = THUMB_IDLE;
    size_of(t->normal, &t->width, &t->height);
  }
  const SkinButton& vol = buttons_[SKIN_VOLUME_BAR];
  const SkinButton& trk = buttons_[SKIN_TRACKER_BAR];
  volume_.x = vol.x;
  volume_.y = vol.y;
  tracker_.x = trk.x;
  tracker_.y = trk.y;
  volStart_ = vol.x;
  volEnd_ = vol.x + vol.width - volume_.width;
  trackStart_ = trk.x;
  trackEnd_ = trk.x + trk.width - tracker_.width;
  playShown_ = true;
  return ok;
}

POINT Skin::PanelOrigin(const RECT& client) {
  return POINT{(client.right - client.left - SKIN_WIDTH) / 2, client.bottom - SKIN_TOP_FROM_BOTTOM};
}

int Skin::VolumeOffset(int percent, int range) {
  if (percent >= 1 && percent <= 99) return percent * range / 100;
  return percent == 100 ? range : 0;
}

int Skin::PercentAt(int x, int start, int end) {
  if (x <= start) return 0;
  if (x >= end) return 100;
  return (x - start) * 100 / (end - start);
}

void Skin::Invalidate(const RECT& r) {
  if (window_) InvalidateRect(window_, &r, FALSE);
}

void Skin::SetButtonState(int index, LONG state) {
  lock_t l(&lock_);
  SkinButton& b = buttons_[index];
  if (b.state == state) return;
  b.state = state;
  Invalidate(b.rect);
}

void Skin::SetPlayShown(bool play) {
  lock_t l(&lock_);
  if (playShown_ == play) return;
  playShown_ = play;
  Invalidate(buttons_[SKIN_PLAY].rect);
}

void Skin::RewindTracker() {
  tracker_.x = trackStart_;
  Invalidate(buttons_[SKIN_TRACKER_BAR].rect);
}

void Skin::TrackPosition(double fraction) {
  if (tracker_.state == THUMB_DRAGGING) return;
  tracker_.x = trackStart_ + static_cast<int>((trackEnd_ - trackStart_) * fraction);
  Invalidate(buttons_[SKIN_TRACKER_BAR].rect);
}

void Skin::DrawButton(HDC panel, HDC mem, SkinButton& b) {
  lock_t l(&lock_);
  HBITMAP image = b.normal;
  if (b.state == BUTTON_PRESSED && &b != &buttons_[SKIN_VOLUME_BAR] && &b != &buttons_[SKIN_TRACKER_BAR])
    image = b.pressed;
  else if (b.state == BUTTON_DISABLED)
    image = b.disabled;
  SetRect(&b.rect, origin_.x + b.x, origin_.y + b.y, origin_.x + b.x + b.width, origin_.y + b.y + b.height);
  if (!image) return;
  HGDIOBJ old = SelectObject(mem, image);
  BitBlt(panel, b.x, b.y, b.width, b.height, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
}

void Skin::DrawThumb(HDC panel, HDC, SliderThumb& t, int x) {
  HBITMAP image = t.state == THUMB_DRAGGING ? t.dragging : t.normal;
  SetRect(&t.rect, origin_.x + x, origin_.y + t.y, origin_.x + x + t.width, origin_.y + t.y + t.height);
  if (image) TransparentImage(panel, x, t.y, t.width, t.height, image, 0, 0, t.width, t.height, SKIN_TRANSPARENT);
}

void Skin::Paint(HDC dc, const RECT& client, int volumePercent, bool seekable, int rateIndex) {
  origin_ = PanelOrigin(client);
  if (!panel_) panel_ = CreateCompatibleBitmap(dc, SKIN_WIDTH, SKIN_HEIGHT);
  HDC panel = CreateCompatibleDC(dc);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ oldPanel = SelectObject(panel, panel_);
  HBRUSH brush = CreateSolidBrush(SKIN_COLOUR);
  RECT all{0, 0, SKIN_WIDTH, SKIN_HEIGHT};
  FillRect(panel, &all, brush);

  for (int i = 0; i < SKIN_BUTTONS; i++) {
    if ((i == SKIN_PAUSE && playShown_) || (i == SKIN_PLAY && !playShown_)) continue;
    DrawButton(panel, mem, buttons_[i]);
  }

  int rate = RateTable[std::clamp(rateIndex, 0, static_cast<int>(RATE_INDEX_MAX))];
  if (rate != 1) {
    wchar_t text[16];
    int n = swprintf(text, 16, L"x%d", rate);
    SIZE extent{};
    GetTextExtentPoint32W(panel, text, n, &extent);
    RECT r{trackEnd_ + 10, 0, trackEnd_ + 10 + extent.cx, extent.cy};
    SetTextColor(panel, RGB(0, 0, 0));
    SetBkColor(panel, SKIN_COLOUR);
    ExtTextOutW(panel, r.left, r.top, ETO_OPAQUE, &r, text, static_cast<UINT>(n), nullptr);
  }

  if (seekable) DrawThumb(panel, mem, tracker_, tracker_.x);
  if (buttons_[SKIN_VOLUME_BAR].state != BUTTON_DISABLED) {
    if (volume_.state != THUMB_DRAGGING) volume_.x = volStart_ + VolumeOffset(volumePercent, volEnd_ - volStart_);
    DrawThumb(panel, mem, volume_, volume_.x);
  }

  RECT strip{client.left, client.bottom - SKIN_HEIGHT, client.right, client.bottom};
  FillRect(dc, &strip, brush);
  BitBlt(dc, origin_.x, origin_.y, SKIN_WIDTH, SKIN_HEIGHT, panel, 0, 0, SRCCOPY);

  DeleteObject(brush);
  SelectObject(panel, oldPanel);
  DeleteDC(mem);
  DeleteDC(panel);
}

int Skin::ThumbX(const SliderThumb& t, int px) const { return px - t.width / 2 - origin_.x; }

bool Skin::Press(int x, int y, bool seekable) {
  bool changed = false;
  {
    lock_t l(&lock_);
    for (int i = 0; i < SKIN_BUTTONS; i++) {
      SkinButton& b = buttons_[i];
      bool in = inside(b.rect, x, y);
      if (i == SKIN_VOLUME_BAR && b.state == BUTTON_NORMAL && in) {
        if (volume_.state != THUMB_DISABLED) volume_.state = THUMB_DRAGGING, changed = true;
      } else if (i == SKIN_TRACKER_BAR && b.state == BUTTON_NORMAL && in) {
        if (tracker_.state != THUMB_DISABLED) tracker_.state = THUMB_DRAGGING, changed = true;
      } else if (in && b.state == BUTTON_NORMAL) {
        b.state = BUTTON_PRESSED;
        changed = true;
      } else if (!in && b.state == BUTTON_PRESSED && i != SKIN_MUTE) {
        b.state = BUTTON_NORMAL;
        changed = true;
      }
    }
  }
  struct thumb_t {
    SliderThumb& t;
    int start, end;
    bool allowed;
  };
  for (thumb_t th : {thumb_t{volume_, volStart_, volEnd_, true}, thumb_t{tracker_, trackStart_, trackEnd_, seekable}}) {
    if (th.t.state == THUMB_DRAGGING) {
      th.t.x = std::clamp(ThumbX(th.t, x), th.start, th.end);
      changed = true;
    } else if (th.t.state == THUMB_IDLE && th.allowed && inside(th.t.rect, x, y)) {
      th.t.state = THUMB_DRAGGING;
      changed = true;
    }
  }
  return changed;
}

bool Skin::Move(int x, int y, SkinHost& host) {
  bool changed = false;
  {
    lock_t l(&lock_);
    for (int i = 0; i < SKIN_BUTTONS; i++) {
      SkinButton& b = buttons_[i];
      if (b.state == BUTTON_PRESSED && i != SKIN_MUTE && !inside(b.rect, x, y)) {
        b.state = BUTTON_NORMAL;
        changed = true;
      }
    }
  }
  if (volume_.state == THUMB_DRAGGING) {
    int nx = ThumbX(volume_, x);
    // Past either end the volume keeps its last in-range value.
    if (nx >= volStart_ && nx <= volEnd_) {
      volume_.x = nx;
      host.SetVolumePercent(PercentAt(nx, volStart_, volEnd_));
      changed = true;
    }
  }
  if (tracker_.state == THUMB_DRAGGING) {
    tracker_.x = std::clamp(ThumbX(tracker_, x), trackStart_, trackEnd_);
    changed = true;
  }
  return changed;
}

bool Skin::Release(int x, int y, SkinHost& host) {
  bool changed = false;
  std::vector<int> acts;
  {
    lock_t l(&lock_);
    for (int i = 0; i < SKIN_BUTTONS; i++) {
      SkinButton& b = buttons_[i];
      bool in = inside(b.rect, x, y);
      if (i == SKIN_MUTE) {
        // A release inside Mute toggles even when the press began elsewhere.
        if (in && b.state != BUTTON_DISABLED) {
          b.state = BUTTON_NORMAL;
          acts.push_back(i);
          changed = true;
        }
      } else if (b.state == BUTTON_PRESSED) {
        b.state = BUTTON_NORMAL;
        if (in) acts.push_back(i);
        changed = true;
      }
    }
  }
  // Actions run outside the lock: they change button states themselves.
  for (int i : acts) host.OnSkinButton(i);
  if (volume_.state == THUMB_DRAGGING) {
    volume_.state = THUMB_IDLE;
    volume_.x = std::clamp(ThumbX(volume_, x), volStart_, volEnd_);
    host.SetVolumePercent(PercentAt(ThumbX(volume_, x), volStart_, volEnd_));
    changed = true;
  }
  if (tracker_.state == THUMB_DRAGGING) {
    tracker_.state = THUMB_IDLE;
    tracker_.x = std::clamp(ThumbX(tracker_, x), trackStart_, trackEnd_);
    host.SeekToFraction(static_cast<double>(tracker_.x - trackStart_) / static_cast<double>(trackEnd_ - trackStart_));
    changed = true;
  }
  return changed;
}

bool Skin::CancelDrag(SkinHost& host) {
  bool changed = false;
  if (volume_.state == THUMB_DRAGGING) {
    volume_.state = THUMB_IDLE;
    host.UnmuteIfMuted();
    changed = true;
  }
  if (tracker_.state == THUMB_DRAGGING) {
    tracker_.state = THUMB_IDLE;
    changed = true;
  }
  return changed;
}
