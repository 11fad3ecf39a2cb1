// Huffman tables and symbol decoding, DC prediction, AC run/level decoding,
// and the block and scan decoders of sequential and progressive frames
// (T.81 Annexes C, F and G).
//
// A scan of one component covers that component's own blocks (T.81 A.2.2),
// not the padded MCU grid: the two differ when the picture is not a whole
// number of MCUs. A scan stops early when the input has ended; its remaining
// blocks keep what they hold.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jpeg.h"

namespace jpeg {

static bitstream_t* const bs = &vcodecBitstream;

// The load with the JPEG unstuffing rule, four bytes at a time while none
// of them (nor the byte before) is 0xFF: the common case inside a scan.
// Anything else goes through the reader's own load.
static void fill_cache(void) {
  if (bs->unstuffing == BS_UNSTUFF_JPEG && bs->bitCount >= 0 && bs->byteLimit == 0 && bs->position <= bs->length &&
      bs->length - bs->position >= 4 && (bs->history & 0xFF) != 0xFF) {
    const uint8_t* p = bs->data + bs->position;
    uint32_t w = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    uint32_t inverted = ~w;
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {  // no byte is 0xFF
      uint32_t k = (uint32_t)(32 - bs->bitCount) >> 3;                // whole bytes that fit: 1 to 4
      uint32_t bytes = (uint32_t)((uint64_t)w >> (32 - 8 * k));
      bs->history = (uint32_t)((uint64_t)bs->history << (8 * k)) | bytes;
      bs->cache |= (uint32_t)((uint64_t)bytes << (32 - 8 * k)) >> bs->bitCount;
      bs->bitCount += (int32_t)(8 * k);
      bs->position += k;
      bs->byteCount += k;
      return;
    }
  }
  bsLoad(bs);
}

// The check inline, the load out of line: most reads find the bits cached.
__attribute__((always_inline)) static inline void fill(void) {
  if (bs->bitCount < 25) fill_cache();
}

// The top 16 bits, unconsumed; zeros past the end of the input.
static inline uint32_t show16(void) {
  fill();
  return bs->cache >> 16;
}

// Reads n bits (1 to 16).
static inline uint32_t get(int n) {
  fill();
  uint32_t v = bs->cache >> (32 - n);
  bsSkipBits(bs, n);
  return v;
}

// Mask of the top l bits of a 16-bit window.
static constexpr uint16_t kMask[17] = {0x0000, 0x8000, 0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00,
                                       0xFF80, 0xFFC0, 0xFFE0, 0xFFF0, 0xFFF8, 0xFFFC, 0xFFFE, 0xFFFF};

void generate_vlc(jpegContext_t*, jpegHuffTable_t* t) {
  int total = 0;
  for (int l = 0; l < 16; l++) total += t->L[l];
  // Values and sizes have room for 256 codes: a larger table is refused
  // before anything is written.
  if (total > kMaxCodes) {
    LOG_ASSERT(GT, OutOfBounds, ">table too big %d\n", total);
    return;
  }
  int n = 0;
  for (int l = 1; l <= 16; l++)
    for (int i = 0; i < t->L[l - 1]; i++) t->sizes[n++] = (uint8_t)l;
  t->sizes[n] = 0;
  uint32_t code = 0;
  int size = t->sizes[0];
  bool fitting = true;
  for (int k = 0; t->sizes[k];) {
    while (t->sizes[k] == size) {
      fitting = fitting && code >> size == 0;
      t->codes[k++] = (uint16_t)code++;
    }
    code <<= 1;
    size++;
  }
  t->count = (uint16_t)n;
  t->fitting = fitting;
  for (int l = 1, first = 0; l <= 16; first += t->L[l - 1], l++) {
    t->firstIndex[l] = (uint16_t)first;
    t->firstCode[l] = t->L[l - 1] ? t->codes[first] : 0;
  }

  // The lookup: each code of at most kFastBits bits claims the windows that
  // begin with it, unless an earlier code did. A code that does not fit its
  // size (a table with too many short codes) matches nothing, as in the
  // search.
  for (uint16_t& f : t->fast) f = 0;
  for (int i = 0; i < n && t->sizes[i] <= kFastBits; i++) {
    int s = t->sizes[i];
    if (t->codes[i] >> s) continue;
    uint32_t first = (uint32_t)t->codes[i] << (kFastBits - s);
    for (uint32_t w = first; w < first + (1u << (kFastBits - s)); w++)
      if (!t->fast[w]) t->fast[w] = (uint16_t)(i << 5 | s);
  }
  for (int w = 0; w < 1 << kFastBits; w++) {
    const uint16_t f = t->fast[w];
    t->fastSymbol[w] = f ? (uint16_t)(t->values[f >> 5] << 5 | (f & 31)) : 0;
    // As an AC code: the coefficient too when its bits follow in the window.
    const int rs = t->values[f >> 5], length = f & 31, size = rs & 15;
    int32_t ac = f ? rs << 8 | length : 0;
    if (f && length + size <= kFastBits) {
      const int32_t bits = size ? (w >> (kFastBits - length - size)) & ((1 << size) - 1) : 0;
      const int32_t v = size && bits < 1 << (size - 1) ? bits + 1 - (1 << size) : bits;
      ac = (int32_t)((uint32_t)v << 16) | rs << 8 | kAcWhole | (length + size);
    }
    t->fastAc[w] = ac;
  }
}

// (index << 5 | size) of the first code longer than kFastBits, in code
// order, that begins the 16-bit window, else 0. Codes that all fit their
// sizes form a prefix code, consecutive within each length: one comparison
// a length finds the only match.
static uint32_t long_code(const jpegHuffTable_t* t, uint32_t window) {
  if (t->fitting) {
    for (int l = kFastBits + 1; l <= 16; l++) {
      const uint32_t offset = (window >> (16 - l)) - t->firstCode[l];
      if (offset < t->L[l - 1]) return (t->firstIndex[l] + offset) << 5 | (uint32_t)l;
    }
    return 0;
  }
  for (int i = 0; i < t->count; i++) {
    const int s = t->sizes[i];
    if (s > kFastBits && (window & kMask[s]) == (uint32_t)t->codes[i] << (16 - s)) return (uint32_t)(i << 5 | s);
  }
  return 0;
}

int parseHuffCode(jpegHuffTable_t* t) {
  uint32_t window = show16();
  uint32_t f = t->fast[window >> (16 - kFastBits)];
  if (!f) f = long_code(t, window);
  if (f) {
    bsSkipBits(bs, (int)(f & 31));
    return (int)(f >> 5);
  }
  LOG_ASSERT(EQ, BadVLC, ">bad VLC: %x\n", window);
  return 0;
}

// T.81 F.2.2.1 EXTEND of an s-bit value (s 1 to 16).
static int32_t extend(int s) {
  int32_t v = (int32_t)get(s);
  return v < (1 << (s - 1)) ? v + 1 - (1 << s) : v;
}

// Coefficient arithmetic is 16-bit: a value shifted by Al keeps its low 16 bits.
static int16_t scaled(int32_t v, int al) { return (int16_t)(uint16_t)((uint32_t)v << al); }

// The common case of a symbol and the bits that follow it: a code the
// lookup finds and at most 16 more bits, all already in the cache. Reads
// both at once and gives the symbol and the extended value (0 without
// bits), the same as the code search and EXTEND one after the other; false,
// having read nothing, otherwise. sizeMask takes the count of bits from the
// symbol: all of it for DC, its low four bits for AC. The cache is filled
// only below 16 bits, so that each load brings two bytes or more.
static inline bool symbol_and_value(const jpegHuffTable_t* t, int sizeMask, int* symbol, int32_t* value) {
  if (bs->bitCount < 16) fill_cache();
  const uint32_t window = bs->cache;
  const uint16_t f = t->fastSymbol[window >> (32 - kFastBits)];
  const int rs = f >> 5, size = rs & sizeMask;
  const int length = f & 31;
  if (!f || size > 16 || length + size > bs->bitCount) return false;
  int32_t v = 0;
  if (size) {
    uint32_t bits = (uint32_t)((uint64_t)window << length) >> (32 - size);
    v = bits < (1u << (size - 1)) ? (int32_t)bits + 1 - (1 << size) : (int32_t)bits;
  }
  bsSkipBits(bs, length + size);
  *symbol = rs;
  *value = v;
  return true;
}

// An AC symbol RS and the coefficient that follows it (0 without bits).
static inline int ac_symbol(jpegHuffTable_t* t, int16_t* value) {
  int rs;
  int32_t v;
  if (!symbol_and_value(t, 15, &rs, &v)) {
    rs = t->values[parseHuffCode(t)];
    v = rs & 15 ? extend(rs & 15) : 0;
  }
  *value = (int16_t)v;
  return rs;
}

int16_t decode_ac(jpegContext_t* c, jpegHuffTable_t* t) {
  int16_t v;
  int rs = ac_symbol(t, &v);
  c->k += (uint32_t)(rs >> 4);
  c->endOfBlock = rs == 0 || c->k >= c->Se;
  return v;
}

int16_t decode_ac_progressive(jpegContext_t*, jpegHuffTable_t* t, int* run, uint32_t* eobRun) {
  int16_t value;
  int rs = ac_symbol(t, &value);
  int size = rs & 15, r = rs >> 4;
  if (size) {
    *run = r;
    *eobRun = 0;
    return value;
  }
  if (r < 15) {
    *run = 0;
    *eobRun = (1u << r) + (r ? get(r) : 0);
    return 0;
  }
  log_message(LOG_INFO, LOG_VDEC, 1, "ZRL\n");
  *run = 15;
  *eobRun = 0;
  return 0;
}

int16_t* block_address(const jpegComponent_t* comp, uint32_t n) {
  uint32_t mcu = n / comp->blocksPerMcu, b = n % comp->blocksPerMcu;
  uint32_t row = mcu / comp->mcusAcross * comp->V + b / comp->H;
  uint32_t col = mcu % comp->mcusAcross * comp->H + b % comp->H;
  return comp->coefficients + 64 * ((size_t)row * comp->blocksAcross + col);
}

// Block n of the scan for this component: in MCU order when the scan
// interleaves components, else in the raster of the component's own blocks.
static int16_t* scan_block(const jpegContext_t* c, const jpegComponent_t* comp, uint32_t n) {
  if (c->Ns >= 2) return block_address(comp, n);
  uint32_t row = n / comp->ownAcross, col = n % comp->ownAcross;
  return comp->coefficients + 64 * ((size_t)row * comp->blocksAcross + col);
}

// Blocks a one-component scan covers.
static uint32_t own_blocks(const jpegComponent_t* comp) { return (uint32_t)comp->ownAcross * comp->ownDown; }

// Bits past the end of the input were read: the rest of the scan is zeros.
static bool scan_ran_out(void) { return bs->bitCount < 0 && input_ended(); }

// ---- The scan reader: the entropy-coded bytes of the current input node
// read into a 64-bit buffer held in registers, with the same unstuffing
// (a 0x00 after 0xFF is dropped; everything else, markers too, is data).
// It takes over from the shared reader where a block cannot run out of
// bytes in the node, and hands back exactly the bits it did not consume:
// the decoded values are those of the shared reader.
class ScanReader {
 public:
  // Raw bytes a block can take at most (64 symbols of 32 bits, each byte
  // stuffed), and what a load reads ahead (64 bits, stuffed, and the
  // eight-byte load).
  static constexpr uint32_t kBlockBytes = 64 * 4 * 2;
  static constexpr uint32_t kAhead = 32;

