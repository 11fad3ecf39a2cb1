// The skin on its own: its bitmaps, geometry, drawing and mouse handling,
// with a recording host in place of the player window.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/gui.h"
#include "platform/gui/resources.h"
#include "player/artwork.h"
#include "player/layout.h"
#include "player/skin.h"
#include "player/templates.h"

namespace {

struct host_t : SkinHost {
  std::vector<int> volumes, buttons;
  std::vector<double> seeks;
  int unmutes = 0;
  void SetVolumePercent(int p) override { volumes.push_back(p); }
  void UnmuteIfMuted() override { unmutes++; }
  void SeekToFraction(double f) override { seeks.push_back(f); }
  void OnSkinButton(int i) override { buttons.push_back(i); }
};

kit::gui::res::module_t resources() {
  kit::gui::res::module_t m;
  m.bitmaps = player_bitmaps();
  m.dialogs = player_dialogs();
  m.menus = {player_main_menu()};
  return m;
}
const kit::gui::res::module_t kModule = resources();

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); }

class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless));
    kit::gui::res::register_module(GetModuleHandleW(nullptr), &kModule);
    WNDCLASSW c{};
    c.lpfnWndProc = plain_proc;
    c.lpszClassName = L"SkinTestWindow";
    RegisterClassW(&c);
    window = CreateWindowExW(0, L"SkinTestWindow", L"", WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(skin.Load(GetModuleHandleW(nullptr), window));
    GetClientRect(window, &client);
  }
  void TearDown() override {
    kit::gui::reset();
    kit::gui::res::unregister_module(GetModuleHandleW(nullptr));
  }
  void paint(int volume = 50, bool seekable = true, int rate = RATE_INDEX_NORMAL) {
    HDC dc = GetDC(window);
    skin.Paint(dc, client, volume, seekable, rate);
    ReleaseDC(window, dc);
  }
  POINT centre(int index) {
    const RECT& r = skin.Button(index).rect;
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  HWND window = nullptr;
  RECT client{};
  Skin skin;
  host_t host;
};

TEST(SkinArtwork, EveryBitmapHasItsListedSize) {
  std::map<int, std::pair<int, int>> want;
  for (int id : {1401, 1402, 1403, 1405, 1406, 1407, 1432, 1433, 1434, 1436, 1437, 1438}) want[id] = {22, 16};
  for (int id : {1409, 1410, 1411}) want[id] = {21, 16};
  want[1413] = {129, 15};
  want[1415] = {130, 15};
  want[1417] = {19, 23};
  want[1418] = {19, 22};
  want[1419] = {19, 28};
  want[1421] = want[1422] = {36, 15};
  for (int id : {1423, 1424, 1426, 1427, 1428}) want[id] = {30, 34};
  want[1430] = want[1431] = {16, 16};
  want[54] = {64, 16};
  want[56] = {16, 16};
  std::map<int, std::pair<int, int>> have;
  for (const auto& b : player_bitmaps()) {
    EXPECT_EQ(b.pixels.size(), static_cast<size_t>(b.width * b.height)) << b.id;
    have[b.id] = {b.width, b.height};
  }
  EXPECT_EQ(have, want);
  // Thumbs are drawn on magenta, which the skin keys out.
  for (const auto& b : player_bitmaps())
    if (b.id == 1430) {
      EXPECT_EQ(b.pixels[0], 0xFF00FFu);
    }
}

