// Debug output of the audio codec libraries: a wide printf-style print and
// the widening of a narrow format for it.
#pragma once

#include "platform/wince/wince.h"

// Formats into a buffer of 500 wide characters (longer text is cut) and
// writes it with OutputDebugStringW, unchanged: the messages carry their own
// line feed.
void codec_debug_print(LPCWSTR format, ...);

// A refusal: the decoder's own debug line (`debug_line`, formatted, with
// its line feed; nullptr where the decoder has none) written as it stands,
// then the sentence for the person ("WAV format 0x0003 (IEEE float) is not
// decoded") written as a debug line too and noted for the error event the
// calling thread raises next (kit::refusal_note). The sentence has no line
// feed and no full stop.
void codec_refusal(LPCWSTR debug_line, LPCWSTR format, ...);

// Copies a narrow format, one byte to one wide character, into a buffer of
// 512 wide characters (longer formats are cut) and returns it. One buffer per
// thread: the next call on the thread overwrites it.
LPCWSTR codec_widen_format(const char* format);
