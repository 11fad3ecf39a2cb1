/*
 * Recognises a VC-1 stream from a file's first block, builds the media type record for it, and
 * later cuts the file into one frame per sample. ProbeVc1File runs first: it has ProbeVc1 fill a
 * Vc1ParseState that stays on the reader, and sets the reader to the first frame. ReadVc1Frame
 * then consults that state to choose between frames led by a size word and frames found by their
 * start codes, which Vc1FrameLength measures.
 */
#include "filters/passthrudemux/vc1.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/debugreport.h"
#include "filters/passthrudemux/bytes.h"
#include "formats/bitreader.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "filters/passthrudemux/prescan.h"

namespace {

// Rows of one profile stand in ascending order of maxMacroblocks, because ProbeVc1 takes the first
// that is large enough. A bufferUnits of 1537 or more exceeds VC1_MAX_SAMPLE (1536 * 2048 =
// 0x300000) and is replaced by it.
struct LevelRow {
  int profile, level, maxMacroblocks, bufferUnits;  // units of 2048 bytes
};
const LevelRow kLevels[] = {
    {0, 0, 99, 20},   {0, 1, 396, 77},    {1, 0, 396, 306},   {1, 1, 1620, 611},  {1, 2, 8192, 2442},
    {3, 0, 396, 250}, {3, 1, 1620, 1250}, {3, 2, 3680, 2500}, {3, 3, 8192, 5500}, {3, 4, 16384, 16500},
};

// Offset of the next 00 00 01 at or after `from`, or `length`.
ULONG next_start_code(const BYTE* data, ULONG length, ULONG from) {
  // A match may be the last three bytes of the data, so callers check that at + 3 is inside before
  // they read the type byte.
  for (ULONG i = from; i + 3 <= length; i++)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return length;
}

// The start-code types of VC-1: end of sequence, slice, field, frame, entry
// point and sequence header (0A-0F) and user data (1B-1F).
bool vc1_start_code(BYTE type) { return (type >= 0x0A && type <= 0x0F) || (type >= 0x1B && type <= 0x1F); }

const LevelRow* row_for(int profile, int level) {
  for (const LevelRow& r : kLevels)
    if (r.profile == profile && r.level == level) return &r;
  return nullptr;
}

}  // namespace

int ProbeVc1(const BYTE* data, ULONG length, LONGLONG fileSize, Vc1ParseState* state, PTStreamDesc** desc) {
  *desc = nullptr;
  int profile = 0, level = 0;
  uint32_t width = 0, height = 0;
  LONG headerSize = 0;
  const BYTE* codecData = nullptr;
  ULONG codecLength = 0;
  BOOL extended = FALSE;
  // An advanced-profile sequence header: 00 00 01 0F. Only VC-1's own start
  // codes may come before it: in other streams 0F is something else (an
  // MPEG-2 slice of row 15, which every picture of 241 lines or more has).
  ULONG at = next_start_code(data, length, 0);
  // A foreign start code sets `at` to `length`, which ends the loop and leaves the block to the
  // test-file check below.
  while (at < length && !(at + 3 < length && data[at + 3] == 0x0F)) {
    if (at + 3 < length && !vc1_start_code(data[at + 3])) at = length;
    else at = next_start_code(data, length, at + 3);
  }
  if (at < length) {
    ULONG end = next_start_code(data, length, at + 4);
    while (end > at + 4 && data[end - 1] == 0) end--;  // zeros before the next start code are not its own
    // Four bytes of start code and five of header: the reads below take exactly 40 bits (2 + 3 +
    // 11 + 12 + 12).
    if (end - at < 4 + 5) return 0;
    auto bits = formats::BitReader::over(data + at + 4, end - at - 4);
    profile = static_cast<int>(bits.read(2));
    if (profile != 3) return 0;
    level = static_cast<int>(bits.read(3));
    bits.read(2 + 3 + 5 + 1);  // colordiff_format, frmrtq_postproc, bitrtq_postproc, postprocflag
    // Sizes are coded as half the size less one: 959 gives 1920, 539 gives 1080.
    width = 2 * (bits.read(12) + 1);
    height = 2 * (bits.read(12) + 1);
    codecData = data + at;
    codecLength = end - at;
    headerSize = static_cast<LONG>(end);
  } else {
    // The test-file form.
    if (length < 24 || (data[3] & ~0x40) != 0x85) return 0;
    // The fourth byte may be 85 or C5; bit 40 tells them apart.
    extended = (data[3] & 0x40) != 0;
    codecData = data + 8;
    codecLength = 4;
    profile = data[8] >> 6;
    if (profile == 2) return 0;
    height = le32(data + 12);
    width = le32(data + 16);
    // Summed in 64 bits so that a large length word cannot wrap past the file size check. A word
    // of 12 puts the first frame at 36.
    LONGLONG size = 24;
    if (extended) size += le32(data + 20);
    if (size > fileSize) return 0;
    headerSize = static_cast<LONG>(size);
    uint64_t macroblocks = (static_cast<uint64_t>(width) + 15) / 16 * ((static_cast<uint64_t>(height) + 15) / 16);
    // This form's level is derived from the picture size: 352x288 is 22 * 18 = 396 macroblocks, so
    // level 1 in simple profile and level 0 in main.
    level = -1;
    for (const LevelRow& r : kLevels)
      if (r.profile == profile && static_cast<uint64_t>(r.maxMacroblocks) >= macroblocks) {
        level = r.level;
        break;
      }
    // A zero width or height gives no macroblocks and would fit the lowest level, hence the
    // separate test.
    if (level < 0 || width == 0 || height == 0) return 0;
  }
  // NULL for advanced levels 5 to 7, which three bits can express but the table lacks.
  const LevelRow* row = row_for(profile, level);
  ULONG blockSize = VIDEOINFOEXT_DATA_OFFSET + codecLength;
  PTStreamDesc* d = NewStreamDesc(&MEDIASUBTYPE_WVC1, blockSize);
  if (!d) return 0;
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = 40;
  vih.bmiHeader.biWidth = static_cast<LONG>(width);
  vih.bmiHeader.biHeight = static_cast<LONG>(height);
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(static_cast<uint64_t>(width) * height * 2);
  memcpy(d->format, &vih, sizeof(vih));
  put32(d->format + VIDEOINFOEXT_SIZE_OFFSET, blockSize);
  put32(d->format + 92, static_cast<uint32_t>(headerSize));
  memcpy(d->format + VIDEOINFOEXT_DATA_OFFSET, codecData, codecLength);
  d->formatType = FORMAT_VideoInfoExt;
  // An unknown level gets the largest sample.
  d->sampleSize = row && row->bufferUnits < 1537 ? row->bufferUnits * 2048 : VC1_MAX_SAMPLE;
  d->sampleCount = 10;
  // The state is written only once the probe has succeeded.
  state->profile = profile;
  state->level = level;
  state->headerSize = headerSize;
  state->extended = extended;
  *desc = d;
  return 1;
}

