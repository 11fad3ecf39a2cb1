#include "filters/passthrudemux/mpascan.h"

#include <cstring>
#include <cwchar>
#include <memory>

#include "filters/debugreport.h"

namespace {

const WCHAR kSettingsKey[] = L"CLSID\\{DC4EE099-C9EA-49c8-9FA2-0A173D1522F1}\\Pins\\Input";
enum { kMaxValues = 12, kMaxName = 256, kLowBytes = 512, kRefill = 4096 };

// Headers in a row, each where the one before ends, that make a stream MPEG
// audio: one header-like word turns up in video and other data by chance.
// A run broken by other bytes counts from more than kLongRun frames, or
// from kMinRun when what follows is what files hold between or after
// frames: zero bytes (padding, a gap), a tag (ID3v1 "TAG", ID3v2 "ID3",
// APE "APETAGEX", Lyrics3 "LYRICSBEGIN"), the end of the sound (where the
// tags appended to the file begin). A file of fewer frames is taken when
// they are all its sound: the first at the scan's start, each where the
// one before ends, the last ending where the sound does.
enum { kMinRun = 3, kLongRun = 20 };

// What may follow the last frame of a run at p (`left` bytes, at least 1).
bool run_may_end_at(const BYTE* p, LONG left) {
  if (p[0] == 0) return true;
  for (const char* tag : {"TAG", "ID3", "APETAGEX", "LYRICSBEGIN"}) {
    const size_t n = strlen(tag);
    if (static_cast<size_t>(left) >= n && memcmp(p, tag, n) == 0) return true;
  }
  return false;
}

// A frame header at p (4 bytes) by the shared rules; FALSE for no candidate.
BOOL frame_at(const BYTE* p, MpegAudioFrame* f) { return ParseMpegAudioFrame(PsCodeAt(p), f); }

}  // namespace

void MpegAudioReadSettings(MpegAudioScanState* scan) {
  *scan = MpegAudioScanState{};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0; i < kMaxValues; i++) {
    WCHAR name[kMaxName + 1];
    DWORD nameChars = kMaxName + 1, type = 0, value = 0, size = sizeof(value);
    LONG e = RegEnumValueW(key, i, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (e == ERROR_NO_MORE_ITEMS) break;
    // The registration's own text values stand in the key too: a value
    // that is no 32-bit number is passed over.
    if (e != ERROR_SUCCESS || size != sizeof(value)) continue;
    if (wcscmp(name, L"ForceShortVbrScan") == 0) scan->forceShortScan = static_cast<int>(value);
    else if (wcscmp(name, L"Mp3CbrLimit") == 0) scan->cbrLimit = static_cast<int>(value);
    else if (wcscmp(name, L"Mp3FullFileScanSize") == 0) scan->fullScanSize = value;
    else if (wcscmp(name, L"Mp3FileScanWithin") == 0) scan->scanWithin = value;
  }
  RegCloseKey(key);
}

int Prescan_audio_only_MPA(CPTReader* reader, const BYTE* buffer, LONG length, LONGLONG bufferPosition,
                           LONGLONG filePosition, WAVEFORMATEX* wfx, int mode) {
  MpegAudioScanState& s = reader->scan;
  const ULONG block = mode == MPA_SCAN_LONG ? 0x80000 : 0x10000;
  std::unique_ptr<BYTE[]> own;
  const BYTE* data = nullptr;
  LONG left = 0;      // bytes from `data`
  LONGLONG base = 0;  // file position of data[0]
  LONGLONG offset = filePosition - bufferPosition;
  // Once a read comes back short, the data ends with the file: its last
  // bytes are scanned too (a short file is all last bytes).
  bool atEnd = false;
  if (buffer && offset >= 0 && length >= static_cast<LONG>(block) && offset < length) {
    // The block lies in the caller's buffer.
    data = buffer + offset;
    left = static_cast<LONG>(std::min<LONGLONG>(length - offset, block));
    base = filePosition;
    reader->SetPosition(filePosition + block);
  } else {
    BYTE* read = nullptr;
    reader->SetPosition(filePosition);
    left = static_cast<LONG>(reader->ReadBlock(&read, block));
    own.reset(read);
    data = read;
    base = filePosition;
    atEnd = left < static_cast<LONG>(block);  // the file ends within the block
  }
  if (!data || left <= 0) {
    FilterDebugReport(L"Prescan_audio_only_MPA unable to read data");
    return 0;
  }
  LONG i = 0, count = 0, mode3 = 0, rate = 0;
  LONGLONG sum = 0;
  LONGLONG runStart = -1;  // file position of the run's first frame
  bool wholeFile = false;  // the run is every byte from filePosition to the sound's end
  auto low = [&] { return atEnd ? 3 : kLowBytes - 1; };
  while (left - i > low()) {
    if (!atEnd && left - i < kRefill) {
      // Fresh bytes from the current position.
      BYTE* read = nullptr;
      reader->SetPosition(base + i);
      LONG got = static_cast<LONG>(reader->ReadBlock(&read, block));
      if (got == 0) {
        FilterDebugReport(L"Prescan_audio_only_MPA2 unable to read data");
        return 0;
      }
      own.reset(read);
      data = read;
      base += i;
      i = 0;
      left = got;
      if (got < static_cast<LONG>(block)) atEnd = true;
    }
    MpegAudioFrame f{};
    while (left - i > low() && !frame_at(data + i, &f)) i++;
    if (left - i <= low()) break;
    if (base + i > s.scanWithin) break;
    if (f.kbps == 0) {  // free format: the run restarts
      i++;
      count = 0;
      sum = 0;
      continue;
    }
    if (f.bitrateIndex == s.lastBitrateIndex) {
      s.sameBitrateRun++;
    } else {
      s.lastBitrateIndex = f.bitrateIndex;
      s.sameBitrateRun = 0;
      s.bitrateChanges++;
    }
    sum += f.kbps;
    // The run's first frame gives the format: the stream starts in it (a
    // file joined from two goes on in another, which the decoder announces).
    if (count == 0) {
      mode3 = f.mode == 3;
      rate = f.sampleRate;
      runStart = base + i;
    }
    count++;
    // Where the data holds the file's end, a frame may end where its tags begin.
    if (atEnd && base + i + f.frameLength == reader->SoundEnd() && reader->SoundEnd() < reader->TotalLength()) {
      // The last frame, tags behind it.
      wholeFile = runStart == filePosition;
      break;
    }
    if (left - i > f.frameLength + 1) {
      i += f.frameLength;
      if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) {
        if (count > kLongRun || (count >= kMinRun && run_may_end_at(data + i, left - i))) break;
        count = 0;
        sum = 0;
      }
    } else if (atEnd && left - i >= f.frameLength) {
      wholeFile = runStart == filePosition && left - i == f.frameLength;
      break;  // the last frame ends with the file
    } else {
      // The frame runs past the data: its successor cannot be seen, so a
      // run too short to count ends here.
      if (count > kLongRun) break;
      if (count < kMinRun) {
        count = 0;
        sum = 0;
      }
      i++;
    }
    if ((mode == MPA_SCAN_SHORT && count > s.cbrLimit + 5) || (mode == MPA_SCAN_PROBE && count > 10) ||
        (s.sameBitrateRun > s.cbrLimit && s.bitrateChanges < 5))
      break;
  }
  if (count < kMinRun && !wholeFile) return 0;
  wfx->nChannels = mode3 ? 1 : 2;
  wfx->nSamplesPerSec = static_cast<DWORD>(rate);
  wfx->wBitsPerSample = 16;
  wfx->nAvgBytesPerSec = static_cast<DWORD>(sum * 125 / count);
  if (wfx->nAvgBytesPerSec != 0 && static_cast<LONGLONG>(wfx->nAvgBytesPerSec) * 8 < 720001) {
    wfx->wFormatTag = 0x50;
    return 1;
  }
  wfx->nAvgBytesPerSec = 0;
  return 0;
}

