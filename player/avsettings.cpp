// The "Audio/Video Settings" property sheet (page 40066: five-band
// equaliser and master volume through the post-processing filter's
// IAudioCore; page 40067: video output on and off through the video
// decoder's IVDecoder) and the "Encode Audio Selection Menu" (dialog 309).
#include <cwchar>
#include <cwctype>

#include "player/dialog_ids.h"
#include "player/dialogs.h"
#include "player/playerwindow.h"
#include "player/resources.h"

namespace {

// Each band owns one gain, one centre and one width control, and the code reaches them as the
// first control's ID plus the band number. The IDs of each kind must therefore stay consecutive.
constexpr int kBands = 5;
// Counts characters without the terminator, so buffers are declared one longer.
constexpr int kNameChars = 255;

// May briefly name a window that is already gone, so readers check it with IsWindow before
// trusting it.
HWND g_sheet = nullptr;
HWND g_encodeDialog = nullptr;

// The equaliser as the page last showed or sent it; outlives the sheet.
struct equaliser_t {
  int gain[kBands] = {};  // dB, -12..12
  // Starts at 0 like the gains, so a band that was never moved counts as already sent and
  // SetEqBand makes no call for it.
  int sent[kBands] = {};  // the last gain sent per band
  // Centre-frequency index 0..9 of each band: the post-processing filter's
  // own until it says otherwise (125 Hz, 500 Hz, 1 kHz, 5 kHz, 8 kHz), so
  // each band is named with no filter to ask (no clip, a mono clip).
  int centre[kBands] = {1, 3, 4, 7, 8};
  int width[kBands] = {50, 50, 50, 50, 50};
};
equaliser_t g_eq;

WCHAR g_encodeNames[4][kNameChars + 1];

// The position in this table is the centre index kept in equaliser_t and passed to the filter, so
// the order matters: index 3 is 500 Hz. The combo boxes are filled in the same order.
const WCHAR* const kCentreLabels[10] = {L"60hz ", L"125hz", L"250hz", L"500hz", L"1khz ",
                                        L"2khz ", L"4khz ", L"5khz ", L"8khz ", L"10khz"};

// Position 0 is full boost and 100 is full cut: +12 dB gives 0, 0 dB gives 1200 / 24 = 50, and -12
// dB gives 2400 / 24 = 100.
int GainToPosition(int gain) { return (1200 - gain * 100) / 24; }
// The division drops the fraction before the subtraction: position 30 gives 720 / 100 = 7, hence 5
// dB.
int PositionToGain(int position) { return 12 - position * 24 / 100; }

LRESULT trackbar(HWND page, int id, UINT message, WPARAM wp = 0, LPARAM lp = 0) {
  return SendDlgItemMessageW(page, id, message, wp, lp);
}

// Gives -1 when there is no player or the volume can't be read, so callers must tell that apart
// from a real percentage.
int ControlVolumePercent() {
  CPlayerWindow* w = g_pPlayerWindow;
  LONG level = 0;
  if (!w || !w->m_pMP || FAILED(w->m_pMP->get_Volume(&level))) return -1;
  return VolumeToPercent(level);
}

void SetControlVolumePercent(int percent) {
  CPlayerWindow* w = g_pPlayerWindow;
  if (w && w->m_pMP) w->m_pMP->put_Volume(PercentToVolume(percent));
}

void EnsureAudioCore() {
  if (!g_pPlayerWindow || !g_pPlayerWindow->m_pAudioCore) GetAudioCoreInterface();
}

// Sends one band's gain only if it differs from the last one sent. With no filter the function
// leaves before touching the sent value, so the change stays pending and goes out at a later
// scroll once a filter is there.
void SetEqBand(int band) {
  IAudioCore* core = g_pPlayerWindow ? g_pPlayerWindow->m_pAudioCore : nullptr;
  if (g_eq.gain[band] == g_eq.sent[band] || !core) return;
  g_eq.sent[band] = g_eq.gain[band];  // remembered as sent even when the call fails
  if (FAILED(core->SetEq(kBands, band, g_eq.gain[band])))
    PlayerDebugPrint(L"Failed SetEq(band %d %d)", band, g_eq.gain[band]);
}

// The page is a child of the sheet, so its parent is the window to destroy. The global is cleared
// first, and only if it names this very sheet.
void DestroySheet(HWND page) {
  HWND sheet = GetParent(page);
  if (sheet == g_sheet) g_sheet = nullptr;
  DestroyWindow(sheet);
}

bool SheetCloses(LPARAM lp) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
  // A modeless sheet doesn't destroy itself when its buttons are pressed, so the pages do it on
  // either notification. Nothing has to be applied or saved here, because each control takes
  // effect as it is moved.
  return hdr && (hdr->code == PSN_APPLY || hdr->code == PSN_RESET);
}

