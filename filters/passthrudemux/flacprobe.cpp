// FLAC, native and in Ogg, and Speex in Ogg: their headers, where a FLAC
// stream's frames begin and end, and an Ogg stream's play time.
#include <algorithm>
#include <cstring>
#include <memory>

#include "filters/debugreport.h"
#include "filters/passthrudemux/bytes.h"
#include "filters/passthrudemux/prescan.h"
#include "formats/flac.h"
#include "formats/ogg.h"

namespace {

// The Speex header at `h` (its first 56 bytes) into wfx; the granule positions count
// at the header's rate.
int speex_format(const BYTE* h, WAVEFORMATEX* wfx, StreamSamples* streamLength) {
  uint32_t rate = le32(h + 36);
  streamLength->rate = rate;
  const uint32_t mode = le32(h + 40);
  if (mode == 0) rate *= 2;
  if (mode == 2) rate /= 2;
  const int32_t bitRate = static_cast<int32_t>(le32(h + 52));
  memset(wfx, 0, sizeof *wfx);
  wfx->wFormatTag = 0xA109;
  wfx->nChannels = le16(h + 48);
  wfx->nSamplesPerSec = rate;
  wfx->nAvgBytesPerSec = bitRate < 1001 ? 0xFFFFFFFFu : static_cast<DWORD>(bitRate / 8);
  wfx->wBitsPerSample = 16;
  return 4;
}

// The first stream an Ogg file opens that this filter knows, from its
// beginning-of-stream pages as the framing gives them (one page each,
// before any other page; an index such as a Skeleton may come first):
// 1 FLAC (*flacAt: its "fLaC" in data), 2 Vorbis, 4 Speex, 0 none (or the
// pages run past the data), -1 when none of its streams is one of those.
int ogg_first_known_stream(const BYTE* data, ULONG length, ULONG* pageAt, ULONG* flacAt, WAVEFORMATEX* wfx,
                           StreamSamples* streamLength) {
  ULONG page = 0;
  formats::OggPage head{};
  while (formats::ogg_page_at(data + page, length - page, &head) && (data[page + 5] & 2)) {
    const ULONG body = page + static_cast<ULONG>(head.headerBytes);
    if (body > length) return 0;
    const ULONG left = length - body;
    *pageAt = page;
    const BYTE* b = data + body;
    if (left >= 13 &&
        memcmp(b,
               "\x7F"
               "FLAC",
               5) == 0 &&
        memcmp(b + 9, "fLaC", 4) == 0) {
      *flacAt = body + 9;
      return 1;
    }
    if (left >= 7 && memcmp(b, "\x01vorbis", 7) == 0) return 2;
    if (left >= 56 && memcmp(b, "Speex   ", 8) == 0) return speex_format(b, wfx, streamLength);
    if (head.bodyBytes > length - body) return 0;
    page = body + static_cast<ULONG>(head.bodyBytes);
    if (page >= length) return 0;
  }
  return page > 0 ? -1 : 0;
}

}  // namespace

int ProbeOggOrFlac(const BYTE* data, ULONG length, LONGLONG fileSize, WAVEFORMATEX* wfx, StreamSamples* streamLength) {
  StreamSamples ignored{};
  if (!streamLength) streamLength = &ignored;
  *streamLength = {};
  if (length < 27) return 0;
  ULONG flacAt = 0;
  if (at(data, length, 0, "OggS")) {
    bool second = false;
    for (ULONG i = 4; i + 4 <= length && !second; i++) second = memcmp(data + i, "OggS", 4) == 0;
    if (!second) return 0;
    ULONG pageAt = 0;
    const int kind = ogg_first_known_stream(data, length, &pageAt, &flacAt, wfx, streamLength);
    streamLength->oggPage = pageAt;
    if (kind == 2 || kind == 4) return kind;
    if (kind < 0) return 0;
    if (kind == 0) {
      // Pages the framing does not give: the first header's words.
      for (ULONG i = 4; i <= 204 && i + 6 <= length; i++) {
        if (memcmp(data + i, "vorbis", 6) == 0) return 2;
        if (memcmp(data + i, "Speex", 5) == 0) return i + 56 > length ? 0 : speex_format(data + i, wfx, streamLength);
      }
    }
  }
  ULONG f = flacAt;
  if (f == 0)
    while (f < 100 && !at(data, length, f, "fLaC")) f++;
  if (f >= 100 && flacAt == 0) return 0;
  ULONG p = f + 4;
  for (;;) {
    if (p + 4 > length) return 0;
    BYTE head = data[p];
    ULONG size = static_cast<ULONG>(data[p + 1]) << 16 | data[p + 2] << 8 | data[p + 3];
    if ((head & 0x7F) == 0) break;
    if (head & 0x80) return 0;  // the last block, and no STREAMINFO
    p += 4 + size;
  }
  if (p + 4 + 18 > length || length - p < 51) return 0;
  const BYTE* si = data + p + 4;
  uint32_t rate = static_cast<uint32_t>(si[10]) << 12 | si[11] << 4 | si[12] >> 4;
  int channels = ((si[12] >> 1) & 7) + 1;
  uint64_t samples = static_cast<uint64_t>(si[13] & 0x0F) << 32 | be32(si + 14);
  streamLength->samples = samples;
  streamLength->rate = rate;
  memset(wfx, 0, sizeof *wfx);
  wfx->wFormatTag = 0x674F;
  wfx->nChannels = static_cast<WORD>(channels);
  wfx->nSamplesPerSec = rate;
  wfx->wBitsPerSample = 16;
  // Bytes per second of the whole file; a stream under one second (or of
  // unknown length) is taken as 32000.
  uint64_t seconds = rate ? samples / rate : 0;
  wfx->nAvgBytesPerSec =
      samples == 0 || seconds == 0
          ? 32000
          : static_cast<DWORD>(std::min<uint64_t>(static_cast<uint64_t>(fileSize) / seconds, 0x7FFFFFFF));
  return 1;
}

