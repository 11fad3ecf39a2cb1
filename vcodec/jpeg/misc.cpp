// Frame and scan set-up: the SOF variant check, the scan set-up with its
// end-of-scan actions and operator pause, and the reader helpers that skip
// data.
#include <cstdio>
#include <cstdlib>

#include "jpeg.h"

namespace jpeg {

static bitstream_t* const bs = &vcodecBitstream;

bool input_ended(void) { return bs->position >= bs->length && (bs->discontinuity || bs->endOfStream || !bs->node); }

void skip_bytes(int count) {
  for (; count > 0; count--) {
    bsGetBits(bs, 8);
    if (bs->bitCount <= 0 && input_ended()) return;
  }
}

void skip_scan_data(void) {
  bsByteAlign(bs);
  if (bs->unstuffing != BS_UNSTUFF_OFF) {
    // The cached bytes were loaded with unstuffing on (a stuffed 0xFF 0x00
    // is one 0xFF there): step back over them in the node and read them
    // again as they stand, so a marker is told from stuffed data.
    int cached = bs->bitCount > 0 ? bs->bitCount / 8 : 0;
    uint32_t at = bs->position;
    while (cached > 0 && at > 0) {
      at--;
      bool dropped = bs->data[at] == 0x00 && at > 0 && bs->data[at - 1] == 0xFF;
      if (!dropped) cached--;
    }
    if (cached == 0) {
      bs->position = at;
      bs->bitCount = 0;
      bs->cache = 0;
    }
    bs->unstuffing = BS_UNSTUFF_OFF;
  }
  for (;;) {
    uint32_t v = bsShowBits(bs, 16);
    if (bs->bitCount < 16 && input_ended()) return;
    // A marker: 0xFF and a byte that is neither stuffing, fill nor RSTn.
    if ((v >> 8) == 0xFF && (v & 0xFF) != 0x00 && (v & 0xFF) != 0xFF && (v & 0xF8) != 0xD0) return;
    bsSkipBits(bs, 8);
  }
}

bool sof_start(jpegContext_t* c, uint16_t marker) {
  log_message(LOG_INFO, LOG_VDEC, 1, "SOF%d\n", marker & 0xF);
  switch (marker) {
    case 0xFFC2:
    case 0xFFC6:
    case 0xFFCA:
    case 0xFFCE: c->progressive = 1; break;
    default: c->progressive = 0; break;
  }
  // Lossless frames, and the arithmetic-coded ones (SOF9 and up), which
  // the Huffman scan decoders would turn into garbage.
  bool lossless = (marker & 3) == 3;
  bool arithmetic = marker >= 0xFFC9;
  if (lossless || arithmetic) {
    LOG_ASSERT(EQ, OutOfBounds, ">unsupported JPEG encoding SOF %04X\n", marker);
    return false;
  }
  return true;
}

void sos_end(jpegContext_t* c) {
  log_message(LOG_INFO, LOG_VDEC, 1, "SOS: Ns %d, Ss %d, Se %d, Ah %d, Al %d\n", c->Ns, c->Ss, c->Se, c->Ah, c->Al);
  bool buffers = true;
  for (int i = 0; i < c->Ns; i++) {
    jpegScanComponent_t* sc = &c->scan[i];
    sc->component = nullptr;
    for (int j = 0; j < c->Nf && !sc->component; j++)
      if (c->components[j].C == sc->Cs) sc->component = &c->components[j];
    if (!sc->component) {
      LOG_ASSERT(EQ, NullParam, ">no fcsp\n");
      skip_scan_data();
      return;
    }
    sc->component->blockCounter = 0;
    buffers = buffers && sc->component->coefficients;
  }
  // A refused frame, or one whose buffers could not be had, is not decoded.
  if (c->refused || !buffers) {
    skip_scan_data();
    return;
  }
  // A scan that stores coefficients makes the picture come from them.
  for (int i = 0; i < c->Ns; i++) c->scan[i].component->inPicture = 0;
  if (!c->progressive) decode_scan(c);
  else if (c->Ss == 0) decode_scan_dc_progressive(c);
  else decode_scan_ac_progressive(c, &c->scan[0]);
  for (int i = 0; i < c->Ns; i++) c->scan[i].component->scanned = 1;
  bsByteAlign(bs);
  bs->unstuffing = BS_UNSTUFF_OFF;
  // The operator pause below would starve the watchdog.
  vcodecConfig.watchdog = 0;
  log_message(LOG_NOTIFY, LOG_MISC, 1, ">%s hit [ENTER]: ", "sos_end ");
  fflush(stdout);
  kit::debug_flush();
  (void)getchar();
}

void release_frame(jpegContext_t* c) {
  for (jpegComponent_t& comp : c->components) {
    free(comp.coefficients);
    comp.coefficients = nullptr;
  }
  if (c->picture) vsampleRelease(c->picture);
  c->picture = nullptr;
}

}  // namespace jpeg