INT_PTR CALLBACK AudioPageDlgProc(HWND page, UINT message, WPARAM wp, LPARAM lp) {
  CPlayerWindow* w = g_pPlayerWindow;
  // Fetched anew for each message, so a filter released by ReleaseAudioCore between two messages
  // is seen as null.
  IAudioCore* core = w ? w->m_pAudioCore : nullptr;
  switch (message) {
    case WM_INITDIALOG: {
      EnsureAudioCore();
      // Read again because EnsureAudioCore may just have filled the member, after the copy at the
      // top of the procedure was taken.
      core = w ? w->m_pAudioCore : nullptr;
      if (core && FAILED(core->SetEq(kBands, 0, g_eq.gain[0])))
        PlayerDebugPrint(L"AudioPageDlgProc Failed SetEq(band %d %d)", 0, g_eq.gain[0]);
      for (int i = 0; i < kBands; i++) {
        trackbar(page, IDC_EQ_GAIN0 + i, TBM_SETPOS, TRUE, GainToPosition(g_eq.gain[i]));
        trackbar(page, IDC_EQ_GAIN0 + i, TBM_SETTICFREQ, 10);
        trackbar(page, IDC_EQ_WIDTH0 + i, TBM_SETPOS, TRUE, g_eq.width[i]);
        for (const WCHAR* label : kCentreLabels)
          SendDlgItemMessageW(page, IDC_EQ_CENTRE0 + i, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
        int centre = 0;
        // An index outside 0..9 is ignored, so the stored centre always selects an existing label
        // and the previous value stands when the filter gives no usable answer.
        if (core && SUCCEEDED(core->GetEqBandFrequency(i, &centre)) && centre >= 0 && centre < 10)
          g_eq.centre[i] = centre;
        SendDlgItemMessageW(page, IDC_EQ_CENTRE0 + i, CB_SETCURSEL, static_cast<WPARAM>(g_eq.centre[i]), 0);
      }
      // Opening the page raises the volume by 50 points, at most to 100.
      int percent = ControlVolumePercent() + 50;
      // A volume of 30 becomes 80, while 70 would become 120 and is held at 100.
      if (percent > 100) percent = 100;
      SetControlVolumePercent(percent);
      trackbar(page, IDC_EQ_MASTER, TBM_SETPOS, TRUE, percent);
      return TRUE;
    }
    case WM_ACTIVATE: {
      int percent = ControlVolumePercent();
      // An unreadable volume comes back as -1, and the slider then stands in the middle.
      trackbar(page, IDC_EQ_MASTER, TBM_SETPOS, TRUE, percent < 0 || percent > 100 ? 50 : percent);
      for (int i = 0; i < kBands; i++) {
        trackbar(page, IDC_EQ_GAIN0 + i, TBM_SETPOS, TRUE, GainToPosition(g_eq.gain[i]));
        SendDlgItemMessageW(page, IDC_EQ_CENTRE0 + i, CB_SETCURSEL, static_cast<WPARAM>(g_eq.centre[i]), 0);
        trackbar(page, IDC_EQ_WIDTH0 + i, TBM_SETPOS, TRUE, g_eq.width[i]);
      }
      return FALSE;
    }
    case WM_COMMAND: {
      // Subtracting the first combo box's ID gives the band. Commands from other controls fall
      // outside 0..4 and are turned away.
      int band = LOWORD(wp) - IDC_EQ_CENTRE0;
      if (HIWORD(wp) != CBN_SELCHANGE || band < 0 || band >= kBands) return FALSE;
      int sel = static_cast<int>(SendDlgItemMessageW(page, LOWORD(wp), CB_GETCURSEL, 0, 0));
      // CB_GETCURSEL gives -1 when nothing is selected, which must not reach the stored index. The
      // choice is kept even without a filter, so the page shows it when next opened.
      if (sel >= 0 && sel != g_eq.centre[band]) {
        g_eq.centre[band] = sel;
        if (core) core->SetEqBandFrequency(band, sel);
      }
      return TRUE;
    }
    case WM_HSCROLL:
      // The message isn't examined for which slider moved: the master volume is set every time,
      // and each width is compared with its stored value so that only a changed one goes to the
      // filter.
      SetControlVolumePercent(static_cast<int>(trackbar(page, IDC_EQ_MASTER, TBM_GETPOS)));
      for (int i = 0; i < kBands; i++) {
        int width = static_cast<int>(trackbar(page, IDC_EQ_WIDTH0 + i, TBM_GETPOS));
        if (width == g_eq.width[i]) continue;
        g_eq.width[i] = width;
        if (core) core->SetEqBandWidth(i, width);
      }
      return TRUE;
    case WM_VSCROLL:
      for (int i = 0; i < kBands; i++) {
        // All five sliders are read on any vertical scroll, and SetEqBand drops the bands whose
        // gain is unchanged.
        g_eq.gain[i] = PositionToGain(static_cast<int>(trackbar(page, IDC_EQ_GAIN0 + i, TBM_GETPOS)));
        SetEqBand(i);
      }
      return TRUE;
    case WM_NOTIFY:
      if (!SheetCloses(lp)) return FALSE;
      DestroySheet(page);
      return TRUE;
  }
  return FALSE;
}

void SetVideoOff(BOOL off) {
  CPlayerWindow* w = g_pPlayerWindow;
  if (!w) return;
  // Looked up at first use and then kept in the window. A lookup that succeeds but yields null is
  // treated as a failure, since the pointer is used right below.
  if (!w->m_pVDecoder &&
      (FAILED(FindInterface(IID_IVDecoder, reinterpret_cast<void**>(&w->m_pVDecoder))) || !w->m_pVDecoder)) {
    PlayerDebugPrint(L"ERROR: cannot get VDecoder interface");
    return;
  }
  // The check box says "off" and the decoder takes "on", hence the negation.
  w->m_pVDecoder->SetVideoOutput(!off);
}

INT_PTR CALLBACK VideoPageDlgProc(HWND page, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) != IDC_VIDEO_OFF || HIWORD(wp) != BN_CLICKED) return FALSE;
      SetVideoOff(IsDlgButtonChecked(page, IDC_VIDEO_OFF) == BST_CHECKED);
      return TRUE;
    case WM_NOTIFY:
      if (!SheetCloses(lp)) return FALSE;
      DestroySheet(page);
      return TRUE;
  }
  return FALSE;
}

