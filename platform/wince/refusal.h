// Why something was refused, in a sentence for a person ("ADTS AAC at 7350
// Hz (sampling index 12) is not decoded"). The code that refuses notes it; it
// is kept for the calling thread until the error event raised on that
// thread, or the graph build it happened in, carries it to the application
// (EC_REFUSAL, dshow/strmif.h). At most 8 are kept; the oldest go.
#pragma once

#include <string>
#include <vector>

namespace kit {

void refusal_note(const std::wstring& sentence);
// The calling thread's notes, oldest first; they are forgotten.
std::vector<std::wstring> refusal_take();

}  // namespace kit
