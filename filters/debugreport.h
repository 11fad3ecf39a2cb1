// The debug lines of the filter files: the file's prefix, the message and
// CR LF, within 256 wide characters, through OutputDebugStringW. A refusal
// goes the same way and also to the person (FilterRefusal).
#pragma once

#include "platform/wince/wince.h"

// The filter files that write these lines, and their prefixes.
enum FilterDebugFile {
  FILTER_DEBUG_TSDEMUX,    // transport-stream demultiplexer
  FILTER_DEBUG_PSDEMUX,    // program-stream demultiplexer
  FILTER_DEBUG_PASSTHRU,   // pass-through demultiplexer
  FILTER_DEBUG_OMBRITH,    // lossless audio decoder
  FILTER_DEBUG_HASTREL,    // Vorbis and Speex decoders
  FILTER_DEBUG_AUDIOCORE,  // audio post-processing
  FILTER_DEBUG_QUORLEN,    // PCM decoder
  FILTER_DEBUG_VELITRA,    // AAC decoder
  FILTER_DEBUG_FILES
};
extern const WCHAR* const g_FilterDebugPrefixes[FILTER_DEBUG_FILES];

// Each filter file defines which one it is (FILTER_DEBUG_FILES: it prints
// none of these lines):
//   const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_TSDEMUX;
extern const FilterDebugFile g_FilterDebugFile;

// Longer messages and lines are cut to fit.
void FilterDebugReport(LPCWSTR format, ...);

// A refusal: the debug line as FilterDebugReport writes it, and the message
// as a sentence for the person ("ADTS AAC at 7350 Hz (sampling index 12) is
// not decoded"), said by the filter whose call is in progress on this thread
// (CFilterCall): with the error event it raises in that call (EC_REFUSAL), or
// as the call ends when none follows (EC_REFUSAL_STILLPLAYING); in a graph
// build, with the build when it fails. Written with no module tag, lower
// case first and no full stop: the application makes it a sentence.
void FilterRefusal(LPCWSTR format, ...);
