// JPEG picture decoder on the processor (codec type 13): sequential and
// progressive Huffman-coded pictures, decoded wholly by the processor into
// one planar picture per stream (4:2:0, 4:2:2 or 4:4:4).
//
// Files: parse.cpp (run entry, marker loop with its table, segment parsers,
// the registration record), misc.cpp (frame and scan set-up, end of scan),
// vlc.cpp (Huffman tables and symbol decoding, block and scan decoders),
// picture.cpp (geometry, colour format, picture, dequantisation, inverse DCT
// and output), idct_x86.cpp (the inverse DCT with AVX2).
//
// Every failed check logs its assertion line and message and calls the
// host's do_assert directly, so vcodecConfig's error words stay unchanged.
#pragma once

#include <array>
#include <cstdint>

#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"
#include "vcodec/zigzag.h"

extern const vcodec_t jpeg_codec;

namespace jpeg {

// Markers (16-bit values as read).
inline constexpr uint16_t M_SOF0 = 0xFFC0;
inline constexpr uint16_t M_DHT = 0xFFC4;
inline constexpr uint16_t M_JPG = 0xFFC8;
inline constexpr uint16_t M_DAC = 0xFFCC;
inline constexpr uint16_t M_RST0 = 0xFFD0;
inline constexpr uint16_t M_SOI = 0xFFD8;
inline constexpr uint16_t M_EOI = 0xFFD9;
inline constexpr uint16_t M_SOS = 0xFFDA;
inline constexpr uint16_t M_DQT = 0xFFDB;
inline constexpr uint16_t M_DNL = 0xFFDC;
inline constexpr uint16_t M_DRI = 0xFFDD;
inline constexpr uint16_t M_DHP = 0xFFDE;
inline constexpr uint16_t M_EXP = 0xFFDF;
inline constexpr int kMarkerTableSize = 64;  // indexed by marker - 0xFFC0

// Limits of what the context holds.
inline constexpr int kMaxComponents = 3;
inline constexpr int kHuffTables = 8;  // class 0 (DC) 0-3, then class 1 (AC) 0-3
inline constexpr int kMaxCodes = 256;  // symbol values of one table
inline constexpr int kQuantTables = 4;
inline constexpr int kMaxSampling = 4;      // H and V lie in 1..4
inline constexpr int kMaxDimension = 8191;  // X and Y: what the back end converts
inline constexpr int kFastBits = 9;         // Huffman lookup window

// Colour formats (the picture's colorSpace).
inline constexpr uint32_t kYUV420 = CS_YUV420;
inline constexpr uint32_t kYUV422 = CS_YUV422;
inline constexpr uint32_t kYUV444 = CS_YUV444;

// Natural (row-major) position of each zigzag index (T.81 Figure A.6): the
// inverse of the MPEG scan table, which is the same scan.
inline constexpr std::array<uint8_t, 64> kZigzag = [] {
  std::array<uint8_t, 64> t{};
  for (int n = 0; n < 64; n++) t[mpeg_zigzag[n]] = (uint8_t)n;
  return t;
}();

struct jpegHuffTable_t {
  uint8_t Tc;                     // class: 0 DC, 1 AC
  uint8_t Th;                     // destination
  uint8_t L[16];                  // codes of each length 1 to 16
  uint8_t values[kMaxCodes];      // symbol values in code order
  uint8_t sizes[kMaxCodes + 2];   // size of each code in code order, then 0
  uint16_t codes[kMaxCodes + 1];  // each code, right-aligned
  uint16_t count;                 // number of codes
  // The same codes found by a lookup on the top kFastBits bits of the
  // window: (index << 5 | size) of the first code in code order that
  // matches, or 0 when no code of at most kFastBits bits matches.
  uint16_t fast[1 << kFastBits];
  // The same lookup giving the code's symbol value: (values[index] << 5 |
  // size), or 0. The scan's hot path reads the symbol in one load.
  uint16_t fastSymbol[1 << kFastBits];
  // An AC code and its coefficient at once: (value << 16 | RS << 8 |
  // kAcWhole | length) when the code and its value bits both lie in the
  // window (length counts both, value is extended), (RS << 8 | length)
  // for a short code whose value bits do not, 0 otherwise.
  int32_t fastAc[1 << kFastBits];
  // The longer codes by length l, when every code fits its size (fitting):
  // the L[l - 1] codes from firstCode[l] on are those of index firstIndex[l] on.
  uint16_t firstCode[17];
  uint16_t firstIndex[17];
  uint8_t fitting;
};
inline constexpr int32_t kAcWhole = 32;

struct jpegComponent_t {
  uint8_t C;               // component identifier
  uint8_t H, V;            // sampling factors
  uint8_t Tq;              // quantisation table
  uint16_t width, height;  // samples, rounded up to whole MCUs
  uint8_t blocksPerMcu;    // H x V
  uint16_t blocksAcross, blocksDown;
  uint16_t mcusAcross, mcusDown;
  uint32_t blockCounter;  // next block of this component that a scan fills
  int16_t* coefficients;  // blocks of 64, natural order, raster over the padded plane
  // The component's own blocks (T.81 A.2.2): what a scan of this component
  // alone covers, before padding to whole MCUs.
  uint16_t ownAcross, ownDown;
  uint8_t scanned;    // a scan of this frame covered it
  uint8_t inPicture;  // its samples went to the picture as its one scan was decoded
};

struct jpegScanComponent_t {
  uint8_t Cs, Td, Ta;
  jpegComponent_t* component;  // frame component whose C is Cs (sos_end)
};

struct jpegContext_t {
  uint32_t mcuCount;
  uint32_t k;            // zigzag position inside the block being decoded
  uint32_t colorFormat;  // kYUV420, kYUV422, kYUV444; 0 none
  uint8_t progressive;
  int32_t dcPred[kMaxComponents];
  VideoSample_t* picture;
  uint8_t sofNumber;
  uint16_t Lf;
  uint8_t P;
  uint16_t Y, X;
  uint8_t Nf;
  uint16_t Hmax, Vmax;
  jpegComponent_t components[kMaxComponents];
  uint16_t Ls;
  uint8_t Ns;
  jpegScanComponent_t scan[kMaxComponents];
  uint8_t Ss, Se, Ah, Al;
  uint16_t Lq;
  uint8_t Pq, Tq;
  uint16_t quantZigzag[kQuantTables][64];
  uint16_t quantNatural[kQuantTables][64];
  uint16_t Lh;
  jpegHuffTable_t huff[kHuffTables];
  uint16_t La;
  uint8_t Tc, Tb, Cs;  // the DAC conditioning entry
  uint16_t Lr, Ri;
  uint16_t Ld, NL;
  // Per-picture state.
  uint8_t frame;       // a frame header was accepted
  uint8_t refused;     // the frame cannot be decoded: scans skipped, no picture
  uint8_t endOfBlock;  // set by decode_ac
  uint8_t ownsMemory;  // picture memory set up by this run (picture_memory_open)
};
static_assert(sizeof(jpegContext_t) >= 17820, "the record's context is at least the specified size");

// The coefficients of each parity class (v & 1) * 2 + (u & 1) of the
// inverse DCT, as bits of their natural index.
inline constexpr uint64_t kParity[4] = {0x0055005500550055ull, 0x00AA00AA00AA00AAull, 0x5500550055005500ull,
                                        0xAA00AA00AA00AA00ull};

// ---- parse.cpp
void jpeg_decode(jpegContext_t* c);
void high_level_syntax(jpegContext_t* c);
void parseSOF(jpegContext_t* c, uint16_t marker);
void parseDHT(jpegContext_t* c, uint16_t marker);
void parseDAC(jpegContext_t* c, uint16_t marker);
void parseSkip(jpegContext_t* c, uint16_t marker);
void parseEOI(jpegContext_t* c, uint16_t marker);
void parseSOS(jpegContext_t* c, uint16_t marker);
void parseDQT(jpegContext_t* c, uint16_t marker);
void parseDNL(jpegContext_t* c, uint16_t marker);
void parseDRI(jpegContext_t* c, uint16_t marker);
void parseBAD(jpegContext_t* c, uint16_t marker);

// ---- misc.cpp
// SOF variant check; false when the frame cannot be decoded.
bool sof_start(jpegContext_t* c, uint16_t marker);
void sos_end(jpegContext_t* c);
void skip_bytes(int count);
// Passes over entropy-coded data up to the next marker that is not RSTn.
void skip_scan_data(void);
// The reader has nothing left to give: every further bit reads as zero.
bool input_ended(void);
// Frees the coefficient buffers; releases a picture that was never output.
void release_frame(jpegContext_t* c);

// ---- vlc.cpp
void generate_vlc(jpegContext_t* c, jpegHuffTable_t* t);
int parseHuffCode(jpegHuffTable_t* t);
int32_t decode_dc(jpegContext_t* c, jpegHuffTable_t* t, int component);
int16_t decode_ac(jpegContext_t* c, jpegHuffTable_t* t);
int16_t decode_ac_progressive(jpegContext_t* c, jpegHuffTable_t* t, int* run, uint32_t* eobRun);
void decode_block(jpegContext_t* c, jpegScanComponent_t* sc, int16_t* block);
int16_t* block_address(const jpegComponent_t* comp, uint32_t n);
void decode_scan(jpegContext_t* c);
void decode_scan_dc_progressive(jpegContext_t* c);
void decode_scan_ac_progressive(jpegContext_t* c, jpegScanComponent_t* sc);

// ---- picture.cpp
void sof_end(jpegContext_t* c);
void picture_start(jpegContext_t* c);
void picture_alloc(jpegContext_t* c);
void picture_end(jpegContext_t* c);
// The picture's planes lie in the engine's YUV memory, which the back end
// reads; the engine layer itself stays closed (no jobs). The memory is
// returned at the end of the run, once every picture is back.
void picture_memory_open(jpegContext_t* c, vsampleLayout_t* layout);
void picture_memory_close(jpegContext_t* c);
// The plane that component i's samples go to and its stride; nullptr when
// there is no picture to show or the component's blocks do not fit it.
uint8_t* component_plane(const jpegContext_t* c, int i, uint32_t* stride);
// The 4096-entry table T[y][x][v][u] (2^18 scale, T.81 A.3.3).
const int32_t* jpeg_idct_table(void);
// One block into the picture. `written`: the positions (natural order) that
// may hold a non-zero coefficient, when the caller knows them (the
// sequential decoder does): only those are read.
void jpeg_idct(const uint16_t* quant, const int16_t* coefficients, uint8_t* dest, uint32_t stride,
               uint64_t written = ~0ull);
// One block of coefficients already dequantised (natural order) into the
// picture. `nonzero`: the positions that may hold a non-zero value; only
// those are read, and the DC always.
typedef void (*jpeg_idct_form_t)(const int16_t* d, uint64_t nonzero, uint8_t* dest, uint32_t stride);
// The form this processor runs, picked once.
jpeg_idct_form_t jpeg_idct_form(void);
// The plain form, which any processor runs.
void jpeg_idct_plain(const int16_t* d, uint64_t nonzero, uint8_t* dest, uint32_t stride);

// ---- idct_x86.cpp
// The AVX2 form, for processors where idct_avx2_usable().
void jpeg_idct_avx2(const int16_t* d, uint64_t nonzero, uint8_t* dest, uint32_t stride);
bool idct_avx2_usable(void);

}  // namespace jpeg
