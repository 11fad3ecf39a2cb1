// Skin, layout and menus. Placeholder until the skin's own code replaces
// this file: the command bar exists, the control fills the client area above
// a strip of the panel colour, and nothing is drawn of the buttons.
#include "player/playerwindow.h"
#include "player/resources.h"

const int RateTable[14] = {-600, -60, -30, -15, -4, -2, -1, 1, 2, 4, 15, 30, 60, 600};

namespace kestova {
std::vector<kit::gui::res::menu_t> menu_resources() { return {}; }
std::vector<kit::gui::res::bitmap_t> bitmap_resources() { return {}; }
}  // namespace kestova

bool CPlayerWindow::InitSkin() {
  m_bShowPlay = 1;
  return true;
}

bool CPlayerWindow::CreateCommandBar() {
  m_hwndCommandBar = CommandBar_Create(m_hInstance, m_hwnd, 1);
  return m_hwndCommandBar != nullptr;
}

void CPlayerWindow::DestroySkin() {}

void CPlayerWindow::OnPaint(HDC dc, const RECT* paint) {
  RECT client;
  GetClientRect(m_hwnd, &client);
  if (!m_pMP) {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return;
  }
  RECT picture = *paint;
  if (picture.bottom >= client.bottom) picture.bottom -= SKIN_PANEL_HEIGHT;
  DrawControl(dc, &picture);
  RECT strip{0, client.bottom - SKIN_PANEL_HEIGHT, client.right, client.bottom};
  HBRUSH brush = CreateSolidBrush(SKIN_PANEL_COLOR);
  FillRect(dc, &strip, brush);
  DeleteObject(brush);
}

void CPlayerWindow::OnSize(int width, int height) {
  const int top = m_hwndCommandBar ? CommandBar_Height(m_hwndCommandBar) : 0;
  RECT r{0, top, width, height - SKIN_PANEL_HEIGHT};
  SetObjectRects(&r);
  m_rcControl = r;
}

void CPlayerWindow::OnSizeSmallScreen(int width, int height) { OnSize(width, height); }
void CPlayerWindow::OnLButtonDown(int, int) {}
void CPlayerWindow::OnMouseMove(int, int) {}
void CPlayerWindow::OnLButtonUp(int, int) {}
void CPlayerWindow::CancelDrag() {}
void CPlayerWindow::UpdateMenus() {}
void CPlayerWindow::MeasureFavoriteItem(MEASUREITEMSTRUCT*) {}
void CPlayerWindow::DrawFavoriteItem(DRAWITEMSTRUCT*) {}

void CPlayerWindow::UpdateMinimumSize(const RECT& window) {
  const int width = window.right - window.left, height = window.bottom - window.top;
  if (width < m_minWidth) m_minWidth = width > SKIN_PANEL_WIDTH ? width : SKIN_PANEL_WIDTH;
  if (height < m_minHeight) m_minHeight = height + SKIN_PANEL_HEIGHT;
}

HRESULT CPlayerWindow::OnPosRectChange(LPCRECT pos) { return CControlSite::OnPosRectChange(pos); }
