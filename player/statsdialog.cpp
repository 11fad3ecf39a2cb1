// The Statistics window (3): playback and network figures of the playing
// clip and the device's memory use, as pairs of rows (a label, a value) in a
// fixed order. A figure gets its pair the first time it is known and keeps
// it until the list is rebuilt.
#include <algorithm>
#include <new>
#include <string>

#include "player/dialoglayout.h"
#include "player/infodialogs.h"

namespace {

// The figures in the order of their pairs.
enum Stat {
  // These values index kLabels, m_row and m_changed, so a new figure needs its label at the same
  // position. InsertPair also takes the order of the rows from them.
  kFilename,
  kDesiredFrameRate,
  kFrameRate,
  kAudioGlitches,
  kFramesDropped,
  kBandwidth,
  kSourceProtocol,
  kErrorCorrection,
  kReceivedPackets,
  kRecoveredPackets,
  kLostPackets,
  kMemoryUsage,
  // Must stay last: it sizes the arrays and ends the loops over the figures.
  kStatCount
};

const WCHAR* const kLabels[kStatCount] = {L"Filename:",          L"Desired Frame Rate:", L"Frame Rate:",
                                          L"Audio Glitches",     L"Frames Dropped:",     L"Bandwidth:",
                                          L"Source Protocol:",   L"Error Correction:",   L"Received Packets:",
                                          L"Recovered Packets:", L"Lost Packets:",       L"Memory Usage"};

// The values last shown, each as its text; texts are copies the window owns.
struct Shown {
  // Zero and empty text stand for a figure not yet known; see Known.
  double desiredFrameRate = 0, frameRate = 0;
  long framesDropped = 0, bandwidth = 0, sourceProtocol = 0;
  long receivedPackets = 0, recoveredPackets = 0, lostPackets = 0, audioGlitches = 0;
  std::wstring errorCorrection, name;
};

// Take copies a record into m_shown and marks what differs; Refresh then turns the marks into new
// pairs or new value texts. Rebuild starts the list again from m_shown, without needing a new
// record.
class CStatisticsDlg : public CInfoWindow {
 public:
  CStatisticsDlg(HWND dialog, HWND parent)
      : CInfoWindow(dialog, parent, IDC_STATISTICS_LIST, WM_PLAYER_STATISTICSCLOSED) {
    // Refresh takes any row of 0 or more as an existing pair, so the array can't be left unset.
    std::fill_n(m_row, kStatCount, -1);
  }

  // WM_APP + 3: every value changed, the list rebuilt.
  void Rebuild() {
    ListView_DeleteAllItems(m_list);
    std::fill_n(m_row, kStatCount, -1);
    // With every mark set, the figures already known get their pairs back from m_shown.
    std::fill_n(m_changed, kStatCount, true);
    // Lets in the figures that are listed even while unknown.
    m_first = true;
    Refresh();
  }

  // WM_APP + 4: takes the values that differ from those shown.
  void Take(const StatisticsRecord& r) {
    // Stores and marks a value only when it differs, so unchanged rows aren't written again at
    // each refresh. The casts below bring the record's values to the types of Shown before they
    // are compared.
    auto take = [this](Stat stat, auto& shown, auto value) {
      if (shown != value) {
        shown = value;
        m_changed[stat] = true;
      }
    };
    take(kDesiredFrameRate, m_shown.desiredFrameRate, r.desiredFrameRate);
    take(kFrameRate, m_shown.frameRate, r.frameRate);
    take(kFramesDropped, m_shown.framesDropped, static_cast<long>(r.framesDropped));
    take(kBandwidth, m_shown.bandwidth, static_cast<long>(r.bandwidth));
    take(kSourceProtocol, m_shown.sourceProtocol, static_cast<long>(r.sourceProtocol));
    take(kReceivedPackets, m_shown.receivedPackets, static_cast<long>(r.receivedPackets));
    take(kRecoveredPackets, m_shown.recoveredPackets, static_cast<long>(r.recoveredPackets));
    take(kLostPackets, m_shown.lostPackets, static_cast<long>(r.lostPackets));
    take(kAudioGlitches, m_shown.audioGlitches, static_cast<long>(r.audioGlitches));
    // The record's texts are replaced at the player's next refresh: copied.
    take(kErrorCorrection, m_shown.errorCorrection, std::wstring(r.errorCorrection ? r.errorCorrection : L""));
    take(kFilename, m_shown.name, std::wstring(r.name ? r.name : L""));
    // Runs even when nothing differs, because the memory row is read afresh each time.
    Refresh();
  }