int SettingsSheetCallback(HWND sheet, UINT message, LPARAM lp) {
  switch (message) {
    case PSCB_INITIALIZED: {
      HWND tabs = GetDlgItem(sheet, 12320);
      // The new bit is added to the style read back, so the tab control's other style bits
      // survive.
      if (tabs) SetWindowLongW(tabs, GWL_STYLE, GetWindowLongW(tabs, GWL_STYLE) | 2);  // tabs at the bottom
      return 0;
    }
    case PSCB_GETVERSION: return 526;
    case PSCB_GETTITLE:
      // With two-byte characters the buffer has 128 places: at most 127 are copied, and the last
      // is set to zero because wcsncpy adds no terminator when the text fills the count.
      if (!lp) return 0;
      // The title buffer holds 256 bytes.
      wcsncpy(reinterpret_cast<WCHAR*>(lp), L"Audio/Video Settings", 256 / sizeof(WCHAR) - 1);
      reinterpret_cast<WCHAR*>(lp)[256 / sizeof(WCHAR) - 1] = 0;
      return 1;
  }
  return 0;
}

HWND CreateSettingsSheet(HWND parent, HINSTANCE instance) {
  PROPSHEETPAGEW pages[2] = {};
  pages[0].dwSize = pages[1].dwSize = sizeof(PROPSHEETPAGEW);
  pages[0].hInstance = pages[1].hInstance = instance;
  pages[0].pszTemplate = MAKEINTRESOURCEW(IDD_AUDIO_PAGE);
  pages[0].pfnDlgProc = AudioPageDlgProc;
  pages[1].pszTemplate = MAKEINTRESOURCEW(IDD_VIDEO_PAGE);
  pages[1].pfnDlgProc = VideoPageDlgProc;
  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof header;
  // The first flag makes ppsp an array of page structures instead of handles, the second makes the
  // callback count, and the third lets PropertySheetW return while the sheet is still open.
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK | PSH_MODELESS;
  header.hwndParent = parent;
  header.hInstance = instance;
  header.pszCaption = L"Audio/Video Settings";
  header.nPages = 2;
  header.nStartPage = 0;
  header.ppsp = pages;
  header.pfnCallback = SettingsSheetCallback;
  INT_PTR sheet = PropertySheetW(&header);
  // For a modeless sheet the result is its window handle, or -1 on failure. Zero and negative
  // results become null, so callers need only one test.
  return sheet > 0 ? reinterpret_cast<HWND>(sheet) : nullptr;
}

