// Fuzz target of the AVI demultiplexer filter's parser and indexes: open
// the input, read every stream from its start (through its index, or
// linearly), seek into the middle and past the end, walk the key frames
// backwards from the end, close. The input is the whole file.
#include <climits>
#include <cstdint>
#include <vector>

#include "filters/avidemux/aviparser.h"
#include "tests/filters/psdemux/memreader.h"

namespace {

// Bounds the walks: a damaged index may be long, never endless.
constexpr int kLimit = 20000;

void readForward(CAviParser& parser, CAviStream& s, REFERENCE_TIME from) {
  if (!s.index.present) s.moviCursor = parser.MoviCursor();
  s.Seek(&parser, from);
  uint64_t position;
  uint32_t size;
  bool key;
  for (int n = 0; n < kLimit && s.ReadNextChunk(&parser, &position, &size, &key); n++) {
    if (s.index.present) s.index.Advance(size);
    s.TimeAtPosition(s.index.position);
  }
}

void readBackward(CAviParser& parser, CAviStream& s) {
  if (!s.index.present) return;
  s.Seek(&parser, s.GetDuration());
  uint64_t position;
  uint32_t size;
  for (int n = 0; n < kLimit && s.index.KeyEntryAtOrBefore(&parser, &position, &size); n++) {
    s.ChunkDuration(size);
    s.index.StepBack(&parser);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pstest::MemReader reader(std::vector<BYTE>(data, data + size));
  CAviParser parser;
  if (FAILED(parser.Open(&reader))) return 0;
  parser.GetFileDuration();
  for (size_t n = 0; n < parser.StreamCount(); n++) {
    auto s = parser.Stream(n);
    readForward(parser, *s, 0);
    readForward(parser, *s, s->GetDuration() / 2);
    const REFERENCE_TIME duration = s->GetDuration();  // saturates at the 64-bit limit
    readForward(parser, *s, duration > INT64_MAX - 10000000 ? duration : duration + 10000000);
    readBackward(parser, *s);
  }
  parser.Close();
  return 0;
}
