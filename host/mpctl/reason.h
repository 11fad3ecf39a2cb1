// Why a clip was refused, in the words of the filter that refused it: the
// graph's filters say so on the debug output only, so the control reads the
// lines written since the clip was asked for and picks the one that names a
// refusal.
#pragma once

#include <string>
#include <vector>

namespace kit::mpctl {

// The refusal among `lines` as a sentence ("RGB JPEG (...) is not decoded:
// YCbCr and greyscale are."), or empty when none names one. A line saying
// what is not decoded, read or played, or what is refused, is preferred to
// one that only says "unsupported"; among equals the first.
std::wstring refusal_reason(const std::vector<std::string>& lines);

}  // namespace kit::mpctl
