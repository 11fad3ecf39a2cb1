// The run entry, the marker loop with its 64-entry table, the segment
// parsers and the registration record.
//
// A segment whose values the context cannot hold is refused (OutOfBounds)
// before any of it is stored, and the rest of it is skipped.
#include <cstring>

#include "jpeg.h"

namespace jpeg {

static bitstream_t* const bs = &vcodecBitstream;

static uint32_t get(int n) { return bsGetBits(bs, n); }

// ---- Marker table

typedef void (*markerHandler_t)(jpegContext_t*, uint16_t);

// SOI: nothing to do.
static void parseNone(jpegContext_t*, uint16_t) { noop(); }

static constexpr auto kMarkerTable = [] {
  std::array<markerHandler_t, kMarkerTableSize> t{};
  for (int i = 0; i < kMarkerTableSize; i++) {
    uint16_t m = (uint16_t)(M_SOF0 + i);
    if (m == M_DHT) t[i] = parseDHT;
    else if (m == M_JPG) t[i] = parseSkip;
    else if (m == M_DAC) t[i] = parseDAC;
    else if (m < M_RST0) t[i] = parseSOF;  // SOF0-SOF15
    else if (m < M_SOI) t[i] = parseSkip;  // RST0-RST7, read as segments
    else if (m == M_SOI) t[i] = parseNone;
    else if (m == M_EOI) t[i] = parseEOI;
    else if (m == M_SOS) t[i] = parseSOS;
    else if (m == M_DQT) t[i] = parseDQT;
    else if (m == M_DNL) t[i] = parseDNL;
    else if (m == M_DRI) t[i] = parseDRI;
    else if (m == M_DHP || m == M_EXP || m == 0xFFFF) t[i] = parseBAD;
    else t[i] = parseSkip;  // APP0-APP15, JPG0-JPG13, COM
  }
  return t;
}();

// ---- Run entry and marker loop

void jpeg_decode(jpegContext_t* c) {
  // Everything before the first SOI is ignored, byte by byte.
  bool found = true;
  while (bsShowBits(bs, 16) != M_SOI) {
    if (bs->bitCount < 16 && input_ended()) {
      LOG_ASSERT(EQ, BadStartCode, ">no SOI marker in the input\n");
      found = false;
      break;
    }
    bsSkipBits(bs, 8);
  }
  if (found) high_level_syntax(c);
  // A picture cut short (no EOI) is never shown, and the codec core waits
  // for every picture: release what the frame holds.
  release_frame(c);
  picture_memory_close(c);
  bs->discontinuity = 0;
  qvxhal_wait_idle();
  SetEvent(vcDiscontinuityEvent);
}

void high_level_syntax(jpegContext_t* c) {
  uint16_t marker;
  do {
    marker = (uint16_t)get(16);
    // Fill bytes: any number of 0xFF may come before a marker's code.
    while (marker == 0xFFFF) marker = (uint16_t)(0xFF00 | get(8));
    if (marker < M_SOF0) {
      LOG_ASSERT(EQ, BadMarkerBit, ">bad marker %04X\n", marker);
      // At the end of the input nothing but zeros would follow.
      if (bs->bitCount <= 0 && input_ended()) return;
      continue;
    }
    kMarkerTable[marker - M_SOF0](c, marker);
  } while (marker != M_EOI);
}

// ---- Segments

void parseSOF(jpegContext_t* c, uint16_t marker) {
  if (c->frame) {
    // Its buffers and picture would replace those of the frame in hand.
    LOG_ASSERT(EQ, OutOfBounds, ">second SOF %04X in one picture\n", marker);
    parseSkip(c, marker);
    return;
  }
  uint16_t Lf = (uint16_t)get(16);
  if (Lf < 8) {
    LOG_ASSERT(LT, OutOfBounds, ">frame header of %d bytes\n", Lf);
    skip_bytes(Lf - 2);
    return;
  }
  uint8_t P = (uint8_t)get(8);
  uint16_t Y = (uint16_t)get(16), X = (uint16_t)get(16);
  uint8_t Nf = (uint8_t)get(8);
  int left = Lf - 8;
  if (Nf == 4 && left >= 3 * Nf) {
    LOG_ASSERT(EQ, BadColorSpace, ">CMYK JPEG (4 components) is not decoded: only YCbCr is\n");
    skip_bytes(left);
    c->refused = 1;
    return;
  }
  if (Nf < 1 || Nf > kMaxComponents || left < 3 * Nf) {
    LOG_ASSERT(GT, OutOfBounds, ">%d frame components in %d bytes\n", Nf, Lf);
    skip_bytes(left);
    return;
  }
  jpegComponent_t comp[kMaxComponents] = {};
  bool valid = X >= 1 && Y >= 1 && X <= kMaxDimension && Y <= kMaxDimension;
  for (int i = 0; i < Nf; i++) {
    comp[i].C = (uint8_t)get(8);
    comp[i].H = (uint8_t)get(4);
    comp[i].V = (uint8_t)get(4);
    comp[i].Tq = (uint8_t)get(8);
    valid = valid && comp[i].H >= 1 && comp[i].H <= kMaxSampling && comp[i].V >= 1 && comp[i].V <= kMaxSampling &&
            comp[i].Tq < kQuantTables;
  }
  skip_bytes(left - 3 * Nf);
  if (X > kMaxDimension || Y > kMaxDimension) {
    LOG_ASSERT(EQ, OutOfBounds, ">Unsupported resolution: %d x %d, max is %d x %d\n", X, Y, kMaxDimension,
               kMaxDimension);
    return;
  }
  if (!valid) {
    LOG_ASSERT(EQ, OutOfBounds, ">bad frame header: %d x %d\n", X, Y);
    return;
  }
  // Components named R, G and B hold RGB, which the picture path would
  // show as YCbCr.
  if (Nf == 3 && comp[0].C == 'R' && comp[1].C == 'G' && comp[2].C == 'B') {
    LOG_ASSERT(EQ, BadColorSpace, ">RGB JPEG (components R, G, B) is not decoded: only YCbCr is\n");
    c->refused = 1;
    return;
  }
  bool decodable = sof_start(c, marker);
  // The picture path holds 8-bit samples: 12-bit ones would come out as
  // noise.
  if (decodable && P != 8) {
    LOG_ASSERT(EQ, UnsupportedMedia, ">Unsupported JPEG data precision %d\n", P);
    decodable = false;
  }
  c->sofNumber = (uint8_t)(marker & 0xF);
  c->Lf = Lf;
  c->P = P;
  c->Y = Y;
  c->X = X;
  c->Nf = Nf;
  memcpy(c->components, comp, sizeof comp);
  c->frame = 1;
  if (!decodable) c->refused = 1;
  // A frame that cannot be decoded gets neither buffers nor a picture.
  if (!c->refused) sof_end(c);
}

void parseDHT(jpegContext_t* c, uint16_t) {
  c->Lh = (uint16_t)get(16);
  int left = c->Lh - 2;
  while (left > 0) {
    uint8_t Tc = (uint8_t)get(4), Th = (uint8_t)get(4);
    uint8_t L[16];
    int total = 0;
    for (int i = 0; i < 16; i++) total += L[i] = (uint8_t)get(8);
    left -= 17;
    if (Tc > 1 || Th > 3 || total > kMaxCodes || total > left) {
      LOG_ASSERT(GT, OutOfBounds, ">Huffman table %d/%d of %d codes in %d bytes\n", Tc, Th, total, left);
      skip_bytes(left);
      return;
    }
    jpegHuffTable_t* t = &c->huff[Tc * 4 + Th];
    t->Tc = Tc;
    t->Th = Th;
    memcpy(t->L, L, sizeof L);
    for (int i = 0; i < total; i++) t->values[i] = (uint8_t)get(8);
    left -= total;
    generate_vlc(c, t);
  }
}

void parseDQT(jpegContext_t* c, uint16_t) {
  c->Lq = (uint16_t)get(16);
  int left = c->Lq - 2;
  while (left > 0) {
    uint8_t Pq = (uint8_t)get(4), Tq = (uint8_t)get(4);
    left -= 1;
    int bits = Pq ? 16 : 8;
    if (Tq >= kQuantTables || left < 64 * bits / 8) {
      LOG_ASSERT(GT, OutOfBounds, ">quantisation table %d of %d-bit entries in %d bytes\n", Tq, bits, left);
      skip_bytes(left);
      break;
    }
    c->Pq = Pq;
    c->Tq = Tq;
    for (int i = 0; i < 64; i++) c->quantZigzag[Tq][i] = (uint16_t)get(bits);
    left -= 64 * bits / 8;
  }
  for (int t = 0; t < kQuantTables; t++)
    for (int i = 0; i < 64; i++) c->quantNatural[t][kZigzag[i]] = c->quantZigzag[t][i];
}

void parseSOS(jpegContext_t* c, uint16_t) {
  // Unstuffing from the first byte of the segment; nothing cached before
  // it was a 0xFF whose 0x00 is to go.
  bs->unstuffing = BS_UNSTUFF_JPEG;
  bs->history = 0;
  uint16_t Ls = (uint16_t)get(16);
  uint8_t Ns = (uint8_t)get(8);
  int left = Ls - 3;
  if (Ns < 1 || Ns > kMaxComponents || left < 2 * Ns + 3) {
    LOG_ASSERT(GT, OutOfBounds, ">%d scan components in %d bytes\n", Ns, Ls);
    skip_bytes(left);
    skip_scan_data();
    return;
  }
  jpegScanComponent_t sc[kMaxComponents] = {};
  bool valid = true;
  for (int i = 0; i < Ns; i++) {
    sc[i].Cs = (uint8_t)get(8);
    sc[i].Td = (uint8_t)get(4);
    sc[i].Ta = (uint8_t)get(4);
    valid = valid && sc[i].Td <= 3 && sc[i].Ta <= 3;
    // A scan's components are distinct: one named twice would have its
    // blocks filled twice over, past their end.
    for (int j = 0; j < i; j++) valid = valid && sc[j].Cs != sc[i].Cs;
  }
  uint8_t Ss = (uint8_t)get(8), Se = (uint8_t)get(8);
  uint8_t Ah = (uint8_t)get(4), Al = (uint8_t)get(4);
  skip_bytes(left - 2 * Ns - 3);
  if (!valid || Se > 63 || Ss > Se) {
    LOG_ASSERT(EQ, OutOfBounds, ">bad scan header: Ss %d, Se %d, tables or components\n", Ss, Se);
    skip_scan_data();
    return;
  }
  c->Ls = Ls;
  c->Ns = Ns;
  memcpy(c->scan, sc, sizeof sc);
  c->Ss = Ss;
  c->Se = Se;
  c->Ah = Ah;
  c->Al = Al;
  sos_end(c);
}

void parseSkip(jpegContext_t*, uint16_t) { skip_bytes((int)get(16) - 2); }

void parseBAD(jpegContext_t*, uint16_t marker) {
  int length = (int)get(16);
  LOG_ASSERT(EQ, BadMarkerBit, ">BAD marker %04X not supported\n", marker);
  skip_bytes(length - 2);
}

void parseDAC(jpegContext_t* c, uint16_t) {
  c->La = (uint16_t)get(16);
  int left = c->La - 2;
  // The context keeps the first entry; the others are read over.
  for (int n = 0; left >= 2; n++, left -= 2) {
    uint8_t Tc = (uint8_t)get(4), Tb = (uint8_t)get(4), Cs = (uint8_t)get(8);
    if (n == 0) {
      c->Tc = Tc;
      c->Tb = Tb;
      c->Cs = Cs;
    }
  }
  skip_bytes(left);
}

void parseDRI(jpegContext_t* c, uint16_t) {
  c->Lr = (uint16_t)get(16);
  c->Ri = (uint16_t)get(16);
  skip_bytes(c->Lr - 4);
  // The scan decoders do not look for RST markers: such scans would decode
  // as garbage.
  if (c->Ri != 0) {
    LOG_ASSERT(EQ, OutOfBounds, ">restart interval %d not supported\n", c->Ri);
    c->refused = 1;
  }
}

void parseDNL(jpegContext_t* c, uint16_t) {
  c->Ld = (uint16_t)get(16);
  c->NL = (uint16_t)get(16);
  skip_bytes(c->Ld - 4);
}

void parseEOI(jpegContext_t* c, uint16_t) {
  picture_end(c);
  release_frame(c);
}

}  // namespace jpeg

// ---- Registration record

// The library's open entry that accepts any codec data.
static int return_one(void*, const uint8_t*, uint32_t, const vcodec_t*) { return 1; }
static void jpeg_noop(void*) { noop(); }
static void jpeg_run(void* ctx) { jpeg::jpeg_decode(static_cast<jpeg::jpegContext_t*>(ctx)); }

const vcodec_t jpeg_codec = {
    .name = "jpeg",
    .description = "JPEG file (.JPG) Decoder",
    .type = VCODEC_JPEG,
    .contextSize = sizeof(jpeg::jpegContext_t),
    .open = return_one,
    .flush = jpeg_noop,
    .run = jpeg_run,
    .close = jpeg_noop,
};
