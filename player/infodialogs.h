// The modeless information windows: Properties (110) and Statistics (3),
// and the pieces of their texts that are computed apart from a window.
#pragma once

#include <string>
#include <vector>

#include "player/playerwindow.h"  // first: the window system's types

#define IDD_STATISTICS 3
#define IDD_PROPERTIES 110
#define IDC_PROPERTIES_LIST 1007
#define IDC_STATISTICS_LIST 1008
#define IDS_PROTOCOL_FIRST 114  // 114..120: source protocols 1..7

INT_PTR CALLBACK PropertiesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK StatisticsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The filters of a graph and their connections, as the Properties window
// examines them: at most this many filters, and pins of each.
constexpr int kMaxGraphFilters = 16;
constexpr int kMaxFilterPins = 4;

struct GraphNode {
  int feeds[kMaxFilterPins];  // per connected output pin: the filter it feeds
  int feedCount = 0;
  bool connected = false;  // some pin is connected
};

// One chain row per filter that is not an orphan: the filters on the path
// that feeds it ("0->1->2"), "   orphan" and the orphans' numbers when the
// graph has any.
std::vector<std::wstring> ChainRows(const GraphNode* nodes, int count);

// Whole seconds as "hh:mm:ss" from an hour on, else "mm:ss".
std::wstring FormatDuration(unsigned long seconds);
// A sample rate as kilohertz, "44.1KHz".
std::wstring FormatFrequency(unsigned long samplesPerSecond);
