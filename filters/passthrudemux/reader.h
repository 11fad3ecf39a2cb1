// The pass-through engine's reader: the prescan reader over the upstream
// IAsyncReader (total and available length, position, block reads) with
// the state of the MPEG audio scan that judges constant or variable bit
// rate, and the VC-1 parse state of a VC-1 connection.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "filters/psparse/prescan.h"
#include "formats/endtags.h"

struct MpegAudioScanState {
  int forceShortScan = 1;                      // never probe at sixteen places
  int cbrLimit = 100;                          // unchanged bit-rate indexes beyond which a stream is CBR
  LONGLONG fullScanSize = 0xC00000;            // files this large get sixteen probes
  LONGLONG scanWithin = 0x7FFFFFFFFFFFFFFFLL;  // no scan reads beyond this position
  int sameBitrateRun = 0;
  int lastBitrateIndex = -1;
  int bitrateChanges = 0;
};

struct Vc1ParseState {
  int profile;  // 0 simple, 1 main, 3 advanced
  int level;
  LONG headerSize;  // the first frame's offset in the file
  BOOL extended;    // test-file frames carry a time stamp behind their size
};

class CPTReader : public CPrescanReader {
 public:
  using CPrescanReader::CPrescanReader;

  // Where the tags appended to the file (ID3v1, APE, Lyrics3, ID3v2 with
  // a footer) begin: the end of its sound. Read once, from the file's last
  // 4 KB (and further back only behind a tag that reaches past them).
  LONGLONG SoundEnd() {
    if (m_soundEnd >= 0) return m_soundEnd;
    const LONGLONG total = TotalLength();
    if (total <= 0) return m_soundEnd = 0;
    const LONGLONG tailAt = std::max<LONGLONG>(total - kTail, 0);
    const LONG tailBytes = static_cast<LONG>(total - tailAt);
    std::vector<BYTE> tail(static_cast<size_t>(tailBytes));
    const bool tailRead = Reader()->SyncRead(tailAt, tailBytes, tail.data()) == S_OK;
    m_soundEnd = static_cast<LONGLONG>(
        formats::end_tags_start(static_cast<uint64_t>(total), [&](uint64_t at, size_t n, uint8_t* out) {
          if (tailRead && static_cast<LONGLONG>(at) >= tailAt) {
            memcpy(out, tail.data() + (static_cast<LONGLONG>(at) - tailAt), n);
            return true;
          }
          return Reader()->SyncRead(static_cast<LONGLONG>(at), static_cast<LONG>(n), out) == S_OK;
        }));
    return m_soundEnd;
  }

  MpegAudioScanState scan;
  std::unique_ptr<Vc1ParseState> vc1;  // a VC-1 connection's

 private:
  enum { kTail = 4096 };
  LONGLONG m_soundEnd = -1;
};
