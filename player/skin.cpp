// The skin, the layouts, the command bar and the menu states of the player
// window: the control strip's drawing and mouse handling, the normal and
// small-screen layouts, menu 103 with the "Web" button, UpdateMenus and the
// owner-drawn Favorites items.
#include <algorithm>
#include <cwchar>

#include "player/favorites.h"
#include "player/layout.h"
#include "player/playerwindow.h"
#include "player/playlistmanager.h"
#include "player/resources.h"

// Draws the control strip, turns mouse input on it into player actions, and lays out the window
// around it. InitSkin fills m_buttons and the two thumbs; OnPaint draws them and stores their
// client rectangles, which the mouse methods then test, so hits depend on an earlier paint. A
// press only changes states, a move drags thumbs, and a release carries out the action.
// UpdateMenus derives button states and menu items from the control and the play state.
// m_rateIndex selects an entry of this table; index 7 is normal speed.
const int RateTable[14] = {-600, -60, -30, -15, -4, -2, -1, 1, 2, 4, 15, 30, 60, 600};

namespace {

// Positions are relative to the panel's top left corner. OnPaint adds the panel's origin to get
// client coordinates.
struct button_spec_t {
  int normal, pressed, disabled;  // bitmap ids, 0 for none
  int x, y;
  LONG state;
};
// The order must follow the SKIN_ indexes, because InitSkin copies entry i to m_buttons[i]. Play
// and Pause share one position, and m_bShowPlay decides which of them is drawn.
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
constexpr int kStrip = SKIN_PANEL_HEIGHT;  // the strip under the picture

HBITMAP load(HINSTANCE instance, int id) { return id ? LoadBitmapW(instance, MAKEINTRESOURCEW(id)) : nullptr; }

// Leaves both sizes as they were when the bitmap is missing, so the caller's fields need a
// sensible value beforehand.
void size_of(HBITMAP b, int* w, int* h) {
  BITMAP bm{};
  if (b && GetObjectW(b, sizeof bm, &bm)) {
    *w = bm.bmWidth;
    *h = bm.bmHeight;
  }
}

// PtInRect leaves out the right and bottom edges, so a point on the border of two touching
// rectangles hits one of them.
bool inside(const RECT& r, int x, int y) { return PtInRect(&r, POINT{x, y}) != FALSE; }

// Holds the skin's critical section for a scope, so an early continue or return also leaves it.
struct skin_lock_t {
  CRITICAL_SECTION* cs;
  explicit skin_lock_t(CRITICAL_SECTION* c) : cs(c) { EnterCriticalSection(cs); }
  ~skin_lock_t() { LeaveCriticalSection(cs); }
};

}  // namespace

// ---- Set-up and teardown

bool CPlayerWindow::InitSkin() {
  bool ok = true;
  for (int i = 0; i < 10; i++) {
    const button_spec_t& s = kButtons[i];
    SkinButton& b = m_buttons[i];
    b.normal = load(m_hInstance, s.normal);
    b.pressed = load(m_hInstance, s.pressed);
    b.disabled = load(m_hInstance, s.disabled);
    // An image counts as missing only when the table names an id for it; Pause, for one, has no
    // disabled look. Loading goes on after a failure, so ok reports on the whole set.
    ok = ok && b.normal && (b.pressed || !s.pressed) && (b.disabled || !s.disabled);
    b.x = s.x;
    b.y = s.y;
    b.state = s.state;
    size_of(b.normal, &b.width, &b.height);
  }
  for (SliderThumb* t : {&m_volumeThumb, &m_trackerThumb}) {
    t->normal = load(m_hInstance, kThumbNormal);
    t->dragging = load(m_hInstance, kThumbDragging);
    ok = ok && t->normal && t->dragging;
    t->state = THUMB_IDLE;
    size_of(t->normal, &t->width, &t->height);
  }
  const SkinButton& vol = m_buttons[SKIN_VOLUME];
  const SkinButton& trk = m_buttons[SKIN_TRACKER];
  m_volumeThumb.x = vol.x;
  m_volumeThumb.y = vol.y;
  m_trackerThumb.x = trk.x;
  m_trackerThumb.y = trk.y;
  // The ends are positions of the thumb's left edge, hence the thumb's width is taken off. A bar
  // at 134, 50 wide, with a thumb of 10 would give a range of 134 to 174.
  m_volumeStart = vol.x;
  m_volumeEnd = vol.x + vol.width - m_volumeThumb.width;
  m_trackerStart = trk.x;
  m_trackerEnd = trk.x + trk.width - m_trackerThumb.width;
  m_bShowPlay = 1;
  return ok;
}