HRESULT ProbeVc1File(CPTReader* reader, PTStreamDesc** desc, const BYTE* data, ULONG length) {
  *desc = nullptr;
  if (!data || length == 0) {
    FilterDebugReport(L"Prescan unable to read data");
    return E_FAIL;
  }
  if (!reader->vc1) reader->vc1.reset(new (std::nothrow) Vc1ParseState{});
  if (!reader->vc1) return E_OUTOFMEMORY;
  PTStreamDesc* d = nullptr;
  if (!ProbeVc1(data, length, reader->TotalLength(), reader->vc1.get(), &d)) {
    // Dropped on failure, so that a reader holding this state is one whose file was recognised.
    reader->vc1.reset();
    return E_FAIL;
  }
  d->majorType = &MEDIATYPE_Stream;
  d->dataOffset = reader->vc1->headerSize;
  d->fileSize = reader->TotalLength();
  reader->SetPosition(reader->vc1->headerSize);
  *desc = d;
  return S_OK;
}

ULONG Vc1FrameLength(const BYTE* data, ULONG length, ULONG* skip) {
  ULONG i = 0;
  while (i < length && data[i] == 0) i++;
  // At least two zeros and a 01.
  if (i < 2 || i >= length || data[i] != 1) {
    *skip = 0;
    return 0;
  }
  // Only two zeros belong to the start code: for 00 00 00 00 01, i is 4 and two bytes are skipped.
  ULONG start = i - 2;
  *skip = start;
  // Data that opens with another type, such as a sequence header, ends at the very next start
  // code.
  BOOL frame = i + 1 < length && data[i + 1] == 0x0D;
  ULONG at = i + 1;
  for (;;) {
    at = next_start_code(data, length, at);
    if (at >= length) return length - start;
    BYTE type = at + 3 < length ? data[at + 3] : 0;
    // A frame keeps its field and slice start codes.
    if (!frame || type == 0x0A || type == 0x0D || type == 0x0E || type == 0x0F) break;
    at += 3;
  }
  // Zeros before the next start code are left out; a call that begins on them skips them. The
  // bound keeps 00 00 01 itself, so the result is never 0 here.
  ULONG end = at;
  while (end > start + 3 && data[end - 1] == 0) end--;
  return end - start;
}

// On success *position is the frame's first byte, not the byte after it.
HRESULT ReadVc1Frame(CPTReader* reader, const GUID* subtype, LONGLONG* position, LONG* length, BYTE** buffer) {
  if (!IsEqualGUID(*subtype, MEDIASUBTYPE_WVC1)) return S_FALSE;
  IAsyncReader* source = reader->Reader();
  if (reader->vc1 && reader->vc1->extended) {
    BYTE word[4];
    HRESULT hr = source->SyncRead(*position, 4, word);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    // The low 28 bits are the size, so 0x80001000 means 4096 bytes and the value cannot be
    // negative.
    LONG size = static_cast<LONG>(le32(word) & 0x0FFFFFFF);
    // The frame must fit the sample and the file.
    if (size > *length || *position + 8 + size > reader->TotalLength()) {
      FilterDebugReport(L"ReadVc1Frame frame of %d bytes at %I64d does not fit", static_cast<int>(size), *position);
      return E_FAIL;
    }
    *position += 8;
    // An empty frame succeeds with *length 0 and no read.
    hr = size > 0 ? source->SyncRead(*position, size, *buffer) : S_OK;
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    *length = size;
    return S_OK;
  }
  HRESULT hr = source->SyncRead(*position, *length, *buffer);
  if (FAILED(hr)) return hr;
  ULONG skip = 0;
  ULONG frame = Vc1FrameLength(*buffer, static_cast<ULONG>(*length), &skip);
  if (frame == 0) {
    FilterDebugReport(L"ReadVc1Frame no start code at %I64d", *position);
    return E_FAIL;
  }
  *buffer += skip;
  *position += skip;
  *length = static_cast<LONG>(frame);
  return S_OK;
}
