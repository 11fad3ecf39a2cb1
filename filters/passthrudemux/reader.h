// The pass-through engine's reader: the prescan reader over the upstream
// IAsyncReader (total and available length, position, block reads) with
// the state of the MPEG audio scan that judges constant or variable bit
// rate, and the VC-1 parse state of a VC-1 connection.
#pragma once

#include <memory>

#include "filters/psparse/prescan.h"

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

  MpegAudioScanState scan;
  std::unique_ptr<Vc1ParseState> vc1;  // a VC-1 connection's
};