TEST(SkinGeometry, RatesOriginAndSliderArithmetic) {
  EXPECT_EQ(RateTable[0], -600);
  EXPECT_EQ(RateTable[RATE_INDEX_NORMAL], 1);
  EXPECT_EQ(RateTable[RATE_INDEX_MAX], 600);
  EXPECT_EQ(Skin::PanelOrigin(RECT{0, 0, 320, 200}).x, 55);
  EXPECT_EQ(Skin::PanelOrigin(RECT{0, 0, 320, 200}).y, 162);
  EXPECT_EQ(Skin::PanelOrigin(RECT{0, 0, 209, 100}).x, 0);  // (209 - 210) / 2 truncates toward zero
  struct { int percent, offset; } offsets[] = {{0, 0}, {1, 0}, {50, 10}, {99, 19}, {100, 20}, {101, 0}, {-5, 0}};
  for (auto c : offsets) EXPECT_EQ(Skin::VolumeOffset(c.percent, 20), c.offset) << c.percent;
  struct { int x, percent; } percents[] = {{120, 0}, {134, 0}, {144, 50}, {154, 100}, {170, 100}};
  for (auto c : percents) EXPECT_EQ(Skin::PercentAt(c.x, 134, 154), c.percent) << c.x;
}

TEST(SkinLayout, ClientFitsTheWorkAreaAndMinimum) {
  RECT work{0, 0, 640, 454};
  ClientFit f = FitClient(work, 800, 600, 239, 88);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 454);
  EXPECT_FALSE(f.forced);
  f = FitClient(work, 100, 50, 239, 88);
  EXPECT_EQ(f.width, 239);
  EXPECT_EQ(f.height, 88);
  EXPECT_TRUE(f.forced);
  f = FitClient(RECT{0, 0, 200, 80}, 100, 50, 239, 88);  // a work area smaller than the minimum
  EXPECT_EQ(f.width, 100);
  EXPECT_EQ(f.height, 50);
  EXPECT_FALSE(f.forced);
  EXPECT_TRUE(LiesOnWorkArea(RECT{10, 10, 300, 200}, work, 26));
  EXPECT_FALSE(LiesOnWorkArea(RECT{650, 10, 900, 200}, work, 26));
  EXPECT_FALSE(LiesOnWorkArea(RECT{10, -40, 300, 200}, work, 26));
  RECT placed = PlaceOnWorkArea(RECT{500, 400, 700, 500}, work, 239, 128, 8, 30);
  EXPECT_EQ(placed.right, 640);
  EXPECT_EQ(placed.bottom, 454);
  EXPECT_EQ(placed.right - placed.left, 247);
}

TEST_F(SkinTest, LoadSetsSizesRangesAndInitialStates) {
  EXPECT_EQ(skin.Button(SKIN_NEXT).width, 22);
  EXPECT_EQ(skin.Button(SKIN_STOP).height, 23);
  EXPECT_EQ(skin.VolumeStart(), 134);
  EXPECT_EQ(skin.VolumeEnd(), 154);
  EXPECT_EQ(skin.TrackerStart(), 44);
  EXPECT_EQ(skin.TrackerEnd(), 157);
  LONG states[] = {2, 2, 0, 2, 2, 0, 0, 2, 2, 2};
  for (int i = 0; i < 10; i++) EXPECT_EQ(skin.ButtonState(i), states[i]) << i;
  for (int i = 10; i < SKIN_BUTTONS; i++) EXPECT_EQ(skin.Button(i).width, 0);
  EXPECT_TRUE(skin.PlayShown());
}

