// The sound file kinds that name themselves in their first bytes: "fLaC",
// "OggS", "RIFF"/"RF64" with "WAVE" or "RMP3", "FORM" with "AIFF" or
// "AIFC", "MAC ". Such a file is that kind or refused as it: a scan of the
// bytes after the mark finds what the samples happen to hold (start codes,
// transport packets, frame sync words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace formats {

enum class SoundMark { None, Flac, Ogg, Wave, Aiff, Ape };

inline SoundMark sound_mark(const uint8_t* data, size_t length) {
  auto at = [&](size_t offset, const char* text) {
    return offset + 4 <= length && std::memcmp(data + offset, text, 4) == 0;
  };
  if (at(0, "fLaC")) return SoundMark::Flac;
  if (at(0, "OggS")) return SoundMark::Ogg;
  if ((at(0, "RIFF") || at(0, "RF64")) && (at(8, "WAVE") || at(8, "RMP3"))) return SoundMark::Wave;
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return SoundMark::Aiff;
  if (at(0, "MAC ")) return SoundMark::Ape;
  return SoundMark::None;
}

}  // namespace formats