// ---- Encode Audio

HRESULT GetRendererAudioFormat(WAVEFORMATEX* format) {
  // Goes from the graph's audio interface to the filter behind it, then over that filter's pins to
  // the first one connected with a wave format. Each interface is released as soon as the next
  // step no longer needs it, and the output is written only on success.
  IBasicAudio* audio = nullptr;
  HRESULT hr = FindInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  if (FAILED(hr) || !audio) return FAILED(hr) ? hr : E_NOINTERFACE;
  IBaseFilter* filter = nullptr;
  hr = audio->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  audio->Release();
  if (FAILED(hr)) return hr;
  IEnumPins* pins = nullptr;
  hr = filter->EnumPins(&pins);
  filter->Release();
  if (FAILED(hr)) return hr;
  // E_FAIL doubles as "still looking": the loop runs while it stands, and both a found format and
  // a missing format block end it. It is also the result when no pin matches.
  hr = E_FAIL;
  pins->Reset();
  IPin* pin = nullptr;
  while (hr == E_FAIL && pins->Next(1, &pin, nullptr) == S_OK) {
    AM_MEDIA_TYPE mt = {};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      if (mt.formattype == FORMAT_WaveFormatEx) {
        if (mt.pbFormat) {
          // A block shorter than a WAVEFORMATEX gives zeros for the rest.
          *format = WAVEFORMATEX{};
          memcpy(format, mt.pbFormat, mt.cbFormat < sizeof *format ? mt.cbFormat : sizeof *format);
          hr = S_OK;
        } else {
          hr = E_POINTER;
        }
      }
      // ConnectionMediaType hands the caller its own format block and reference, so both are given
      // up here whether or not the type matched.
      if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
      if (mt.pUnk) mt.pUnk->Release();
    }
    pin->Release();
  }
  pins->Release();
  return hr;
}

// The part of a clip name after its last separator; host paths use '/'.
const WCHAR* FileNamePart(const WCHAR* path) {
  // The result points into the given path, so it must be used before that string is freed.
  // "music/a.wav" gives "a.wav", and a path ending in a separator gives an empty name.
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; p++)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return name;
}

bool SameIgnoringCase(const WCHAR* a, const WCHAR* b) {
  for (; *a && *b; a++, b++)
    if (towlower(*a) != towlower(*b)) return false;
  // The loop stops at the shorter string's end, so this holds only if both ended together: ".mp"
  // against ".mp3" compares a terminator with '3' and fails.
  return *a == *b;
}