// Where a native FLAC stream's first frame begins (the file's offset): past
// its last metadata block, the headers past the first `length` bytes read
// through the reader (a seek table or padding may be larger than the
// block). 0 when the walk leaves the file or finds no last block.
LONGLONG FlacFirstFrame(CPTReader* reader, const BYTE* data, ULONG length, LONGLONG dataStart) {
  enum { kMaxBlocks = 4096 };
  ULONG f = 0;
  while (f < 100 && !at(data, length, f, "fLaC")) f++;
  if (f >= 100) return 0;
  const LONGLONG total = reader->TotalLength();
  LONGLONG p = dataStart + f + 4;
  for (int n = 0; n < kMaxBlocks; n++) {
    BYTE head[4];
    if (p < dataStart || total - p < 4) return 0;
    if (p + 4 <= dataStart + static_cast<LONGLONG>(length)) memcpy(head, data + (p - dataStart), 4);
    else if (reader->Reader()->SyncRead(p, 4, head) != S_OK) return 0;
    p += 4 + (static_cast<LONGLONG>(head[1]) << 16 | head[2] << 8 | head[3]);
    if (head[0] & 0x80) return p <= total ? p : 0;
  }
  return 0;
}

namespace {

// A frame's largest size: every subframe verbatim (a side channel one bit
// wider), the header, per-subframe headers and the CRC-16; bits 0 (the
// stream header's) taken as 32.
ULONG FlacMaxFrameBytes(const formats::FlacFrameHeader& h) {
  const uint64_t bits = static_cast<uint64_t>(h.bits ? h.bits + 1 : 33);
  return static_cast<ULONG>(formats::kFlacMaxFrameHeader + 2 + h.channels * 2 +
                            (static_cast<uint64_t>(h.blockSize) * h.channels * bits + 7) / 8);
}

// Where the frame at `at` with header `h` ends, its CRC-16 checked: at the
// next header of the stream whose number follows, or at the data's end.
// 0 when neither comes within the frame's largest size.
ULONG FlacFrameEnd(const BYTE* data, ULONG length, ULONG at, const formats::FlacFrameHeader& h) {
  const uint64_t next = h.variable ? h.number + h.blockSize : h.number + 1;
  const ULONG limit = length - at < FlacMaxFrameBytes(h) ? length : at + FlacMaxFrameBytes(h);
  uint16_t crc = formats::flac_crc16(0, data + at, h.length);
  for (ULONG i = at + static_cast<ULONG>(h.length); i < limit; i++) {
    formats::FlacFrameHeader n{};
    if (crc == 0 && data[i] == 0xFF && formats::flac_frame_header(data + i, length - i, &n) &&
        formats::flac_same_stream(h, n) && n.number == next)
      return i;
    crc = formats::flac_crc16(crc, data + i, 1);
  }
  return limit == length && crc == 0 ? length : 0;
}

// The first frame in `data` that the next one follows (or that ends the
// data): its offset, or `length` when there is none.
ULONG FlacFirstChecked(const BYTE* data, ULONG length, formats::FlacFrameHeader* h) {
  for (ULONG i = 0; i + 6 <= length; i++) {
    const void* sync = memchr(data + i, 0xFF, length - 5 - i);
    if (!sync) break;
    i = static_cast<ULONG>(static_cast<const BYTE*>(sync) - data);
    if (formats::flac_frame_header(data + i, length - i, h) && FlacFrameEnd(data, length, i, *h)) return i;
  }
  return length;
}

// The sample after a native FLAC stream's last frame, from the frames of the
// file's last 256 KB (a frame of a common block size is far smaller),
// followed from the first there to the last whose CRC-16 holds; 0 when
// none is found.
uint64_t FlacEndSample(CPTReader* reader, LONGLONG from, const formats::FlacFrameHeader& first) {
  const LONGLONG total = reader->SoundEnd();
  const LONGLONG at = std::max(from, total - (256 << 10));
  BYTE* tail = nullptr;
  reader->SetPosition(at);
  const ULONG got = reader->ReadBlock(&tail, static_cast<ULONG>(total - at));
  std::unique_ptr<BYTE[]> own(tail);
  if (!tail || got == 0) return 0;
  formats::FlacFrameHeader h{};
  ULONG i = FlacFirstChecked(tail, got, &h);
  uint64_t end = 0;
  while (i < got && formats::flac_same_stream(first, h)) {
    end = formats::flac_first_sample(h, first.blockSize) + h.blockSize;
    i = FlacFrameEnd(tail, got, i, h);
    if (i == 0 || i >= got || !formats::flac_frame_header(tail + i, got - i, &h)) break;
  }
  return end;
}

}  // namespace

