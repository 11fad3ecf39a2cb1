// libFLAC's encoder writing to memory, for tests that make FLAC files at
// test time: the bytes as a file holds them (STREAMINFO and SEEKTABLE
// filled in at the end) and where each frame begins.
#pragma once

#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace flac_test {

struct EncodedFlac {
  std::vector<uint8_t> file;
  std::vector<size_t> frameOffsets;
  size_t at = 0;  // where the encoder writes next
};

inline FLAC__StreamEncoderWriteStatus write_encoded(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                                    unsigned samples, unsigned, void* client) {
  auto* out = static_cast<EncodedFlac*>(client);
  if (samples > 0) out->frameOffsets.push_back(out->at);
  if (out->file.size() < out->at + n) out->file.resize(out->at + n);
  memcpy(out->file.data() + out->at, buffer, n);
  out->at += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
inline FLAC__StreamEncoderSeekStatus seek_encoded(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  static_cast<EncodedFlac*>(client)->at = static_cast<size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}
inline FLAC__StreamEncoderTellStatus tell_encoded(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  *offset = static_cast<EncodedFlac*>(client)->at;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Starts `e` (its settings made) writing into `out`.
inline FLAC__StreamEncoderInitStatus init_encoded(FLAC__StreamEncoder* e, EncodedFlac* out) {
  return FLAC__stream_encoder_init_stream(e, write_encoded, seek_encoded, tell_encoded, nullptr, out);
}

}  // namespace flac_test
