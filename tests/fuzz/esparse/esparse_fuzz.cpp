// Fuzz target of the demultiplexer framework's header parsers: the first
// byte chooses the parser (and the settings the filters pass), the rest is
// its input, handed over in a buffer of exactly its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/debugreport.h"
#include "filters/demuxbase/demux.h"
#include "filters/demuxbase/esparse.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_TSDEMUX;

namespace {

const EsParseSettings kSettings[] = {
    {.rawAacTag = 0x00FF, .adifMonoChannels = 2, .reportUnknownNal = true},
    {.rawAacTag = 0x00FF, .adifMonoChannels = 1, .reportUnknownNal = true},
    {.rawAacTag = WAVE_FORMAT_RAW_AAC_FRAMED, .adifMonoChannels = 1, .reportUnknownNal = false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int parser = data[0] % 10;
  const EsParseSettings& settings = kSettings[data[0] / 10 % 3];
  std::vector<BYTE> in(data + 1, data + size);
  const BYTE* p = in.empty() ? nullptr : in.data();
  const ULONG n = static_cast<ULONG>(in.size());
  switch (parser) {
    case 0: {
      MpegVideoSeqInfo info{};
      ParseMpegVideoSeqHeader(p, n, &info);
      break;
    }
    case 1: {
      AC3HeaderInfo info{};
      ParseAC3Header(p, n, &info);
      break;
    }
    case 2: {
      WAVEFORMATEX wfx{};
      ParseMpegAudioHeader(p, n, &wfx);
      break;
    }
    case 3: {
      WAVEFORMATEX wfx{};
      ProbeAACHeader(p, n, &wfx, settings);
      break;
    }
    case 4: {
      WAVEFORMATEX wfx{};
      BYTE* index = nullptr;
      int count = 0, offset = 0;
      ParseAACHeader(p, &wfx, &index, &count, static_cast<int>(n), &offset, settings);
      std::free(index);
      break;
    }
    case 5: {
      WAVEFORMATEX wfx{};
      parse_ADIF_header(p, &wfx, static_cast<int>(n), settings);
      break;
    }
    case 6: {
      int w = 0, h = 0;
      ParseH264Size(p, n, &w, &h, settings);
      break;
    }
    case 7: {
      UINT w = 0;
      int h = 0;
      ParseMpeg4VolSize(p, static_cast<int>(n), &w, &h);
      break;
    }
    case 8: {
      LONG offset = 0;
      FindMpegVideoKeyFrame(p, n, &offset);
      break;
    }
    default: {
      // Every start code in turn, as the engines walk a buffer.
      const BYTE* cursor = p;
      ULONG left = n;
      while (cursor && FindStartCodePrefix(&cursor, &left)) {
        cursor += 3;
        left -= 3;
      }
      break;
    }
  }
  return 0;
}