  // Takes the shared reader's state; false (nothing taken) when it is not
  // a plain position in a node, or, for blocks, one without room for them.
  bool enter(bool forBlocks, int blocks = 0) {
    m_active = false;
    if (bs->unstuffing != BS_UNSTUFF_JPEG || bs->bitCount < 0 || bs->byteLimit != 0 || !bs->data ||
        bs->position > bs->length || (forBlocks && bs->length - bs->position < need(blocks)))
      return false;
    m_active = true;
    m_start = bs->data + bs->position;
    m_p = m_start;
    m_end = bs->data + bs->length;
    m_history = bs->history;
    m_prev = (uint8_t)m_history;
    m_bits = bs->bitCount;
    m_buf = m_bits ? (uint64_t)bs->cache << 32 : 0;
    return true;
  }

  // Room in the node for that many more blocks.
  bool room(int blocks) const { return m_end - m_p >= (ptrdiff_t)need(blocks); }
  bool active(void) const { return m_active; }

  // Gives the unconsumed bits back: whole bytes go back to the node (stepping
  // back over dropped stuffing), the rest stays in the shared cache.
  void leave(void) {
    m_active = false;
    uint32_t left = (uint32_t)m_bits;
    const uint8_t* q = m_p;
    // Bytes loaded here that were kept, newest first, while whole bytes remain.
    while (q > m_start && left >= 8) {
      q--;
      if (!dropped(q)) left -= 8;
    }
    uint64_t top = left ? m_buf & ~(~0ull >> left) : 0;
    bs->cache = (uint32_t)(top >> 32);
    bs->bitCount = (int32_t)left;
    const uint32_t loaded = (uint32_t)(q - m_start);
    bs->position += loaded;
    bs->byteCount += loaded;
    uint32_t h = m_history;
    for (const uint8_t* b = q - (loaded < 4 ? loaded : 4); b < q; b++) h = h << 8 | *b;
    bs->history = h;
  }