TEST_F(SkinTest, PaintPutsThePanelAtTheBottomCentre) {
  paint(50, false, 9);
  kit::gui::image_t img = kit::gui::window_image(window);
  ASSERT_GT(img.width, 0);
  // The image includes the frame; find the client's origin on it.
  POINT o{0, 0};
  ClientToScreen(window, &o);
  RECT wr;
  GetWindowRect(window, &wr);
  int cx = o.x - wr.left, cy = o.y - wr.top;
  auto at = [&](int x, int y) { return img.pixels[static_cast<size_t>((cy + y) * img.width + cx + x)]; };
  POINT p = Skin::PanelOrigin(client);
  // The strip is the panel colour across the whole width, also outside the panel.
  EXPECT_EQ(at(0, client.bottom - 40), 0x647CC0u);
  EXPECT_EQ(at(client.right - 1, client.bottom - 1), 0x647CC0u);
  // Play (disabled look) at the panel's origin, pixel for pixel.
  const kit::gui::res::bitmap_t* play = kit::gui::res::find_bitmap(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1428));
  ASSERT_NE(play, nullptr);
  for (int y = 0; y < 34 && p.y + y < client.bottom; y++)
    for (int x = 0; x < 30; x++) ASSERT_EQ(at(p.x + x, p.y + y), play->pixels[static_cast<size_t>(y * 30 + x)]);
  // Button rectangles are in client coordinates.
  EXPECT_EQ(skin.Button(SKIN_NEXT).rect.left, p.x + 115);
  EXPECT_EQ(skin.Button(SKIN_NEXT).rect.top, p.y + 18);
  // Rate x4 drawn in black right of the tracker's range.
  bool black = false;
  for (int y = 0; y < 13; y++)
    for (int x = 167; x < 167 + 14; x++) black = black || at(p.x + x, p.y + y) == 0;
  EXPECT_TRUE(black);
}

TEST_F(SkinTest, VolumeThumbDragSetsPercentsAndStopsAtItsEnds) {
  paint(50);
  const RECT& t = skin.VolumeThumb().rect;
  int y = (t.top + t.bottom) / 2, x = (t.left + t.right) / 2;
  EXPECT_TRUE(skin.Press(x, y, true));
  EXPECT_EQ(skin.VolumeThumb().state, THUMB_DRAGGING);
  POINT o = skin.Origin();
  // Thumb centre over the range's end: x = end + width / 2 + origin.
  skin.Move(o.x + 154 + 8, y, host);
  skin.Move(o.x + 154 + 30, y, host);  // past the end: no change
  ASSERT_EQ(host.volumes.size(), 1u);
  EXPECT_EQ(host.volumes.back(), 100);
  skin.Release(o.x + 154 + 30, y, host);
  EXPECT_EQ(host.volumes.back(), 100);
  EXPECT_EQ(skin.VolumeThumb().state, THUMB_IDLE);
  // A drag to the far left releases at 0.
  paint(100);
  skin.Press(o.x + 160, y, true);
  skin.Release(o.x + 10, y, host);
  EXPECT_EQ(host.volumes.back(), 0);
  // A drag cancelled (deactivation) stops without a volume change but unmutes.
  size_t n = host.volumes.size();
  skin.Press(o.x + 140, y, true);
  skin.Move(o.x + 144 + 8, y, host);
  EXPECT_EQ(host.volumes.back(), 50);
  EXPECT_TRUE(skin.CancelDrag(host));
  EXPECT_EQ(host.unmutes, 1);
  EXPECT_EQ(host.volumes.size(), n + 1);
  EXPECT_FALSE(skin.CancelDrag(host));
}

