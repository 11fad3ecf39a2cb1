// The program-stream tests' in-memory IAsyncReader, noting where each read
// began: the pass-through scan's probes are told by their positions.
#pragma once

#include "tests/filters/psdemux/memreader.h"

namespace pttest {

struct MemReader : pstest::MemReader {
  using pstest::MemReader::MemReader;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
    positions.push_back(position);
    return pstest::MemReader::SyncRead(position, length, buffer);
  }
  std::vector<LONGLONG> positions;
};

}  // namespace pttest