 private:
  // Memory use has no case and so counts as unknown: its pair can only come from the first refresh
  // after a rebuild.
  bool Known(int stat) const {
    switch (stat) {
      case kFilename: return !m_shown.name.empty();
      case kDesiredFrameRate: return m_shown.desiredFrameRate != 0;
      case kFrameRate: return m_shown.frameRate != 0;
      case kAudioGlitches: return m_shown.audioGlitches != 0;
      case kFramesDropped: return m_shown.framesDropped != 0;
      case kBandwidth: return m_shown.bandwidth != 0;
      case kSourceProtocol: return m_shown.sourceProtocol != 0;
      case kErrorCorrection: return !m_shown.errorCorrection.empty();
      case kReceivedPackets:
      case kRecoveredPackets:
      // One count that isn't zero makes all three known, so "Lost Packets: 0" can stand beside 12
      // received.
      case kLostPackets: return m_shown.receivedPackets || m_shown.recoveredPackets || m_shown.lostPackets;
    }
    return false;
  }

  std::wstring ValueText(int stat) const {
    WCHAR text[64];
    switch (stat) {
      case kFilename: {
        // Only the part after the last backslash is shown: "\Media\clip.wma" gives "clip.wma". A
        // name without a backslash is shown whole.
        size_t slash = m_shown.name.rfind(L'\\');
        return slash == std::wstring::npos ? m_shown.name : m_shown.name.substr(slash + 1);
      }
      case kDesiredFrameRate: swprintf(text, 64, L"%.2f", m_shown.desiredFrameRate); break;
      case kFrameRate: swprintf(text, 64, L"%.2f", m_shown.frameRate); break;
      case kAudioGlitches: swprintf(text, 64, L"%ld", m_shown.audioGlitches); break;
      case kFramesDropped: swprintf(text, 64, L"%ld", m_shown.framesDropped); break;
      case kBandwidth: swprintf(text, 64, L"%ld", m_shown.bandwidth); break;
      case kSourceProtocol: {
        long p = m_shown.sourceProtocol;
        // Values 1 to 7 pick seven consecutive string resources, so 3 loads IDS_PROTOCOL_FIRST +
        // 2. Anything else, 0 included, is shown as a local file.
        if (p < 1 || p > 7) return L"Local File";
        if (LoadStringW(g_hInstance, static_cast<UINT>(IDS_PROTOCOL_FIRST + p - 1), text, 64) <= 0) return L"";
        break;
      }
      case kErrorCorrection: return m_shown.errorCorrection;
      case kReceivedPackets: swprintf(text, 64, L"%ld", m_shown.receivedPackets); break;
      case kRecoveredPackets: swprintf(text, 64, L"%ld", m_shown.recoveredPackets); break;
      case kLostPackets: swprintf(text, 64, L"%ld", m_shown.lostPackets); break;
      case kMemoryUsage: {
        MEMORYSTATUS memory{};
        memory.dwLength = sizeof memory;
        GlobalMemoryStatus(&memory);
        // A load of 32 with 20480000 bytes free gives "32% Used (20000 KB Available)".
        swprintf(text, 64, L"%d%% Used (%d KB Available)", static_cast<int>(memory.dwMemoryLoad),
                 static_cast<int>(memory.dwAvailPhys / 1024));
        break;
      }
      default: return L"";
    }
    return text;
  }