int MpegAudioScan(CPTReader* reader, const BYTE* buffer, LONG length, LONGLONG dataStart, WAVEFORMATEX* wfx,
                  BOOL hint) {
  MpegAudioScanState& s = reader->scan;
  MpegAudioReadSettings(&s);
  s.lastBitrateIndex = -1;
  s.sameBitrateRun = s.bitrateChanges = 0;
  if (reader->TotalLength() < s.fullScanSize || s.forceShortScan) {
    int found = Prescan_audio_only_MPA(reader, buffer, length, dataStart, dataStart, wfx, MPA_SCAN_SHORT);
    if (!found && hint)
      found = Prescan_audio_only_MPA(reader, buffer, length, dataStart, dataStart, wfx, MPA_SCAN_LONG);
    return found;
  }
  int total = 0, changes = 0;
  LONGLONG step = reader->TotalLength() / 16;
  for (int p = 0; p < 16; p++) {
    s.sameBitrateRun = s.bitrateChanges = 0;
    if (!Prescan_audio_only_MPA(reader, buffer, length, dataStart, p * step, wfx, MPA_SCAN_PROBE)) return 0;
    total += s.sameBitrateRun;
    if (s.bitrateChanges > 5) changes += s.bitrateChanges;
    if (total > s.cbrLimit) {  // constant bit rate
      s.sameBitrateRun = total;
      s.bitrateChanges = 0;
      return 1;
    }
    if (changes >= 11 && changes > total) break;
  }
  s.sameBitrateRun = total;
  s.bitrateChanges = changes;
  return 1;
}

void MpegAudioSetup(CPTReader* reader, const BYTE* buffer, LONG length, LONGLONG dataStart, WAVEFORMATEX* wfx) {
  MpegAudioScanState& s = reader->scan;
  if (s.forceShortScan || (s.sameBitrateRun > s.cbrLimit && s.bitrateChanges < 5)) return;
  WAVEFORMATEX found = *wfx;  // kept when no probe succeeds: the play time needs a rate
  s.lastBitrateIndex = -1;
  s.sameBitrateRun = s.bitrateChanges = 0;
  LONGLONG sum = 0;
  int probes = 0;
  if (reader->TotalLength() >= s.fullScanSize) {
    LONGLONG step = (reader->TotalLength() - dataStart) / 16;
    for (int p = 0; p < 16; p++) {
      WAVEFORMATEX probe{};
      if (Prescan_audio_only_MPA(reader, buffer, length, dataStart, dataStart + p * step, &probe, MPA_SCAN_PROBE)) {
        sum += probe.nAvgBytesPerSec;
        probes++;
        found = probe;
      }
      if (s.sameBitrateRun > s.cbrLimit && s.bitrateChanges < 5) break;
    }
  } else {
    WAVEFORMATEX probe{};
    if (Prescan_audio_only_MPA(reader, buffer, length, dataStart, dataStart, &probe, MPA_SCAN_LONG)) {
      sum = probe.nAvgBytesPerSec;
      probes = 1;
      found = probe;
    }
  }
  if (probes > 0) found.nAvgBytesPerSec = static_cast<DWORD>(sum / probes);
  *wfx = found;
}