bool CPlayerWindow::CreateCommandBar() {
  m_hwndCommandBar = CommandBar_Create(m_hInstance, m_hwnd, 1);
  if (!m_hwndCommandBar) return false;
  CommandBar_InsertMenubar(m_hwndCommandBar, m_hInstance, IDR_MAIN_MENU, 0);
  HKEY key = nullptr;
  // The Web button needs both a home page and a registered handler for http. The key is opened
  // merely to see that it exists and is closed at once.
  if (g_pszHomePage && RegOpenKeyExW(HKEY_CLASSES_ROOT, L"http\\Shell\\Open\\Command", 0, 0, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    int image = CommandBar_AddBitmap(m_hwndCommandBar, m_hInstance, 56, 1, 16, 16);
    // Zeroed first, as the separator sets nothing but its style and the button leaves several
    // fields at 0.
    TBBUTTON buttons[2] = {};
    buttons[0].fsStyle = TBSTYLE_SEP;
    buttons[1].iBitmap = image;
    buttons[1].idCommand = IDM_WEB;
    buttons[1].fsState = TBSTATE_ENABLED;
    buttons[1].fsStyle = TBSTYLE_AUTOSIZE;
    buttons[1].iString = reinterpret_cast<INT_PTR>(L"Web");
    CommandBar_AddButtons(m_hwndCommandBar, 2, buttons);
  }
  if (g_bSmallScreen) CommandBar_AddAdornments(m_hwndCommandBar, 0, 0);
  return true;
}

void CPlayerWindow::DestroySkin() {
  for (SkinButton& b : m_buttons) {
    for (HBITMAP h : {b.normal, b.pressed, b.disabled})
      if (h) DeleteObject(h);
    // Cleared handles let a second call find nothing left to delete.
    b.normal = b.pressed = b.disabled = nullptr;
  }
  for (SliderThumb* t : {&m_volumeThumb, &m_trackerThumb}) {
    for (HBITMAP h : {t->normal, t->dragging})
      if (h) DeleteObject(h);
    t->normal = t->dragging = nullptr;
  }
  if (m_hPanel) DeleteObject(m_hPanel);
  m_hPanel = nullptr;
  FreeFavoriteRecords();
}

// ---- Painting

void CPlayerWindow::OnPaint(HDC dc, const RECT* paint) {
  RECT client{};
  GetClientRect(m_hwnd, &client);
  // Without the control there is no volume to read and no strip to draw, so the whole client area
  // is painted black.
  if (!m_pMP) {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return;
  }
  LONG level = 0;
  m_pMP->get_Volume(&level);
  int percent = VolumeToPercent(level);
  // A null paint rectangle means the whole client area. The strip's height is taken off at the
  // bottom so that the control does not draw over the strip.
  RECT area = paint ? *paint : client;
  if (area.bottom >= client.bottom) area.bottom -= kStrip;
  DrawControl(dc, &area);

  POINT origin = SkinPanelOrigin(client);
  m_panelX = origin.x;
  m_panelY = origin.y;
  // The off-screen panel is made at the first paint, reused by later ones and deleted in
  // DestroySkin.
  if (!m_hPanel) m_hPanel = CreateCompatibleBitmap(dc, SKIN_PANEL_WIDTH, SKIN_PANEL_HEIGHT);
  HDC panel = CreateCompatibleDC(dc);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ oldPanel = SelectObject(panel, m_hPanel);
  HBRUSH brush = CreateSolidBrush(SKIN_PANEL_COLOR);
  RECT all{0, 0, SKIN_PANEL_WIDTH, SKIN_PANEL_HEIGHT};
  FillRect(panel, &all, brush);

  for (int i = 0; i < SKIN_BUTTON_COUNT; i++) {
    if ((i == SKIN_PAUSE && m_bShowPlay) || (i == SKIN_PLAY && !m_bShowPlay)) continue;
    skin_lock_t lock(&m_skinLock);
    SkinButton& b = m_buttons[i];
    HBITMAP image = b.normal;
    // The two bars have no pressed image, so in that state they keep the normal one; their thumbs
    // show the dragging instead.
    if (b.state == BUTTON_PRESSED && i != SKIN_VOLUME && i != SKIN_TRACKER) image = b.pressed;
    else if (b.state == BUTTON_DISABLED) image = b.disabled;
    // The hit rectangle is in client coordinates while the BitBlt below uses panel coordinates. It
    // is set before the image test, so a button without an image for its state still gets one.
    SetRect(&b.rect, m_panelX + b.x, m_panelY + b.y, m_panelX + b.x + b.width, m_panelY + b.y + b.height);
    if (!image) continue;
    HGDIOBJ old = SelectObject(mem, image);
    BitBlt(panel, b.x, b.y, b.width, b.height, mem, 0, 0, SRCCOPY);
    // The button's bitmap is taken out again because a bitmap can be selected into one DC at a
    // time and cannot be deleted while selected.
    SelectObject(mem, old);
  }

  int rate = RateTable[std::clamp(m_rateIndex, 0, 13)];
  // Normal speed shows no text. Index 9 gives "x4" and index 5 gives "x-2", drawn 10 pixels right
  // of the tracker thumb's last position.
  if (rate != 1) {
    wchar_t text[16];
    int n = swprintf(text, 16, L"x%d", rate);
    SIZE extent{};
    GetTextExtentPoint32W(panel, text, n, &extent);
    RECT r{m_trackerEnd + 10, 0, m_trackerEnd + 10 + extent.cx, extent.cy};
    SetTextColor(panel, RGB(0, 0, 0));
    SetBkColor(panel, SKIN_PANEL_COLOR);
    ExtTextOutW(panel, r.left, r.top, ETO_OPAQUE, &r, text, static_cast<UINT>(n), nullptr);
  }

  // Magenta pixels of the thumb bitmap are left out, so the bar shows through. The rectangle is
  // stored in client coordinates for the mouse methods, as for the buttons.
  auto draw_thumb = [&](SliderThumb& t) {
    HBITMAP image = t.state == THUMB_DRAGGING ? t.dragging : t.normal;
    SetRect(&t.rect, m_panelX + t.x, m_panelY + t.y, m_panelX + t.x + t.width, m_panelY + t.y + t.height);
    if (image) TransparentImage(panel, t.x, t.y, t.width, t.height, image, 0, 0, t.width, t.height, RGB(255, 0, 255));
  };
  if (m_bSeekable) draw_thumb(m_trackerThumb);
  if (m_buttons[SKIN_VOLUME].state != BUTTON_DISABLED) {
    // The thumb follows the control's volume except during a drag, when the mouse owns its
    // position and a repaint would pull it back.
    if (m_volumeThumb.state != THUMB_DRAGGING)
      m_volumeThumb.x = m_volumeStart + VolumeThumbOffset(percent, m_volumeEnd - m_volumeStart);
    draw_thumb(m_volumeThumb);
  }

  RECT strip{client.left, client.bottom - kStrip, client.right, client.bottom};
  // The strip is filled to both sides of the panel, then the finished panel is copied in one step,
  // so half-drawn buttons do not reach the screen.
  FillRect(dc, &strip, brush);
  BitBlt(dc, m_panelX, m_panelY, SKIN_PANEL_WIDTH, SKIN_PANEL_HEIGHT, panel, 0, 0, SRCCOPY);

  DeleteObject(brush);
  // The panel bitmap is deselected before its DC goes, because m_hPanel is kept for the next
  // paint.
  SelectObject(panel, oldPanel);
  DeleteDC(mem);
  DeleteDC(panel);
}

// ---- Mouse

namespace {
// Turns a client x into the thumb's left edge in panel coordinates with the thumb centred under
// the mouse: x 200, a width of 10 and a panel at 20 give 200 - 5 - 20 = 175. The result is not
// limited to the bar.
int thumb_x(const SliderThumb& t, int px, int panelX) { return px - t.width / 2 - panelX; }
}  // namespace

void CPlayerWindow::OnLButtonDown(int x, int y) {
  bool changed = false;
  {
    skin_lock_t lock(&m_skinLock);
    for (int i = 0; i < SKIN_BUTTON_COUNT; i++) {
      SkinButton& b = m_buttons[i];
      bool in = inside(b.rect, x, y);
      // A press on a bar starts a drag of its thumb without changing the bar's own state; the
      // slider loop below then moves the thumb under the mouse.
      if (i == SKIN_VOLUME && b.state == BUTTON_NORMAL && in) {
        if (m_volumeThumb.state != THUMB_DISABLED) m_volumeThumb.state = THUMB_DRAGGING, changed = true;
      } else if (i == SKIN_TRACKER && b.state == BUTTON_NORMAL && in) {
        if (m_trackerThumb.state != THUMB_DISABLED) m_trackerThumb.state = THUMB_DRAGGING, changed = true;
      } else if (in && b.state == BUTTON_NORMAL) {
        b.state = BUTTON_PRESSED;
        changed = true;
      } else if (!in && b.state == BUTTON_PRESSED && i != SKIN_MUTE) {
        b.state = BUTTON_NORMAL;
        changed = true;
      }
    }
  }
  struct slider_t {
    SliderThumb& t;
    int start, end;
    bool allowed;
  };
  // Placing the thumb here changes only the picture: volume and position are set by OnMouseMove
  // and OnLButtonUp. The tracker's own thumb starts a drag only for a seekable clip.
  for (slider_t s : {slider_t{m_volumeThumb, m_volumeStart, m_volumeEnd, true},
                     slider_t{m_trackerThumb, m_trackerStart, m_trackerEnd, m_bSeekable != 0}}) {
    if (s.t.state == THUMB_DRAGGING) {
      s.t.x = std::clamp(thumb_x(s.t, x, m_panelX), s.start, s.end);
      changed = true;
    } else if (s.t.state == THUMB_IDLE && s.allowed && inside(s.t.rect, x, y)) {
      s.t.state = THUMB_DRAGGING;
      changed = true;
    }
  }
  if (changed) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

// The control's volume from a slider percent; a muted control is unmuted.
static void set_volume_percent(CPlayerWindow* w, int percent) {
  if (!w->m_pMP) return;
  w->m_pMP->put_Volume(PercentToVolume(percent));
  VARIANT_BOOL muted = VARIANT_FALSE;
  // The menus are refreshed only when the mute state really changed, since they show it as a check
  // mark and as the Mute button's look.
  if (SUCCEEDED(w->m_pMP->get_Mute(&muted)) && muted) {
    w->m_pMP->put_Mute(VARIANT_FALSE);
    w->UpdateMenus();
  }
}

// Faster and Slower: the next rate of the table; the index (and so the rate
// shown) moves only when the control takes it (a clip may not play
// backwards, or at another rate than 1).
static void step_rate(CPlayerWindow* w, int step) {
  if (w->m_playState == PS_CLOSED) return;  // no clip: no rate to set
  // The index is not checked here; callers must ensure that the step stays within 0 to 13, as
  // OnLButtonUp does.
  const int index = w->m_rateIndex + step;
  if (w->m_pMP && FAILED(w->m_pMP->put_Rate(RateTable[index]))) return;
  w->m_rateIndex = index;
}

void CPlayerWindow::OnMouseMove(int x, int y) {
  bool changed = false;
  {
    skin_lock_t lock(&m_skinLock);
    for (int i = 0; i < SKIN_BUTTON_COUNT; i++) {
      SkinButton& b = m_buttons[i];
      // Leaving a pressed button releases it for good: coming back does not press it again, so a
      // release there does nothing.
      if (b.state == BUTTON_PRESSED && i != SKIN_MUTE && !inside(b.rect, x, y)) {
        b.state = BUTTON_NORMAL;
        changed = true;
      }
    }
  }
  if (m_volumeThumb.state == THUMB_DRAGGING) {
    int nx = thumb_x(m_volumeThumb, x, m_panelX);
    // Past either end the volume keeps its last in-range value.
    if (nx >= m_volumeStart && nx <= m_volumeEnd) {
      m_volumeThumb.x = nx;
      set_volume_percent(this, SliderPercent(nx, m_volumeStart, m_volumeEnd));
      changed = true;
    }
  }
  if (m_trackerThumb.state == THUMB_DRAGGING) {
    // Dragging the tracker moves the thumb alone; the clip is sought once, on release. The volume,
    // in contrast, follows the mouse as it moves.
    m_trackerThumb.x = std::clamp(thumb_x(m_trackerThumb, x, m_panelX), m_trackerStart, m_trackerEnd);
    changed = true;
  }
  if (changed) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

void CPlayerWindow::OnLButtonUp(int x, int y) {
  bool changed = false;
  // Each button adds at most one action, so one slot per button is enough.
  int acts[SKIN_BUTTON_COUNT];
  int count = 0;
  {
    skin_lock_t lock(&m_skinLock);
    for (int i = 0; i < SKIN_BUTTON_COUNT; i++) {
      SkinButton& b = m_buttons[i];
      bool in = inside(b.rect, x, y);
      if (i == SKIN_MUTE) {
        // A release inside Mute toggles even when the press began elsewhere.
        if (in) {
          b.state = BUTTON_NORMAL;
          acts[count++] = i;
          changed = true;
        }
      } else if (b.state == BUTTON_PRESSED) {
        b.state = BUTTON_NORMAL;
        if (in) acts[count++] = i;
        changed = true;
      }
    }
  }
  // The actions run outside the lock: they change button states themselves.
  for (int k = 0; k < count; k++) {
    switch (acts[k]) {
      case SKIN_NEXT:
      case SKIN_PREVIOUS:
        // An open playlist takes Next and Previous before the control does; the control steps only
        // when there is none.
        if (m_pCurrentPlaylist) {
          StepPlaylist(acts[k] == SKIN_NEXT);
          break;
        }
        // A paused clip is marked as playing before the control steps to another entry.
        if (m_playState == PS_PAUSED) {
          UpdatePlayState(PS_PLAYING);
          UpdateMenus();
        }
        if (m_pMP) acts[k] == SKIN_NEXT ? m_pMP->Next() : m_pMP->Previous();
        break;
      case SKIN_MUTE: ToggleMute(); break;
      case SKIN_STOP:
        // While waiting there is no running clip to stop, so the pending open is cancelled and the
        // playlist's mark of the playing entry removed.
        if (m_playState == PS_WAITING) {
          if (m_pCurrentPlaylist) m_pCurrentPlaylist->ClearNowPlaying();
          if (m_pMP) m_pMP->Cancel();
        } else {
          StopClip();
        }
        break;
      case SKIN_PLAY: PlayClip(); break;
      case SKIN_PAUSE: PauseClip(); break;
      case SKIN_FASTER:
        // The bound keeps step_rate within the table: at 13, rate 600, Faster does nothing, as
        // Slower does at 0.
        if (m_rateIndex < 13) step_rate(this, +1);
        break;
      case SKIN_SLOWER:
        if (m_rateIndex > 0) step_rate(this, -1);
        break;
    }
  }
  if (m_volumeThumb.state == THUMB_DRAGGING) {
    // The drag ends before the volume is set, so later paints place the thumb from the control's
    // volume again.
    m_volumeThumb.state = THUMB_IDLE;
    int nx = thumb_x(m_volumeThumb, x, m_panelX);
    m_volumeThumb.x = std::clamp(nx, m_volumeStart, m_volumeEnd);
    set_volume_percent(this, SliderPercent(nx, m_volumeStart, m_volumeEnd));
    changed = true;
  }
  if (m_trackerThumb.state == THUMB_DRAGGING) {
    m_trackerThumb.state = THUMB_IDLE;
    m_trackerThumb.x = std::clamp(thumb_x(m_trackerThumb, x, m_panelX), m_trackerStart, m_trackerEnd);
    // The share of the range left of the thumb, applied to the duration: with a range of 44 to
    // 144, a thumb at 69 gives 0.25, and a duration of 200 gives position 50.
    double fraction =
        static_cast<double>(m_trackerThumb.x - m_trackerStart) / static_cast<double>(m_trackerEnd - m_trackerStart);
    if (m_pMP) m_pMP->put_CurrentPosition(fraction * m_duration);
    changed = true;
  }
  if (changed || count) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

// Ends a drag without a release: no position is sought, and the volume stays as last set. Mute is
// lifted as set_volume_percent would do.
void CPlayerWindow::CancelDrag() {
  bool changed = false;
  if (m_volumeThumb.state == THUMB_DRAGGING) {
    m_volumeThumb.state = THUMB_IDLE;
    VARIANT_BOOL muted = VARIANT_FALSE;
    if (m_pMP && SUCCEEDED(m_pMP->get_Mute(&muted)) && muted) {
      m_pMP->put_Mute(VARIANT_FALSE);
      UpdateMenus();
    }
    changed = true;
  }
  if (m_trackerThumb.state == THUMB_DRAGGING) {
    m_trackerThumb.state = THUMB_IDLE;
    changed = true;
  }
  if (changed) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

// ---- Layout

void CPlayerWindow::UpdateMinimumSize(const RECT& window) {
  int w = window.right - window.left, h = window.bottom - window.top;
  // A smaller window lowers the minimum width, but not below the width of the panel.
  if (w < m_minWidth) m_minWidth = std::max(w, SKIN_PANEL_WIDTH);
  if (h < m_minHeight) m_minHeight = h + SKIN_PANEL_HEIGHT;
}

HRESULT CPlayerWindow::OnPosRectChange(LPCRECT pos) {
  if (!pos) return E_INVALIDARG;
  int bar = m_hwndCommandBar ? CommandBar_Height(m_hwndCommandBar) : 0;
  RECT window, client;
  if (GetWindowRect(m_hwnd, &window) && GetClientRect(m_hwnd, &client)) {
    // The frame's share is the window size less the client size. A 320 by 240 picture, a frame of
    // 2 by 20 and a bar of 26 need a window 322 wide and 286 + kStrip high.
    int dw = (window.right - window.left) - (client.right - client.left);
    int dh = (window.bottom - window.top) - (client.bottom - client.top);
    SetWindowPos(m_hwnd, nullptr, 0, 0, pos->right - pos->left + dw, pos->bottom - pos->top + bar + kStrip + dh,
                 SWP_NOMOVE | SWP_NOZORDER);
    // The client area is read again because the window may not have got the size asked for; the
    // control gets what lies between the command bar and the strip.
    GetClientRect(m_hwnd, &m_rcControl);
    m_rcControl.top += bar;
    m_rcControl.bottom -= kStrip;
  }
  return SetObjectRects(&m_rcControl);
}

void CPlayerWindow::OnSize(int width, int height) {
  RECT window{};
  GetWindowRect(m_hwnd, &window);
  if (!m_pMP) {
    // Resizing only on a difference ends the cycle, as a SetWindowPos that changes the size brings
    // another WM_SIZE.
    if (window.right - window.left != m_minWidth || window.bottom - window.top != m_minHeight)
      SetWindowPos(m_hwnd, nullptr, 0, 0, m_minWidth, m_minHeight, SWP_NOMOVE | SWP_NOZORDER);
    return;
  }
  if (m_hwndCommandBar) {
    SendMessageW(m_hwndCommandBar, TB_AUTOSIZE, 0, 0);
    CommandBar_AlignAdornments(m_hwndCommandBar);
  }
  RECT work = WorkArea();
  ClientFit fit = FitClient(work, width, height, m_minWidth, m_minHeight);
  int bar = m_hwndCommandBar ? CommandBar_Height(m_hwndCommandBar) : 0;
  SetRect(&m_rcControl, 0, bar, fit.width, fit.height - kStrip);
  SetObjectRects(&m_rcControl);
  // The qualified name selects the base class's method for the control's area, not the Win32
  // function that the mouse methods call with "::".
  CControlSite::InvalidateRect(&m_rcControl, TRUE);

  int menu = GetSystemMetrics(SM_CYMENU);
  bool holds = width <= work.right - work.left && height <= work.bottom - work.top;
  // A window that fits, was not forced to another size and lies on the work area is left where the
  // user put it.
  if (holds && !fit.forced && LiesOnWorkArea(window, work, menu)) return;
  RECT client{};
  GetClientRect(m_hwnd, &client);
  int ncw = (window.right - window.left) - (client.right - client.left);
  int nch = (window.bottom - window.top) - (client.bottom - client.top);
  RECT placed = PlaceOnWorkArea(window, work, fit.width, fit.height, ncw, nch);
  // Moving only when the placement differs keeps the WM_SIZE that follows from starting another
  // move.
  if (!EqualRect(&placed, &window))
    MoveWindow(m_hwnd, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top, TRUE);
}

void CPlayerWindow::OnSizeSmallScreen(int width, int height) {
  if (!m_pMP) return;
  if (m_hwndCommandBar) {
    SendMessageW(m_hwndCommandBar, TB_AUTOSIZE, 0, 0);
    CommandBar_AlignAdornments(m_hwndCommandBar);
  }
  RECT work = WorkArea();
  int w = work.right - work.left, h = work.bottom - work.top;
  // In this layout the window fills the work area, so any other size is corrected first and the
  // control is placed on the next call.
  if (width != w || height != h) {
    MoveWindow(m_hwnd, 0, 0, w, h, TRUE);  // the WM_SIZE that follows lays out
    return;
  }
  int bar = m_hwndCommandBar ? CommandBar_Height(m_hwndCommandBar) : 0;
  SetRect(&m_rcControl, 0, bar, w, h - kStrip);
  SetObjectRects(&m_rcControl);
  CControlSite::InvalidateRect(&m_rcControl, TRUE);
}

// ---- Menus

void CPlayerWindow::UpdateMenus() {
  if (!m_pMP) {
    // Reset before the menu test, so that the duration is cleared even when there is no menu to
    // update.
    m_duration = 0;
    m_bDurationKnown = 0;
  }
  HMENU menu = m_hwndCommandBar ? CommandBar_GetMenu(m_hwndCommandBar, 0) : nullptr;
  // Without a menu the button states below are not refreshed either, as both are set in the same
  // pass.
  if (!menu) return;
  auto enable = [&](UINT id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  auto check = [&](UINT id, bool on) { CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); };
  bool open = m_playState != PS_CLOSED;

  // File
  enable(IDM_CLOSE, open);
  enable(IDM_ADD_FAVORITES, open && m_pszCurrentName);
  // Favorites (position 4 of File): the entries of the manager's Favorites.
  std::vector<FavoriteEntry> favorites;
  // The manager is made once the settings are read (the end of Init).
  CPlaylistManager* manager = CPlaylistManager::GetExisting();
  if (CPlaylist* list = manager ? manager->GetFavorites() : nullptr)
    for (CPlaylistEntry* e = list->GetFirstEntry(); e; e = e->next)
      favorites.push_back({e->clip->GetKind(), e->clip->GetTitle()});
  RebuildFavoritesMenu(GetSubMenu(GetSubMenu(menu, 0), 4), favorites);

  // View
  check(IDM_ZOOM_50, m_zoomLevel == 0);
  check(IDM_ZOOM_100, m_zoomLevel == 1);
  check(IDM_ZOOM_200, m_zoomLevel == 2);
  LONG w = 0, h = 0;
  // One nonzero dimension is enough to count as a picture; a failed query counts as none.
  bool picture = m_pMP && SUCCEEDED(m_pMP->get_ImageSourceWidth(&w)) && SUCCEEDED(m_pMP->get_ImageSourceHeight(&h)) &&
                 (w != 0 || h != 0);
  enable(IDM_FULLSCREEN, picture);
  enable(IDM_STATISTICS, open);
  enable(IDM_PROPERTIES, open);

  // Nav
  VARIANT_BOOL muted = VARIANT_FALSE, several = VARIANT_FALSE, scan = VARIANT_FALSE;
  if (m_pMP) m_pMP->get_Mute(&muted);
  // The Mute button's state is derived from the control, which restores its look after OnLButtonUp
  // has set it to normal.
  SetButtonState(SKIN_MUTE, muted ? BUTTON_PRESSED : BUTTON_NORMAL);
  check(IDM_MUTE, muted != VARIANT_FALSE);
  if (m_pMP) m_pMP->get_HasMultipleItems(&several);
  // A current playlist enables the steps even with no clip open; several items in the clip itself
  // count only while it is open.
  bool steps = (several && open) || m_pCurrentPlaylist;
  SetButtonState(SKIN_NEXT, steps ? BUTTON_NORMAL : BUTTON_DISABLED);
  SetButtonState(SKIN_PREVIOUS, steps ? BUTTON_NORMAL : BUTTON_DISABLED);
  // Faster and Slower only for a clip that scans: with none (closed or
  // refused) they are grey.
  const bool scans = open && m_pMP && SUCCEEDED(m_pMP->get_CanScan(&scan)) && scan;
  SetButtonState(SKIN_FASTER, scans ? BUTTON_NORMAL : BUTTON_DISABLED);
  SetButtonState(SKIN_SLOWER, scans ? BUTTON_NORMAL : BUTTON_DISABLED);
  check(IDM_REPEAT, m_bRepeat != 0);
  check(IDM_SHUFFLE, m_bShuffle != 0);
  enable(IDM_PLAY, m_playState == PS_STOPPED || m_playState == PS_PAUSED);
  enable(IDM_STOP, m_playState == PS_PLAYING || m_playState == PS_PAUSED);
  // Pause needs a known duration besides a playing clip, while Stop above works without one.
  enable(IDM_PAUSE, m_playState == PS_PLAYING && m_bDurationKnown);
  enable(IDM_SHUFFLE, m_pCurrentPlaylist != nullptr);
}

void CPlayerWindow::MeasureFavoriteItem(MEASUREITEMSTRUCT* item) {
  // Measuring happens outside a paint, so a window DC is borrowed for it and given back
  // afterwards.
  HDC dc = ::GetDC(m_hwnd);
  MeasureFavorite(dc, item);
  ::ReleaseDC(m_hwnd, dc);
}

void CPlayerWindow::DrawFavoriteItem(DRAWITEMSTRUCT* item) { DrawFavorite(m_hFavoritesImages, item); }