int ProbeFlacFrames(CPTReader* reader, const BYTE* data, ULONG length, LONGLONG dataStart, WAVEFORMATEX* wfx,
                    ULONG* firstFrame, StreamSamples* stream) {
  formats::FlacFrameHeader h{};
  const ULONG at = FlacFirstChecked(data, length, &h);
  if (at >= length) return 0;
  if (h.rate == 0 || h.bits == 0) {
    FilterRefusal(L"FLAC frames without the stream's header (\"fLaC\") are not played when they leave their %ls to it",
                  h.rate == 0 ? L"sampling rate" : L"sample size");
    return -1;
  }
  // Positions count from the first frame's sample.
  const uint64_t start = formats::flac_first_sample(h, h.blockSize);
  const uint64_t end = FlacEndSample(reader, dataStart + at, h);
  *stream = {end > start ? end - start : 0, h.rate, 0};
  *firstFrame = at;
  memset(wfx, 0, sizeof *wfx);
  wfx->wFormatTag = 0x674F;
  wfx->nChannels = static_cast<WORD>(h.channels);
  wfx->nSamplesPerSec = h.rate;
  wfx->wBitsPerSample = 16;
  const uint64_t seconds = stream->samples / h.rate;
  const LONGLONG bytes = reader->TotalLength() - dataStart - at;
  wfx->nAvgBytesPerSec =
      seconds == 0 || bytes <= 0
          ? 32000
          : static_cast<DWORD>(std::min<uint64_t>(static_cast<uint64_t>(bytes) / seconds, 0x7FFFFFFF));
  reader->SetPosition(0);
  return 1;
}

LONGLONG OggPlayTimeMs(CPTReader* reader, const BYTE* first, ULONG length, uint32_t rate) {
  formats::OggPage head{};
  if (rate == 0 || !formats::ogg_page_at(first, length, &head)) return 0;
  // The last whole page lies in the file's last 64 KB (a page holds at
  // most 65307 bytes).
  const LONGLONG total = reader->TotalLength();
  const LONGLONG from = std::max<LONGLONG>(total - 0x10000 - 0x200, 0);
  BYTE* tail = nullptr;
  reader->SetPosition(from);
  const ULONG got = reader->ReadBlock(&tail, static_cast<ULONG>(total - from));
  std::unique_ptr<BYTE[]> own(tail);
  LONGLONG ms = 0;
  for (ULONG i = got >= 27 ? got - 27 : 0; tail && i + 27 <= got; i--) {
    formats::OggPage page{};
    if (formats::ogg_page_at(tail + i, got - i, &page) && page.headerBytes + page.bodyBytes <= got - i &&
        page.serial == head.serial && page.granule > 0) {
      ms = static_cast<LONGLONG>(std::min<uint64_t>(
          static_cast<uint64_t>(page.granule) / rate * 1000 + static_cast<uint64_t>(page.granule) % rate * 1000 / rate,
          0x7FFFFFFFFFFFLL));
      break;
    }
    if (i == 0) break;
  }
  reader->SetPosition(0);
  return ms;
}
