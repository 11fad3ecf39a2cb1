// Fuzz target of the fixed-point Vorbis decoder: header packets, the
// synthesis set-up and audio packets with their block-in and read-out, as
// the filter library drives them. Input: byte 0 flags (bit 0: granule
// positions on the audio packets, bit 1: the last packet ends the stream),
// bit 2: each audio packet's last 8 bytes also give its granule position,
// bit 3: an audio packet whose last byte is odd ends the stream), then
// packets, each a 16-bit little-endian length and its bytes; the first three
// are the header packets.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "acodec/vorbis/ivorbis.h"

using namespace ivorbis;

namespace {

struct Records {
  ivorbis_info vi;
  ivorbis_comment vc;
  ivorbis_dsp_state vd;
  ivorbis_block vb;
};

Records& records() {
  static Records r;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Records& r = records();
  ivorbis_block_clear(&r.vb);
  ivorbis_dsp_clear(&r.vd);
  ivorbis_comment_clear(&r.vc);
  ivorbis_info_clear(&r.vi);
  const int flags = data[0];
  size_t pos = 1;
  int64_t number = 0, samples = 0;
  bool ready = false;
  static unsigned char copy[65536];  // the packet alone, so reads past it are caught
  while (pos + 2 <= size) {
    const size_t len = std::min<size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
    pos += 2;
    unsigned char* bytes = len ? new unsigned char[len] : copy;
    std::memcpy(bytes, data + pos, len);
    pos += len;
    ivorbis_packet op{bytes, static_cast<long>(len), number == 0, 0, -1, number};
    if (pos + 2 > size && (flags & 2)) op.e_o_s = 1;
    if (number < 3) {
      ivorbis_synthesis_headerin(&r.vi, &r.vc, &op);
      if (number == 2 && r.vi.modes > 0 && _vds_shared_init(&r.vd, &r.vi) == 0) {
        ivorbis_block_init(&r.vb, &r.vd);
        ready = true;
      }
    } else if (ready) {
      if (flags & 1) op.granulepos = samples;
      if ((flags & 4) && len >= 8) std::memcpy(&op.granulepos, bytes + len - 8, 8);
      if ((flags & 8) && len && (bytes[len - 1] & 1)) op.e_o_s = 1;
      if (ivorbis_synthesis(&r.vb, &op) == 0) {
        if (ivorbis_blockin(&r.vd, &r.vb) < 0) {
          r.vd.pcm_current = r.vd.pcm_returned = 0;
        } else {
          const int n = ivorbis_pcm_out(&r.vd);
          int64_t sum = 0;
          for (int c = 0; c < r.vi.channels; c++)
            for (int i = 0; i < n; i++) sum += r.vd.pcmret[c][i];
          samples += n + (sum & 1);
          if (ivorbis_pcm_read(&r.vd, n) != 0) __builtin_trap();
        }
      }
    }
    if (len) delete[] bytes;
    number++;
  }
  return 0;
}