 private:
  friend struct LocalBits;
  static uint32_t need(int blocks) { return (uint32_t)blocks * kBlockBytes + kAhead; }

  // The byte at q was dropped as stuffing when it was loaded.
  bool dropped(const uint8_t* q) const {
    const uint8_t before = q > m_start ? q[-1] : (uint8_t)m_history;
    return *q == 0x00 && before == 0xFF;
  }

  uint64_t m_buf = 0;  // next bits, most significant first; the rest 0
  int m_bits = 0;
  const uint8_t* m_p = nullptr;
  const uint8_t* m_start = nullptr;  // where loading began in the node
  const uint8_t* m_end = nullptr;
  uint32_t m_history = 0;  // the shared reader's history at entry
  uint8_t m_prev = 0;      // the last byte loaded
  bool m_active = false;
};

// A decoded symbol (RS for AC) and the extended value of its bits.
struct Symbol {
  int rs;
  int32_t value;
};

// Symbol and value through the shared reader: a code the lookup finds and
// its bits at once when cached, else the code search and EXTEND.
struct SharedBits {
  static Symbol symbol(jpegHuffTable_t* t, int sizeMask) {
    Symbol s;
    if (symbol_and_value(t, sizeMask, &s.rs, &s.value)) return s;
    s.rs = t->values[parseHuffCode(t)];
    const int size = s.rs & sizeMask;
    s.value = 0;
    if (size > 16) LOG_ASSERT(GT, BadVLC, ">DC difference of %d bits\n", size);
    else if (size > 0) s.value = extend(size);
    return s;
  }
  static Symbol ac(jpegHuffTable_t* t) { return symbol(t, 15); }
};

int32_t decode_dc(jpegContext_t* c, jpegHuffTable_t* t, int component) {
  const int32_t diff = SharedBits::symbol(t, 0xFF).value;
  // Wraps like the 32-bit register it is; only the low 16 bits are kept.
  c->dcPred[component] = (int32_t)((uint32_t)c->dcPred[component] + (uint32_t)diff);
  return c->dcPred[component];
}

// The same through the scan reader. A code of more bits than the lookup
// takes is searched for in the 16-bit window; anything else (a code no
// table holds, a DC size above 16) goes through the shared reader, which
// reports it.
struct LocalBits {
  ScanReader& r;
  // The reader's state in locals for the block (kept in registers).
  uint64_t buf;
  int bits;
  const uint8_t* p;
  uint8_t prev;
  bool active;

