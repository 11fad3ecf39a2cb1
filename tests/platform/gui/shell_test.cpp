// The built-in libraries, the shell extension entries, ShellExecuteEx
// records, the open-file dialog and the system metrics.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gui/gui.h"
#include "platform/gui/resources.h"
#include "platform/gui/shell.h"

namespace {

class GuiShell : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless)); }
  void TearDown() override { kit::gui::reset(); }
};

TEST_F(GuiShell, AygshellByNameAndOrdinal) {
  HMODULE ayg = LoadLibraryW(L"aygshell.dll");
  ASSERT_NE(ayg, nullptr);
  for (LPCWSTR n : {L"SHInitExtraControls", L"SHInitDialog", L"SHInputDialog", L"SHSipInfo"})
    EXPECT_NE(GetProcAddressW(ayg, n), nullptr) << n;
  EXPECT_NE(GetProcAddressW(ayg, MAKEINTRESOURCEW(83)), nullptr);
  EXPECT_EQ(GetProcAddressW(ayg, L"SHFullScreen"), nullptr);
  EXPECT_EQ(GetProcAddressW(ayg, MAKEINTRESOURCEW(84)), nullptr);
  EXPECT_EQ(LoadLibraryW(L"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  auto init = reinterpret_cast<SHInitExtraControls_t>(GetProcAddressW(ayg, L"SHInitExtraControls"));
  EXPECT_TRUE(init());
  // SHInitDialog with flags 13 (Done button, full screen, input panel down)
  // gives the dialog the work area.
  kit::gui::res::module_t m{.dialogs = {{.id = 1, .caption = L"Content", .style = WS_POPUP | WS_CAPTION, .x = 0, .y = 0,
                                         .cx = 60, .cy = 40, .items = {}}}};
  kit::gui::res::register_module(GetModuleHandleW(nullptr), &m);
  HWND d = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  SHINITDLGINFO info{SHIDIM_FLAGS, d, 13};
  EXPECT_TRUE(reinterpret_cast<SHInitDialog_t>(GetProcAddressW(ayg, L"SHInitDialog"))(&info));
  RECT r, wa;
  GetWindowRect(d, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  EXPECT_TRUE(EqualRect(&r, &wa));
  EXPECT_EQ(wa.bottom, GetSystemMetrics(SM_CYSCREEN) - 26);
  SIPINFO si{};
  si.cbSize = sizeof si;
  EXPECT_TRUE(reinterpret_cast<SHSipInfo_t>(GetProcAddressW(ayg, L"SHSipInfo"))(SPI_GETSIPINFO, 0, &si, 0));
  EXPECT_EQ(si.fdwFlags & SIPF_ON, 0u);
  DestroyWindow(d);
  kit::gui::res::unregister_module(GetModuleHandleW(nullptr));
  EXPECT_TRUE(FreeLibrary(ayg));
  EXPECT_FALSE(FreeLibrary(ayg));  // not loaded any more
}

TEST_F(GuiShell, CoreLibraryShareLockOrdinal) {
  HMODULE core = LoadLibraryW(L"coredll.dll");
  ASSERT_NE(core, nullptr);
  auto query = reinterpret_cast<DWORD (*)(DWORD, DWORD)>(GetProcAddressW(core, MAKEINTRESOURCEW(2562)));
  ASSERT_NE(query, nullptr);
  unsetenv("KIT_MEDIA_SHARE_LOCKED");
  EXPECT_EQ(query(82, 0), 0u);
  setenv("KIT_MEDIA_SHARE_LOCKED", "1", 1);
  EXPECT_EQ(query(82, 0), 1u);
  unsetenv("KIT_MEDIA_SHARE_LOCKED");
  FreeLibrary(core);
}

TEST_F(GuiShell, ShellExecuteIsRecorded) {
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_NOCLOSEPROCESS;
  sei.lpVerb = L"open";
  sei.lpFile = L"http://example.invalid/home";
  sei.nShow = SW_SHOW;
  EXPECT_TRUE(ShellExecuteExW(&sei));
  EXPECT_EQ(sei.hProcess, nullptr);
  auto got = kit::gui::shell_executes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].verb, L"open");
  EXPECT_EQ(got[0].file, L"http://example.invalid/home");
  sei.cbSize = 0;
  EXPECT_FALSE(ShellExecuteExW(&sei));
}

TEST_F(GuiShell, OpenFileDialogAnswersTheScript) {
  wchar_t file[64] = L"";
  wchar_t title[16];
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 64;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = 16;
  ofn.lpstrFilter = L"Media\0*.ts;*.asx\0";
  kit::gui::script_open_file(L"\\My Documents\\two.ts");
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_STREQ(file, L"\\My Documents\\two.ts");
  EXPECT_STREQ(title, L"two.ts");
  EXPECT_EQ(ofn.nFileOffset, 14);
  EXPECT_EQ(ofn.nFileExtension, 18);
  // A name longer than the buffer is refused, not cut.
  ofn.nMaxFile = 8;
  kit::gui::script_open_file(L"\\My Documents\\two.ts");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  // Nothing scripted: the user cancels.
  ofn.nMaxFile = 64;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(GuiShell, SystemMetrics) {
  EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 26);
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  MEMORYSTATUS ms{};
  GlobalMemoryStatus(&ms);
  EXPECT_EQ(ms.dwLength, sizeof ms);
  EXPECT_GT(ms.dwTotalPhys, ms.dwAvailPhys);
}

}  // namespace