  void Measure(const WCHAR* text, bool label) {
    // The width only grows, and a rebuild keeps it, so the column doesn't shrink when a long value
    // goes away.
    m_widest = std::max(m_widest, MeasureListText(m_list, label ? m_font : nullptr, text));
  }

  // The pair goes above the first later figure that has one.
  void InsertPair(int stat) {
    // Starts at the end of the list and moves up to the nearest later pair. With Filename at row
    // 0, Audio Glitches at 2, Source Protocol at 4 and Memory Usage at 6, Bandwidth goes in at 4
    // and the last two move to 6 and 8.
    int at = ListView_GetItemCount(m_list);
    for (int later = stat + 1; later < kStatCount; later++)
      if (m_row[later] >= 0) at = std::min(at, m_row[later]);
    std::wstring value = ValueText(stat);
    if (InsertListRow(m_list, at, kLabels[stat]) < 0) return;
    if (InsertListRow(m_list, at + 1, value.c_str()) < 0) {
      // Takes the label out again, so the list holds whole pairs only and the rows in m_row stay
      // true.
      ListView_DeleteItem(m_list, at);
      return;
    }
    // Done before this figure's own row is set, or that row would be moved as well.
    for (int& row : m_row)
      if (row >= at) row += 2;
    m_row[stat] = at;
    Measure(kLabels[stat], true);
    Measure(value.c_str(), false);
  }

  void SetValue(int stat) {
    std::wstring value = ValueText(stat);
    // The value is on the row below its label.
    ListView_SetItemText(m_list, m_row[stat] + 1, 0, value.c_str());
    Measure(value.c_str(), false);
  }

  void Refresh() {
    for (int stat = 0; stat < kStatCount; stat++) {
      if (m_row[stat] >= 0) {
        // A value that went back to zero is shown as zero, not left stale.
        if (m_changed[stat] || stat == kMemoryUsage || (stat == kErrorCorrection && Known(stat))) SetValue(stat);
        continue;
      }
      bool always = stat == kFilename || stat == kAudioGlitches || stat == kSourceProtocol || stat == kMemoryUsage;
      bool packets = stat >= kReceivedPackets && stat <= kLostPackets;
      // A packet count needs no mark of its own: when received goes from 0 to 12, lost is still 0
      // and unmarked, yet becomes known and gets its pair in the same pass.
      if ((m_first && always) || ((m_changed[stat] || packets) && Known(stat))) InsertPair(stat);
    }
    m_first = false;
    // Cleared after the loop, since the marks decide both updates and insertions.
    std::fill_n(m_changed, kStatCount, false);
    SizeListColumn(m_list, m_widest);
  }

  Shown m_shown;
  bool m_changed[kStatCount] = {};
  int m_row[kStatCount];  // the label row of each figure, -1 without a pair
  int m_widest = 0;
  bool m_first = true;  // the first refresh after a rebuild
};

CStatisticsDlg* StatisticsDlgOf(HWND dialog) {
  // Null until a pointer has been stored in the window, which is why the messages below test it.
  return reinterpret_cast<CStatisticsDlg*>(GetWindowLongPtrW(dialog, GWL_USERDATA));
}

}  // namespace

INT_PTR CALLBACK StatisticsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR result;
  // The messages shared by the information windows are taken first; the switch sees only what is
  // left.
  if (InfoWindowCommonMessage<CStatisticsDlg>(dialog, message, wParam, lParam, IDC_STATISTICS_LIST, &result))
    return result;
  CStatisticsDlg* self = StatisticsDlgOf(dialog);
  switch (message) {
    case WM_PLAYER_SHOWSTATISTICS:
      ShowWindow(dialog, static_cast<int>(wParam));
      // Each request to show rebuilds the list, also when the window is already open.
      if (self) self->Rebuild();
      return TRUE;
    case WM_PLAYER_STATISTICS:
      // The pointer is good only while this message is handled, so Take copies the texts.
      if (self && wParam) self->Take(*reinterpret_cast<const StatisticsRecord*>(wParam));
      return TRUE;
  }
  return FALSE;
}