  explicit LocalBits(ScanReader& reader) : r(reader) { load(); }
  ~LocalBits() { store(); }
  void load(void) { buf = r.m_buf, bits = r.m_bits, p = r.m_p, prev = r.m_prev, active = r.m_active; }
  void store(void) { r.m_buf = buf, r.m_bits = bits, r.m_p = p, r.m_prev = prev; }

  // At least 32 bits in the buffer (the caller keeps room for the block):
  // whole bytes, eight at a time when none is 0xFF.
  [[gnu::always_inline]] inline void need32(void) {
    if (bits >= 32) return;
    uint64_t w;
    memcpy(&w, p, 8);
    w = __builtin_bswap64(w);
    const int k = (63 - bits) >> 3;  // whole bytes that fit: 4 to 7
    const uint64_t low = ~0ull >> (8 * k);
    const uint64_t taken = w & ~low;
    const uint64_t inverted = ~taken;  // a 0xFF byte taken becomes the only 0 byte
    const uint64_t ff = (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
    if (__builtin_expect(prev != 0xFF && ff == 0, 1)) {
      buf |= taken >> bits;
      bits += 8 * k;
      p += k;
      prev = (uint8_t)(taken >> (64 - 8 * k));
      return;
    }
    while (bits <= 56) {
      const uint8_t b = *p++;
      const bool drop = b == 0x00 && prev == 0xFF;
      prev = b;
      if (drop) continue;
      buf |= (uint64_t)b << (56 - bits);
      bits += 8;
    }
  }

  [[gnu::always_inline]] inline void skip(int n) {
    buf <<= n;
    bits -= n;
  }

  [[gnu::always_inline]] inline Symbol symbol(jpegHuffTable_t* t, int sizeMask) {
    if (__builtin_expect(!active, 0)) return SharedBits::symbol(t, sizeMask);
    need32();
    const uint64_t window = buf;
    uint32_t e = t->fastSymbol[window >> (64 - kFastBits)];
    if (__builtin_expect(!e, 0)) {
      const uint32_t f = long_code(t, (uint32_t)(window >> 48));
      e = f ? (uint32_t)t->values[f >> 5] << 5 | (f & 31) : 0;
    }
    const int rs = (int)(e >> 5), size = rs & sizeMask, length = (int)(e & 31);
    if (__builtin_expect(!e || size > 16, 0)) {
      store();
      const Symbol slow = shared(r, t, sizeMask);
      load();
      return slow;
    }
    int32_t v = 0;
    if (size) {
      const uint32_t b = (uint32_t)((window << length) >> (64 - size));
      v = b < (1u << (size - 1)) ? (int32_t)b + 1 - (1 << size) : (int32_t)b;
    }
    skip(length + size);
    return {rs, v};
  }

  // An AC symbol: the code and its coefficient in one lookup when both lie
  // in the window, the code alone when only it does, else as above.
  [[gnu::always_inline]] inline Symbol ac(jpegHuffTable_t* t) {
    if (__builtin_expect(!active, 0)) return SharedBits::ac(t);
    need32();
    const int32_t e = t->fastAc[buf >> (64 - kFastBits)];
    if (__builtin_expect(e & kAcWhole, 1)) {
      skip(e & 31);
      return {(e >> 8) & 0xFF, e >> 16};
    }
    if (!e) return symbol(t, 15);
    const int rs = (e >> 8) & 0xFF, size = rs & 15, length = e & 31;
    const uint32_t b = (uint32_t)((buf << length) >> (64 - size));
    const int32_t v = b < (1u << (size - 1)) ? (int32_t)b + 1 - (1 << size) : (int32_t)b;
    skip(length + size);
    return {rs, v};
  }

  // Through the shared reader, which reports what is wrong. Static, so that
  // the locals above never need an address.
  [[gnu::noinline]] static Symbol shared(ScanReader& r, jpegHuffTable_t* t, int sizeMask) {
    r.leave();
    const Symbol s = SharedBits::symbol(t, sizeMask);
    r.enter(false);
    return s;
  }
};

// The coefficient as the inverse DCT takes it: times its quantiser, in 16 bits.
static int16_t dequantised(int16_t v, uint16_t q) { return (int16_t)(uint16_t)((uint32_t)(uint16_t)v * q); }

// `written`, when given, gets a bit for each position (natural order) written;
// `quant`, when given, dequantises each coefficient as it is written.
// kBaseline: the scan is known to cover the whole block unscaled (Ss 0, Se
// 63, Al 0, as every sequential scan does), so those need no registers.
template <typename Bits, bool kBaseline = false>
[[gnu::always_inline]] static inline void decode_block_from(jpegContext_t* c, jpegScanComponent_t* sc, int16_t* block,
                                                            Bits& bits, uint64_t* written = nullptr,
                                                            const uint16_t* quant = nullptr) {
  const uint32_t Ss = kBaseline ? 0 : c->Ss, Se = kBaseline ? 63 : c->Se;
  const int Al = kBaseline ? 0 : c->Al;
  jpegComponent_t* comp = sc->component;
  uint32_t k = Ss;
  if (Ss == 0) {
    const int index = (int)(comp - c->components);
    const int32_t diff = bits.symbol(&c->huff[sc->Td], 0xFF).value;
    c->dcPred[index] = (int32_t)((uint32_t)c->dcPred[index] + (uint32_t)diff);
    block[0] = scaled(c->dcPred[index], Al);
    if (quant) block[0] = dequantised(block[0], quant[0]);
    k = 1;
  }
  if (Se != 0) {
    // decode_ac's steps with k and the end of block kept in registers.
    jpegHuffTable_t* t = &c->huff[4 + sc->Ta];
    bool end;
    do {
      const Symbol s = bits.ac(t);
      k += (uint32_t)(s.rs >> 4);
      end = s.rs == 0 || k >= Se;
      if (k > 63) {
        LOG_ASSERT(GT, BadVLC, ">AC run past the block: k %d\n", (int)k);
        break;
      }
      const int n = kZigzag[k];
      block[n] = quant ? dequantised(scaled((int16_t)s.value, Al), quant[n]) : scaled((int16_t)s.value, Al);
      if (written) *written |= 1ull << n;
      k++;
    } while (!end);
    c->k = k;
    c->endOfBlock = end;
  }
}

void decode_block(jpegContext_t* c, jpegScanComponent_t* sc, int16_t* block) {
  SharedBits shared;
  decode_block_from(c, sc, block, shared);
}

// Runs one block step for every block of the scan, in scan order.
template <typename Step>
static void for_each_block(jpegContext_t* c, Step step) {
  if (c->Ns == 1) {
    jpegScanComponent_t* sc = &c->scan[0];
    for (uint32_t n = own_blocks(sc->component); n > 0 && !scan_ran_out(); n--) step(sc);
    return;
  }
  for (uint32_t mcu = 0; mcu < c->mcuCount && !scan_ran_out(); mcu++)
    for (int i = 0; i < c->Ns; i++)
      for (int b = 0; b < c->scan[i].component->blocksPerMcu; b++) step(&c->scan[i]);
}

// Zeros a 64-byte-aligned block with eight stores: a memset of this size
// is a string instruction, slow to start for 128 bytes. Written out, since
// the compiler turns a loop of them back into the memset.
static inline void clear_block(int16_t* block) {
#if defined(__SSE2__)
  __m128i* b = reinterpret_cast<__m128i*>(block);
  const __m128i zero = _mm_setzero_si128();
  _mm_store_si128(b + 0, zero), _mm_store_si128(b + 1, zero), _mm_store_si128(b + 2, zero);
  _mm_store_si128(b + 3, zero), _mm_store_si128(b + 4, zero), _mm_store_si128(b + 5, zero);
  _mm_store_si128(b + 6, zero), _mm_store_si128(b + 7, zero);
#else
  memset(block, 0, 64 * sizeof *block);
#endif
}

// Blocks of one MCU, all components: sampling factors are at most 4 x 4.
inline constexpr int kMaxMcuBlocks = kMaxComponents * kMaxSampling * kMaxSampling;

// A sequential scan of every component of the frame, none of them scanned
// before, is the only scan they get (T.81 4.5): each MCU is transformed into
// the picture as soon as it is decoded, from a block buffer of one MCU, so
// the coefficients of the whole frame are never stored nor read back. The
// samples are those of storing the blocks and transforming them at EOI; a
// scan cut short leaves the rest of the picture as blocks of zeros give it.
// False, with nothing read, when the scan does not qualify.
static bool decode_scan_to_picture(jpegContext_t* c) {
  if (c->progressive || c->Ns < 2 || c->Ns != c->Nf) return false;
  uint8_t* planes[kMaxComponents] = {};
  uint32_t strides[kMaxComponents] = {};
  int blocks = 0;
  for (int i = 0; i < c->Ns; i++) {
    const jpegComponent_t* comp = c->scan[i].component;
    int index = (int)(comp - c->components);
    for (int j = 0; j < i; j++)
      if (c->scan[j].component == comp) return false;
    if (comp->scanned || comp->mcusAcross * comp->mcusDown != c->mcuCount ||
        comp->mcusAcross != c->components[0].mcusAcross)
      return false;
    planes[i] = component_plane(c, index, &strides[i]);
    if (!planes[i]) return false;
    blocks += comp->blocksPerMcu;
  }
  if (blocks > kMaxMcuBlocks) return false;

  alignas(64) int16_t mcu[kMaxMcuBlocks][64] = {};
  const uint32_t mcusAcross = c->components[0].mcusAcross;
  const bool baseline = c->Ss == 0 && c->Se == 63 && c->Al == 0;
  const jpeg_idct_form_t idct = jpeg_idct_form();
  bool decoding = true;
  ScanReader reader;
  for (uint32_t m = 0; m < c->mcuCount; m++) {
    // The scan reader while the node holds a whole MCU's worst case (it never
    // runs out); the shared reader at the node's end and past it.
    const bool local = reader.active() ? reader.room(blocks) || (reader.leave(), false) : reader.enter(true, blocks);
    decoding = decoding && (local || !scan_ran_out());
    uint32_t mcuRow = m / mcusAcross, mcuCol = m % mcusAcross;
    int n = 0;
    for (int i = 0; i < c->Ns; i++) {
      jpegScanComponent_t* sc = &c->scan[i];
      const jpegComponent_t* comp = sc->component;
      const uint16_t* quant = c->quantNatural[comp->Tq];
      for (int b = 0; b < comp->blocksPerMcu; b++, n++) {
        uint32_t row = mcuRow * comp->V + b / comp->H, col = mcuCol * comp->H + b % comp->H;
        uint8_t* dest = planes[i] + (size_t)row * 8 * strides[i] + col * 8;
        if (decoding && reader.active()) {
          // Dequantised as decoded; the transform reads only what was written.
          LocalBits local(reader);
          uint64_t written = 0;
          if (baseline) decode_block_from<LocalBits, true>(c, sc, mcu[n], local, &written, quant);
          else decode_block_from(c, sc, mcu[n], local, &written, quant);
          idct(mcu[n], written, dest, strides[i]);
        } else {
          if (decoding) decode_block(c, sc, mcu[n]);
          jpeg_idct(quant, mcu[n], dest, strides[i]);
        }
        clear_block(mcu[n]);
      }
    }
  }
  if (reader.active()) reader.leave();
  for (int i = 0; i < c->Ns; i++) c->scan[i].component->inPicture = 1;
  return true;
}

void decode_scan(jpegContext_t* c) {
  for (int32_t& p : c->dcPred) p = 0;
  if (!decode_scan_to_picture(c))
    for_each_block(c, [c](jpegScanComponent_t* sc) {
      jpegComponent_t* comp = sc->component;
      decode_block(c, sc, scan_block(c, comp, comp->blockCounter++));
    });
  bsByteAlign(bs);
}

void decode_scan_dc_progressive(jpegContext_t* c) {
  if (c->Ah == 0) {
    decode_scan(c);
    return;
  }
  for_each_block(c, [c](jpegScanComponent_t* sc) {
    jpegComponent_t* comp = sc->component;
    int16_t* block = scan_block(c, comp, comp->blockCounter);
    if (get(1)) block[0] = (int16_t)(block[0] | scaled(1, c->Al));
    comp->blockCounter++;
  });
}

void decode_scan_ac_progressive(jpegContext_t* c, jpegScanComponent_t* sc) {
  jpegComponent_t* comp = sc->component;
  jpegHuffTable_t* t = &c->huff[4 + sc->Ta];
  const uint32_t total = c->Ns == 1 ? own_blocks(comp) : c->mcuCount * comp->blocksPerMcu;
  const int16_t p1 = scaled(1, c->Al);
  if (c->Ah == 0) {
    for (uint32_t i = 0; i < total && !scan_ran_out();) {
      int16_t* block = scan_block(c, comp, i);
      uint32_t eobRun = 0;
      for (uint32_t k = c->Ss; k <= c->Se;) {
        int run;
        int16_t v = decode_ac_progressive(c, t, &run, &eobRun);
        if (eobRun) break;
        k += (uint32_t)run;
        if (k > 63) {
          LOG_ASSERT(GT, BadVLC, ">AC run past the block: k %d\n", (int)k);
          break;
        }
        block[kZigzag[k]] = scaled(v, c->Al);
        k++;
      }
      // An EOB run ends this block and passes over the next run - 1.
      i += eobRun ? eobRun : 1;
      comp->blockCounter = i;
    }
    return;
  }
  // Refinement: correction bits for coefficients already non-zero, new
  // coefficients of magnitude 1 << Al placed among the zero ones.
  uint32_t E = 0;
  for (uint32_t i = 0; i < total && !scan_ran_out(); i++) {
    int16_t* block = scan_block(c, comp, i);
    for (uint32_t k = c->Ss; k <= c->Se;) {
      int16_t value = 0;
      int skip = 64;
      if (E == 0) {
        int run;
        uint32_t eobRun;
        int16_t v = decode_ac_progressive(c, t, &run, &eobRun);
        if (eobRun) {
          E = eobRun;
        } else {
          value = scaled(v, c->Al);
          skip = run;
        }
      }
      for (; k <= c->Se; k++) {
        int16_t& coef = block[kZigzag[k]];
        if (coef != 0) {
          if (get(1)) coef = (int16_t)(coef > 0 ? coef + p1 : coef - p1);
        } else if (--skip < 0) {
          break;
        }
      }
      if (k <= c->Se) {
        int16_t& coef = block[kZigzag[k]];
        coef = (int16_t)(coef + value);
        k++;
      }
    }
    if (E > 0) E--;
    comp->blockCounter = i + 1;
  }
}

}  // namespace jpeg