void UpdateEncodeAudioDialog(HWND dialog) {
  CPlayerWindow* w = g_pPlayerWindow;
  HWND names = GetDlgItem(dialog, IDC_ENCODE_NAMES);
  SendMessageW(names, CB_RESETCONTENT, 0, 0);
  // The list is emptied and disabled first, so every early return below leaves nothing to choose.
  // It is enabled only after all checks pass.
  EnableWindow(names, FALSE);
  WCHAR file[kNameChars + 1] = {};
  BSTR clip = nullptr;
  if (w && w->m_pMP && SUCCEEDED(w->m_pMP->get_FileName(&clip)) && clip) {
    // The buffer is zeroed and one longer than this count, so the name stays terminated even when
    // cut. The copy must come before the BSTR is freed.
    wcsncpy(file, FileNamePart(clip), kNameChars);
    SysFreeString(clip);
  }
  PlayerDebugPrint(L"UpdateEncodeAudioDialog filename %s", file);
  WAVEFORMATEX format = {};
  if (SUCCEEDED(GetRendererAudioFormat(&format))) {
    if (format.nSamplesPerSec) PlayerDebugPrint(L"UpdateEncodeAudioDialog sampling rate %d", format.nSamplesPerSec);
    if (format.nChannels) PlayerDebugPrint(L"UpdateEncodeAudioDialog channels %d", format.nChannels);
  }
  // A name without a dot gets an empty extension, which the test below refuses. Past that test the
  // dot is therefore never null and can be overwritten to cut the extension: "song.mp3" becomes
  // "song.ogg".
  WCHAR* dot = wcsrchr(file, L'.');
  const WCHAR* extension = dot ? dot : L"";
  PlayerDebugPrint(L"EncodeAudioDlgProc file extension is '%s'", extension);
  if (!SameIgnoringCase(extension, L".wav") && !SameIgnoringCase(extension, L".wma") &&
      !SameIgnoringCase(extension, L".mp3")) {
    PlayerDebugPrint(L"EncodeAudioDlgProc only wav, wma, or mp3 files can be converted! '%s'", extension);
    return;
  }
  // When the format couldn't be read both fields are still 0, so this refuses that case as well.
  if (format.nChannels != 2 || format.nSamplesPerSec != 44100) {
    PlayerDebugPrint(L"EncodeAudioDlgProc unsupported channels %d or rate %d", format.nChannels, format.nSamplesPerSec);
    return;
  }
  if (!w || !w->m_pAudioCore) return;
  *dot = 0;
  FormatText(g_encodeNames[0], kNameChars + 1, L"%s.ogg", file);
  for (int i = 1; i < 4; i++) FormatText(g_encodeNames[i], kNameChars + 1, L"test%d.ogg", i);
  // The selection handler uses the combo box index directly as an index into g_encodeNames, so the
  // entries must stay in the order they are added here.
  for (const WCHAR* name : g_encodeNames) SendMessageW(names, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  EnableWindow(names, TRUE);
  int enabled = 0;
  w->m_pAudioCore->GetAudioEncode(&enabled);
  PlayerDebugPrint(L"EncodeAudioDlgProc enabled %d", enabled);
}

INT_PTR CALLBACK EncodeAudioDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM) {
  CPlayerWindow* w = g_pPlayerWindow;
  IAudioCore* core = w ? w->m_pAudioCore : nullptr;
  switch (message) {
    case WM_INITDIALOG: UpdateEncodeAudioDialog(dialog); return TRUE;
    case WM_CLOSE: DestroyWindow(dialog); return TRUE;
    case WM_DESTROY:
      // This runs however the dialog is closed, so EncodeAudio can open a new one afterwards.
      if (g_encodeDialog == dialog) g_encodeDialog = nullptr;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == 8) {
        DestroyWindow(dialog);
        return TRUE;
      }
      if (LOWORD(wp) == IDC_ENCODE_ENABLE && HIWORD(wp) == BN_CLICKED) {
        int checked = IsDlgButtonChecked(dialog, IDC_ENCODE_ENABLE) == BST_CHECKED;
        PlayerDebugPrint(L"EncodeAudioDlgProc encode audio checkbox %d", checked);
        if (checked) {
          // The kit's post-processing filter keeps the setting but writes
          // no file: say so rather than seem to encode.
          CheckDlgButton(dialog, IDC_ENCODE_ENABLE, BST_UNCHECKED);
          PlayerNotice(dialog, L"Audio encoding is not built into this player: no Ogg Vorbis file would be written.");
          return TRUE;
        }
        // Only clearing the box gets this far, so the value passed is always 0.
        if (core) core->SetAudioEncode(checked);
        return TRUE;
      }
      if (LOWORD(wp) == IDC_ENCODE_NAMES && HIWORD(wp) == CBN_SELCHANGE) {
        int index = static_cast<int>(SendDlgItemMessageW(dialog, IDC_ENCODE_NAMES, CB_GETCURSEL, 0, 0));
        PlayerDebugPrint(L"EncodeAudioDlgProc filename nSetting %d", index);
        if (core && index >= 0 && index < 4) core->SetAudioEncodeName(g_encodeNames[index]);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

// Needs no IsWindow test, unlike the sheet below, because the dialog clears its own handle on
// WM_DESTROY.
HWND OpenEncodeAudioDialog() { return g_encodeDialog; }

HWND OpenSettingsSheet() { return g_sheet && IsWindow(g_sheet) ? g_sheet : nullptr; }

// Returns 1 when the window holds the interface, looking it up only if it isn't there yet. The
// pointer stays in the window until ReleaseAudioCore gives it up.
int GetAudioCoreInterface() {
  CPlayerWindow* w = g_pPlayerWindow;
  if (!w) {
    PlayerDebugPrint(L"GetAudioCoreInterface: g_pPlayerWindow NULL");
    return 0;
  }
  if (w->m_pAudioCore) return 1;
  HRESULT hr = FindInterface(IID_IAudioCore, reinterpret_cast<void**>(&w->m_pAudioCore));
  if (FAILED(hr)) PlayerDebugPrint(L"GetAudioCoreInterface: FindInterface failed for AudioCore postproc!");
  else if (!w->m_pAudioCore)
    PlayerDebugPrint(L"GetAudioCoreInterface: FindInterface succeeded but still null AudioCore postproc");
  if (!w->m_pAudioCore) {
    PlayerDebugPrint(L"GetAudioCoreInterface: failed!");
    return 0;
  }
  return 1;
}

int ReleaseAudioCore() {
  CPlayerWindow* w = g_pPlayerWindow;
  if (!w || !w->m_pAudioCore) return 0;
  w->m_pAudioCore->Release();
  // Without this the dialogs would go on calling a released interface, and GetAudioCoreInterface
  // would never look for a new one.
  w->m_pAudioCore = nullptr;
  return 1;
}

LRESULT CPlayerWindow::ShowAudioVideo() {
  // A failed lookup is only logged, and the sheet opens all the same.
  if (!m_pVrend && (FAILED(FindInterface(IID_IVrend, reinterpret_cast<void**>(&m_pVrend))) || !m_pVrend))
    PlayerDebugPrint(L"CPlayerWindow::OnAudioVideoSettings cannot get IID_IVrend interface");
  if (g_sheet && !IsWindow(g_sheet)) g_sheet = nullptr;  // closed from its own frame
  if (g_sheet) return 0;
  g_sheet = CreateSettingsSheet(m_hwnd, m_hInstance);
  return g_sheet ? 1 : 0;
}

LRESULT CPlayerWindow::EncodeAudio() {
  if (g_encodeDialog) {
    PlayerDebugPrint(L"OnEncodeAudioMenu window already open");
    return 0;
  }
  // The lookup fills the member of g_pPlayerWindow while the next test reads this object's, so the
  // two must be the same window. It has to precede the dialog, whose list stays empty without the
  // interface.
  if (!m_pAudioCore) GetAudioCoreInterface();
  if (!m_pAudioCore) {
    PlayerDebugPrint(L"FindInterface failed for Encode Audio");
    PlayerNotice(m_hwnd, L"This clip's sound does not pass the audio post-processing filter: it cannot be encoded.");
    return 0;
  }
  // WM_INITDIALOG is handled inside this call, before the global is set, which is why the dialog's
  // list is filled through the handle passed to its procedure.
  g_encodeDialog = CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(IDD_ENCODE_AUDIO), m_hwnd, EncodeAudioDlgProc, 0);
  if (!g_encodeDialog) return 0;
  ShowWindow(g_encodeDialog, SW_SHOW);
  return 1;
}
