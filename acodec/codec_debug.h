// Debug output of the audio codec libraries: a wide printf-style print and
// the widening of a narrow format for it.
#pragma once

#include "platform/wince/wince.h"

// Formats into a buffer of 500 wide characters (longer text is cut) and
// writes it with OutputDebugStringW, unchanged: the messages carry their own
// line feed.
void codec_debug_print(LPCWSTR format, ...);

// A refusal: the sentence for the person ("WAV format 0x0003 (IEEE float)
// is not decoded"), written as a debug line too, and noted for the error
// event the calling thread raises next (kit::refusal_note). No line feed
// and no full stop.
void codec_refusal(LPCWSTR format, ...);

// Copies a narrow format, one byte to one wide character, into a buffer of
// 512 wide characters (longer formats are cut) and returns it. One buffer per
// thread: the next call on the thread overwrites it.
LPCWSTR codec_widen_format(const char* format);
