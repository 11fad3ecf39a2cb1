// Texts for audio-stream descriptions: stream-type names, the ISO 639
// language names behind language descriptors, audio types and the AC-3
// mark of a PMT entry's descriptors.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

struct Iso639Language {
  char name[32];      // English, zero-padded
  char iso639_1[4];   // two letters or empty
  char iso639_2T[4];  // three letters
  char iso639_2B[4];
};
extern const Iso639Language Iso639LanguageTable[];
extern const int Iso639LanguageCount;

enum { DESCRIPTOR_TEXT = 64 };

// What a PMT entry's descriptors say; the caller clears it.
struct DescriptorTexts {
  WCHAR ac3[DESCRIPTOR_TEXT];
  WCHAR language[DESCRIPTOR_TEXT];
  WCHAR audioType[DESCRIPTOR_TEXT];
};

// Mode 4: the three letters at `code` against the ISO 639-2 codes; any
// other mode: the first two against ISO 639-1. The English name, else the
// two letters as they are. `code` holds at least as many bytes as the mode
// compares (3 or 2). One static buffer, overwritten by the next call.
const WCHAR* LookupIso639Language(const uint8_t* code, int mode);
// One static buffer, overwritten by the next call.
const WCHAR* AudioTypeText(uint32_t audio_type);
// At most DESCRIPTOR_TEXT characters with the terminator.
void AudioStreamTypeName(uint32_t stream_type, WCHAR* text);
// Walks tag, length and body; a descriptor running past `length` ends the
// walk.
void ParseStreamDescriptors(const uint8_t* descriptors, uint32_t length, DescriptorTexts* texts);
