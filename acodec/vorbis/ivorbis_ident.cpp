/*
 * Counts significant bits and recognises a stream's first Vorbis header, keeping no state.
 */
#include "ivorbis_ident.h"

#include <cstring>

#include "ivorbis.h"

namespace ivorbis {

int ivorbis_ilog(uint32_t value) {
  int bits = 0;
  while (value) {
    bits++;
    value >>= 1;
  }
  return bits;
}

int ivorbis_synthesis_idheader(const ivorbis_packet* packet) {
  // Seven bytes cover the type byte and the six compared below.
  if (!packet || !packet->b_o_s || packet->bytes < 7 || !packet->packet) return 0;
  return packet->packet[0] == 1 && std::memcmp(packet->packet + 1, "vorbis", 6) == 0;
}

}  // namespace ivorbis