TEST_F(SkinTest, TrackerDragSeeksOnlyWhenSeekableAndClampsToItsRange) {
  skin.SetButtonState(SKIN_TRACKER_BAR, BUTTON_NORMAL);
  paint(50, true);
  POINT o = skin.Origin();
  int y = o.y + 7;
  // Released beyond the range's end: seeks to the duration.
  skin.Press(o.x + 60, y, true);
  skin.Move(o.x + 400, y, host);
  EXPECT_EQ(skin.TrackerThumb().x, 157);
  EXPECT_TRUE(host.seeks.empty());  // moving does not seek
  skin.Release(o.x + 400, y, host);
  ASSERT_EQ(host.seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(host.seeks[0], 1.0);
  skin.Press(o.x + 60, y, true);
  skin.Release(o.x - 100, y, host);
  EXPECT_DOUBLE_EQ(host.seeks[1], 0.0);
  // The timer's position moves the thumb proportionally within 44..157.
  skin.TrackPosition(0.5);
  EXPECT_EQ(skin.TrackerThumb().x, 44 + 56);
  // A disabled bar (not seekable) takes no press.
  skin.SetButtonState(SKIN_TRACKER_BAR, BUTTON_DISABLED);
  paint(50, false);
  skin.Press(o.x + 60, y, false);
  EXPECT_EQ(skin.TrackerThumb().state, THUMB_IDLE);
}

TEST_F(SkinTest, ButtonsActOnReleaseInsideOnly) {
  for (int i : {SKIN_NEXT, SKIN_STOP, SKIN_FASTER}) skin.SetButtonState(i, BUTTON_NORMAL);
  paint();
  POINT next = centre(SKIN_NEXT), stop = centre(SKIN_STOP);
  skin.Press(next.x, next.y, true);
  EXPECT_EQ(skin.ButtonState(SKIN_NEXT), BUTTON_PRESSED);
  skin.Release(next.x, next.y, host);
  EXPECT_EQ(host.buttons, std::vector<int>{SKIN_NEXT});
  EXPECT_EQ(skin.ButtonState(SKIN_NEXT), BUTTON_NORMAL);
  // Pressed, moved off, released outside: back to normal, no action.
  skin.Press(stop.x, stop.y, true);
  skin.Move(stop.x + 100, stop.y, host);
  EXPECT_EQ(skin.ButtonState(SKIN_STOP), BUTTON_NORMAL);
  skin.Release(stop.x + 100, stop.y, host);
  EXPECT_EQ(host.buttons.size(), 1u);
  // A disabled button ignores the press.
  POINT prev = centre(SKIN_PREVIOUS);
  skin.Press(prev.x, prev.y, true);
  skin.Release(prev.x, prev.y, host);
  EXPECT_EQ(host.buttons.size(), 1u);
  // Mute keeps its pressed look when the pointer leaves, and a release over
  // it toggles even when the press began elsewhere.
  POINT mute = centre(SKIN_MUTE);
  skin.Press(mute.x, mute.y, true);
  skin.Move(mute.x + 100, mute.y, host);
  EXPECT_EQ(skin.ButtonState(SKIN_MUTE), BUTTON_PRESSED);
  skin.Release(mute.x, mute.y, host);
  skin.Release(mute.x, mute.y, host);
  EXPECT_EQ(host.buttons, (std::vector<int>{SKIN_NEXT, SKIN_MUTE, SKIN_MUTE}));
}

TEST_F(SkinTest, PlayAndPauseShareTheirPlace) {
  skin.SetButtonState(SKIN_PLAY, BUTTON_DISABLED);
  skin.SetButtonState(SKIN_PAUSE, BUTTON_NORMAL);
  skin.SetPlayShown(false);
  paint();
  POINT p = centre(SKIN_PAUSE);
  skin.Press(p.x, p.y, true);
  skin.Release(p.x, p.y, host);
  EXPECT_EQ(host.buttons, std::vector<int>{SKIN_PAUSE});
}

TEST(PlayerResources, MenuAndTemplatesHoldTheirItems) {
  const auto& menu = player_main_menu();
  EXPECT_EQ(menu.id, 103);
  ASSERT_EQ(menu.items.size(), 5u);
  const auto& file = menu.items[0].popup;
  ASSERT_EQ(file.size(), 7u);
  EXPECT_STREQ(file[4].text, L"Favorites");
  EXPECT_EQ(file[4].popup.size(), 3u);  // the two commands and the separator
  std::map<int, const kit::gui::res::dialog_t*> byId;
  for (const auto& d : player_dialogs()) byId[d.id] = &d;
  for (int id : {4, 111, 303, 305, 306, 307, 308, 309, 40066, 40067}) EXPECT_TRUE(byId.count(id)) << id;
  EXPECT_EQ(byId[303]->cx, 271);
  EXPECT_EQ(byId[303]->cy, 169);
  EXPECT_EQ(byId[111]->cx, 137);
  EXPECT_EQ(byId[4]->cy, 83);
}

}  // namespace
