/*
 * Reads an AVI file's RIFF tree through an IAsyncReader and then serves each stream's chunks in
 * order. Open walks the headers, builds one CAviStream per usable 'strl' and gives it an index,
 * either from its own 'indx' or converted from the file-wide 'idx1'. Both kinds end up in the same
 * two-level form, a super index over standard chunks, so AviStreamIndex has one way to seek and
 * step. When the indexes do not reach far enough, the streams walk the 'movi' list with their own
 * cursors instead. Sizes and counts from the file are clipped to what the file or the buffer holds
 * before they are used.
 */
#include "filters/avidemux/aviparser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/muldiv.h"
#include "formats/avi.h"

namespace {

using namespace formats;

constexpr int64_t kSecond = 10000000;
constexpr uint32_t kReadPiece = 0x100000;     // large reads go in pieces of 1 MB
constexpr uint32_t kConvertedChunk = 0x4000;  // the converted index's first size

constexpr auto& rd32 = formats::riff_le32;
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void wr64(uint8_t* p, uint64_t v) {
  wr32(p, static_cast<uint32_t>(v));
  wr32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The OpenDML index chunks are kept with their 8-byte chunk headers: where
// the fields this parser writes lie in them.
constexpr size_t kEntriesInUseAt = kRiffHeaderBytes + 4;
constexpr size_t kBaseOffsetAt = kRiffHeaderBytes + 12;
constexpr size_t kEntriesAt = kRiffHeaderBytes + kAviIndexHeaderBytes;
constexpr size_t kSuperEntry = kAviSuperIndexEntryBytes;
constexpr size_t kStdEntry = kAviStdIndexEntryBytes;

// Sums of a stream's start and a sample number are made in 128 bits, since both can come from the
// file or a caller; this brings them back to the 64 bits kit_muldiv is given.
int64_t clampInt(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

}  // namespace

// A unit is what the stream's rate counts: a frame, or a block of audio. A sample size of 0 makes
// each chunk one unit, and a partly filled block counts whole: 1000 bytes in blocks of 384 are 3
// units. Size 0 also gives 1, which is why EntryUnits handles empty audio chunks first.
uint32_t AviUnits(uint32_t size, uint32_t sampleSize) {
  if (sampleSize == 0 || sampleSize >= size) return 1;
  return static_cast<uint32_t>((static_cast<uint64_t>(size) + sampleSize - 1) / sampleSize);
}

// ---- RIFF reading

bool CAviParser::ReadChunk(uint64_t position, RiffChunk* chunk) {
  uint8_t h[8];
  if (ReadAt(position, 8, h) != S_OK) return false;
  const formats::RiffChunkHeader header = formats::riff_chunk_header(h);
  chunk->id = header.id;
  chunk->size = header.size;
  chunk->dataPosition = position + 8;
  uint64_t length = static_cast<uint64_t>(m_fileLength);
  uint64_t left = length > chunk->dataPosition ? length - chunk->dataPosition : 0;
  // A truncated file still opens: a chunk that claims 100 bytes with 40 left in the file is handed
  // on as 40 bytes, so callers may size buffers from it.
  if (left < chunk->size) chunk->size = static_cast<uint32_t>(left);
  return true;
}

// The cursor starts at offset 4, behind the list type, which is counted in the list's size.
bool CAviParser::OpenList(const RiffChunk& chunk, RiffListCursor* list) {
  uint8_t t[4];
  if (chunk.size < 4 || ReadAt(chunk.dataPosition, 4, t) != S_OK) return false;
  *list = RiffListCursor{.dataPosition = chunk.dataPosition,
                         .size = chunk.size,
                         .id = chunk.id,
                         .listType = rd32(t),
                         .offset = 4,
                         .open = true};
  return true;
}

bool RiffListCursor::Next(CAviParser* parser, RiffChunk* child) {
  // A child header must fit in the list (for lists shorter than 8 bytes
  // too: the unsigned size - 8 would let the walk leave the list).
  if (!open || static_cast<uint64_t>(offset) + 8 > size) return false;
  if (!parser->ReadChunk(dataPosition + offset, child)) return false;
  if (child->size == 0 && child->id == 0) return false;  // zero fill at the end of a list
  // The cursor moves past the child before the caller sees it, so the caller may skip the child or
  // descend into it without disturbing this walk.
  offset = static_cast<uint32_t>(formats::riff_next_chunk(static_cast<uint64_t>(offset) + 8, child->size, size));
  return true;
}

// ---- CAviParser

HRESULT CAviParser::Open(IAsyncReader* reader) {
  Close();
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  // With a negative length taken as 0, ReadChunk clips every chunk to nothing and Parse refuses
  // the file.
  m_fileLength = total < 0 ? 0 : total;
  m_reader = reader;
  // The parser holds its own reference until Close, which also runs when Parse fails, so a failed
  // Open keeps nothing.
  m_reader->AddRef();
  hr = Parse();
  if (FAILED(hr)) Close();
  return hr;
}

void CAviParser::Close() {
  if (m_reader) m_reader->Release();
  m_reader = nullptr;
  m_streams.clear();
  // A zero stream count makes GetFileDuration answer 0, and makes ParseHeaderList refuse a file
  // whose 'avih' has an unusable size, instead of going on with the header of the file before.
  m_mainHeader.streams = 0;
  m_indexed = false;
  m_movi = RiffListCursor{};
}

HRESULT CAviParser::ReadAt(uint64_t position, uint32_t count, void* buffer) {
  if (!m_reader) return E_FAIL;
  auto* out = static_cast<BYTE*>(buffer);
  while (count > 0) {
    uint32_t n = std::min(count, kReadPiece);
    // SyncRead takes a signed position, so a position that would pass its range is refused before
    // the cast.
    if (position > static_cast<uint64_t>(LLONG_MAX) - n) return E_FAIL;
    HRESULT hr = m_reader->SyncRead(static_cast<LONGLONG>(position), static_cast<LONG>(n), out);
    // A short read, reported as S_FALSE, ends the loop too. Callers must therefore compare with
    // S_OK; SUCCEEDED would accept a partly filled buffer.
    if (hr != S_OK) return hr;
    position += n;
    out += n;
    count -= n;
  }
  return S_OK;
}

REFERENCE_TIME CAviParser::GetFileDuration() const {
  if (m_mainHeader.streams == 0) return 0;
  uint32_t frames = m_mainHeader.total_frames;
  // Microseconds times 10 are 100 ns units: 250 frames of 40000 us give 100000000, which is 10 s.
  // Without a frame count the longest stream decides.
  if (frames) return kit_muldiv(m_mainHeader.micro_sec_per_frame, static_cast<int64_t>(frames) * 10, 1);
  REFERENCE_TIME longest = 0;
  for (const auto& s : m_streams) longest = std::max(longest, s->GetDuration());
  return longest;
}

// The order of the chunks matters: 'idx1' entries are matched to streams from 'hdrl' and resolved
// against the position of 'movi', so both must have been met before it. A list that cannot be
// opened is passed over, while a failure in the headers or in 'idx1' fails the whole Open.
HRESULT CAviParser::Parse() {
  RiffChunk riff;
  if (!ReadChunk(0, &riff)) return E_INVALIDARG;
  if (riff.id != kAviRiff) return VFW_E_TYPE_NOT_ACCEPTED;
  RiffListCursor top;
  if (!OpenList(riff, &top) || top.listType != kAviForm) return VFW_E_TYPE_NOT_ACCEPTED;
  RiffChunk child;
  while (top.Next(this, &child)) {
    HRESULT hr = S_OK;
    if (child.id == kAviList) {
      RiffListCursor list;
      if (!OpenList(child, &list)) continue;
      if (list.listType == kAviHdrl) hr = ParseHeaderList(&list);
      else if (list.listType == kAviMovi) m_movi = list;
    } else if (child.id == kAviIdx1) {
      hr = ReadOldIndex(child);
    }
    if (FAILED(hr)) return hr;
  }
  if (m_streams.empty()) return E_INVALIDARG;
  // A stream header that counts no samples (capture programs leave dwLength
  // 0 when they cannot go back to write it) takes its length from the index.
  for (const auto& s : m_streams)
    if (s->header.length == 0 && s->index.present)
      s->header.length = static_cast<uint32_t>(std::min<uint64_t>(s->index.IndexedUnits(), UINT32_MAX));
  // This must follow the length repair above, because the stream and file durations it compares
  // are computed from those lengths.
  CheckIndexUsability();
  return S_OK;
}

HRESULT CAviParser::ParseHeaderList(RiffListCursor* hdrl) {
  RiffChunk child;
  int ordinal = 0;  // of the 'strl' in the file: the number its chunk ids carry
  while (hdrl->Next(this, &child)) {
    if (child.id == kAviAvih) {
      if (child.size >= kAviMainHeaderBytes && child.size <= 64) {
        uint8_t data[56];
        uint32_t n = std::min<uint32_t>(child.size, sizeof data);
        if (ReadAt(child.dataPosition, n, data) != S_OK) n = 0;
        avi_main_header(data, n, &m_mainHeader);
      }
      if (m_mainHeader.streams == 0) return E_INVALIDARG;
    } else if (child.id == kAviList) {
      RiffListCursor strl;
      if (!OpenList(child, &strl) || strl.listType != kAviStrl) continue;
      auto stream = std::make_shared<CAviStream>();
      // The number is used up even when the stream is then refused. If the first 'strl' is
      // dropped, the second is still number 1 and still matches chunk ids that begin with 01.
      stream->streamNumber = ordinal++;
      if (ParseStreamList(&strl, stream.get()) == S_OK) m_streams.push_back(std::move(stream));
    }
  }
  return S_OK;
}

// Expects 'strh' before 'strf' and 'indx': the stream type read there selects how the format is
// parsed and how index entries are counted. Any result but S_OK makes the caller drop the stream.
HRESULT CAviParser::ParseStreamList(RiffListCursor* strl, CAviStream* s) {
  RiffChunk child;
  while (strl->Next(this, &child)) {
    if (child.id == kAviStrh) {
      // From 40 bytes (up to dwSuggestedBufferSize) on; the fields a short
      // chunk lacks read as zero.
      uint8_t data[56];
      uint32_t n = child.size >= 40 ? std::min<uint32_t>(child.size, sizeof data) : 0;
      if (n && ReadAt(child.dataPosition, n, data) != S_OK) n = 0;
      avi_stream_header(data, n, &s->header);
      if (!s->IsVideo() && !s->IsAudio()) return E_INVALIDARG;
      s->index.video = s->IsVideo();
    } else if (child.id == kAviStrf && s->IsVideo()) {
      if (child.size < kAviBitmapInfoBytes) return E_INVALIDARG;
      std::vector<uint8_t> data(child.size);
      AviBitmapInfo bmi;
      if (ReadAt(child.dataPosition, child.size, data.data()) != S_OK ||
          avi_bitmap_info(data.data(), data.size(), &bmi) != kAviOk || bmi.size < kAviBitmapInfoBytes)
        return E_INVALIDARG;
      wr32(data.data(), kAviBitmapInfoBytes);  // biSize: the private data travels apart
      s->videoExtra.assign(data.begin() + kAviBitmapInfoBytes, data.end());
      s->format = std::move(data);
    } else if (child.id == kAviStrf && s->IsAudio()) {
      // Always a whole WAVEFORMATEX (18 bytes, cbSize included): shorter
      // forms (PCMWAVEFORMAT, WAVEFORMAT, an empty chunk) are zero-filled.
      std::vector<uint8_t> data(std::max<uint32_t>(child.size, kAviWaveFormatBytes), 0);
      if (child.size && ReadAt(child.dataPosition, child.size, data.data()) != S_OK) return E_INVALIDARG;
      AviWaveFormat wfx;
      // A cbSize that claims more than the chunk holds is cut to what is there: a 20-byte chunk
      // claiming 10 extra bytes gets 2, so later readers of the format stay inside it.
      if (avi_wave_format(data.data(), child.size, &wfx) == kAviOk && child.size < wfx.cb_size + kAviWaveFormatBytes) {
        data[16] = static_cast<uint8_t>(child.size - kAviWaveFormatBytes);
        data[17] = static_cast<uint8_t>((child.size - kAviWaveFormatBytes) >> 8);
      }
      s->format = std::move(data);
    } else if (child.id == kAviIndx) {
      s->index.ReadIndx(this, child, s->GetSampleSize());  // a failed 'indx' leaves no index
    }
  }
  if (s->format.empty()) return E_INVALIDARG;
  s->index.video = s->IsVideo();
  return S_OK;
}

HRESULT CAviParser::ReadOldIndex(const RiffChunk& idx1) {
  // One stream with an OpenDML index is enough to ignore 'idx1' for all of them; AppendEntry would
  // otherwise mix old entries into an index already read.
  for (const auto& s : m_streams)
    if (s->index.present) {
      m_indexed = true;
      return S_OK;
    }
  if (idx1.size % kAviOldIndexEntryBytes) return E_INVALIDARG;
  const uint64_t moviType = m_movi.dataPosition;
  const uint32_t block = std::min(idx1.size, kReadPiece);
  std::vector<uint8_t> buffer(block);
  bool first = true;
  uint64_t base = 0;
  for (uint32_t done = 0; done < idx1.size;) {
    uint32_t n = std::min(block, idx1.size - done);
    if (ReadAt(idx1.dataPosition + done, n, buffer.data()) != S_OK) break;  // keep what was read
    for (uint32_t at = 0; at < n; at += kAviOldIndexEntryBytes) {
      const AviOldIndexEntry e = avi_old_index_entry(buffer.data() + at);
      if (first) {
        // Old index offsets count either from the start of the file or from the 'movi' type word,
        // and the first entry tells which. With that word at 2000, a first offset of 2004 is a
        // file position and the base is 0; a first offset of 4 is relative and the base is 2000.
        base = e.offset == moviType + 4 ? 0 : moviType;
        first = false;
      }
      CAviStream* s = StreamNumbered(avi_chunk_stream(e.chunk_id));
      // Entries that take no time, such as palette changes, would shift all later sample numbers,
      // so they are left out.
      if (!s || (e.flags & kAviIndexNoTime)) continue;
      // The suggested buffer size grows to the largest chunk in the index, whatever the header
      // claimed.
      if (s->SuggestedBufferSize() < e.size) s->header.suggested_buffer_size = e.size;
      // Old entries point at the chunk header and standard index entries at the data, hence the 8
      // bytes.
      s->index.AppendEntry(e.flags & kAviIndexKeyFrame, e.offset + 8, e.size, s->GetSampleSize(), base);
    }
    done += n;
  }
  m_indexed = true;
  return S_OK;
}

// Searches by number because refused streams leave gaps: position in m_streams and number in the
// file can differ.
CAviStream* CAviParser::StreamNumbered(int number) const {
  for (const auto& s : m_streams)
    if (s->streamNumber == number) return s.get();
  return nullptr;
}

// The file seeks only when every stream's index covers the file's duration
// to within 1 s; otherwise all streams are read linearly.
void CAviParser::CheckIndexUsability() {
  const REFERENCE_TIME fileDuration = GetFileDuration();
  for (const auto& s : m_streams) {
    m_indexed = s->index.present;
    REFERENCE_TIME indexed = 0;
    if (s->Rate())
      indexed = kit_muldiv(clampInt(static_cast<__int128>(s->Start()) + s->index.IndexedUnits()),
                           static_cast<int64_t>(s->Scale()) * kSecond, s->Rate());
    // A stream indexed up to its own end passes even when it is much shorter than the file.
    if (indexed == s->GetDuration() || indexed >= fileDuration) continue;
    // In a 60 s file an index that stops at 59.5 s is accepted, and one that stops at 58.5 s is
    // not.
    if (fileDuration - indexed > kSecond) {
      m_indexed = false;
      break;
    }
  }
  // ReadNextChunk tests this flag, so clearing it is what sends a stream to the linear walk.
  if (!m_indexed)
    for (const auto& s : m_streams) s->index.present = false;
}

// ---- CAviStream

bool CAviStream::IsVideo() const { return FccType() == kAviVids; }
bool CAviStream::IsAudio() const { return FccType() == kAviAuds; }

// Audio is counted in blocks of its format, not by the sample size in the stream header, so the
// format must have been read first.
uint32_t CAviStream::GetSampleSize() const {
  if (IsVideo()) return SampleSize();
  AviWaveFormat wfx;
  avi_wave_format(format.data(), format.size(), &wfx);
  return wfx.block_align;
}

REFERENCE_TIME CAviStream::GetDuration() const {
  if (Rate() == 0) return 0;
  return kit_muldiv(static_cast<int64_t>(Start()) + Length(), static_cast<int64_t>(Scale()) * kSecond, Rate());
}

// A stream with dwRate or dwScale 0 has no time: every answer is 0.
REFERENCE_TIME CAviStream::TimeAtPosition(int64_t n) const {
  if (Rate() == 0) return 0;
  return kit_muldiv(clampInt(static_cast<__int128>(Start()) + n), static_cast<int64_t>(Scale()) * kSecond, Rate());
}

// With blocks of 1 byte, scale 1 and rate 44100, a chunk of 4410 bytes lasts 1000000 units of 100
// ns, or 0.1 s.
REFERENCE_TIME CAviStream::ChunkDuration(uint32_t size) const {
  if (Rate() == 0) return 0;
  return kit_muldiv(AviUnits(size, index.sampleSize), static_cast<int64_t>(Scale()) * kSecond, Rate());
}

int64_t CAviStream::SampleNumberAt(REFERENCE_TIME t) const {
  if (Rate() == 0 || Scale() == 0) return 0;
  // At scale 1 and rate 30, sample 1 starts at 333333 after truncation. The product is 9999990,
  // only 10 short of the divisor and less than the rate, so the answer is 1; for 333332 the gap is
  // 40 and the answer stays 0.
  __int128 divisor = static_cast<__int128>(Scale()) * kSecond;
  __int128 product = static_cast<__int128>(t) * Rate();
  __int128 q = product / divisor, r = product % divisor;
  // The sample that holds t, or the next one when t lies less than 100 ns
  // before its start (a time truncated from that start, as TimeAtPosition
  // gives it). Rounded up, a seek began at the sample after the one that
  // holds t: a frame of the sound at every seek was lost.
  return clampInt(q - Start() + (r != 0 && divisor - r < Rate() ? 1 : 0));
}

// Rewinds the linear cursors to the start of 'movi' and places the index cursor. A stream with no
// index data can only return to its beginning, since index.Seek then accepts sample 0 alone.
HRESULT CAviStream::Seek(CAviParser* parser, REFERENCE_TIME t) {
  moviCursor.offset = 4;
  recCursor = RiffListCursor{};
  return index.Seek(parser, SampleNumberAt(t)) ? S_OK : VFW_E_INVALID_FILE_FORMAT;
}

// With an index this only looks at the current entry, and the caller must call index.Advance to
// move on; the linear walk consumes the chunk it returns. That walk has no key frame information,
// so key is false there.
bool CAviStream::ReadNextChunk(CAviParser* parser, uint64_t* position, uint32_t* size, bool* key) {
  if (index.present) return index.Next(parser, position, size, key);
  *key = false;
  for (;;) {
    RiffChunk c;
    // An open 'rec ' list is emptied before the walk goes on in 'movi'.
    if (!recCursor.Next(parser, &c)) {
      recCursor = RiffListCursor{};
      if (!moviCursor.Next(parser, &c)) return false;
      if (c.id == kAviList) {
        RiffListCursor list;
        // Another list than 'rec ' ends linear reading.
        if (!parser->OpenList(c, &list) || list.listType != kAviRec) return false;
        recCursor = list;
        if (!recCursor.Next(parser, &c)) return false;
      }
    }
    if (avi_chunk_stream(c.id) != streamNumber) continue;
    uint32_t type = c.id >> 16;
    // The id is read little-endian, so its upper half holds the two type letters with the first in
    // the low byte. Other types for this stream number are skipped.
    bool wanted = type == ('w' | 'b' << 8) || (IsVideo() && (type == ('d' | 'c' << 8) || type == ('d' | 'b' << 8)));
    if (!wanted) continue;
    *position = c.dataPosition;
    *size = c.size;
    return true;
  }
}

// ---- AviStreamIndex

int AviStreamIndex::SuperCount() const {
  if (m_super.size() < kEntriesAt) return 0;
  // Never more entries than the chunk holds.
  uint64_t fits = (m_super.size() - kEntriesAt) / kSuperEntry;
  AviIndexHeader h;
  avi_index_header(m_super.data() + kRiffHeaderBytes, kAviIndexHeaderBytes, &h);
  return static_cast<int>(std::min<uint64_t>(h.entries_in_use, fits));
}

// The entries count only while `loaded` names a super index entry. Setting `loaded` to
// SuperCount() is how the other methods mark the buffer as holding no valid chunk.
int AviStreamIndex::StdCount() const {
  if (m_std.size() < kEntriesAt || loaded < 0 || loaded >= SuperCount()) return 0;
  uint64_t fits = (m_std.size() - kEntriesAt) / kStdEntry;
  AviIndexHeader h;
  avi_index_header(m_std.data() + kRiffHeaderBytes, kAviIndexHeaderBytes, &h);
  return static_cast<int>(std::min<uint64_t>(h.entries_in_use, fits));
}

// The accessors from here to Entry do no range check: k must be below SuperCount() and i below
// StdCount().
uint64_t AviStreamIndex::SuperOffset(int k) const {
  return avi_super_index_entry(m_super.data() + kEntriesAt + kSuperEntry * k).offset;
}
uint32_t AviStreamIndex::SuperSize(int k) const {
  return avi_super_index_entry(m_super.data() + kEntriesAt + kSuperEntry * k).size;
}
uint32_t AviStreamIndex::SuperDuration(int k) const {
  return avi_super_index_entry(m_super.data() + kEntriesAt + kSuperEntry * k).duration;
}
uint64_t AviStreamIndex::BaseOffset() const {
  AviIndexHeader h;
  avi_index_header(m_std.data() + kRiffHeaderBytes, kAviIndexHeaderBytes, &h);
  return h.base_offset;
}
AviStdIndexEntry AviStreamIndex::Entry(int i) const {
  return avi_std_index_entry(m_std.data() + kEntriesAt + kStdEntry * i);
}

// Adds up the durations in the super index, so no standard chunk has to be read. With durations
// 100, 100 and 50, chunk 2 starts at unit 200 and IndexedUnits is 250.
uint64_t AviStreamIndex::ChunkStart(int k) const {
  uint64_t sum = 0;
  for (int i = 0; i < k; i++) sum += SuperDuration(i);
  return sum;
}

// A zero-byte video chunk is a dropped frame: it takes its frame's time
// (in every count, forward reading included, so times after it agree with
// seeks and ffprobe); a zero-byte audio chunk holds no samples.
uint32_t AviStreamIndex::EntryUnits(uint32_t size) const {
  if (size == 0 && !video) return 0;
  return AviUnits(size, sampleSize);
}

uint64_t AviStreamIndex::IndexedUnits() const { return ChunkStart(SuperCount()); }

HRESULT AviStreamIndex::ReadIndx(CAviParser* parser, const RiffChunk& indx, uint32_t size) {
  sampleSize = size;
  if (indx.size < kAviIndexHeaderBytes) return VFW_E_INVALID_FILE_FORMAT;
  // The 8 extra bytes keep the chunk header in the buffer, so this index and the standard chunks
  // loaded later share the same field offsets.
  std::vector<uint8_t> chunk(static_cast<size_t>(indx.size) + 8);
  if (parser->ReadAt(indx.dataPosition - 8, static_cast<uint32_t>(chunk.size()), chunk.data()) != S_OK)
    return VFW_E_INVALID_FILE_FORMAT;
  wr32(chunk.data() + 4, indx.size);  // the size as clipped to the file
  AviIndexHeader h;
  avi_index_header(chunk.data() + kRiffHeaderBytes, indx.size, &h);
  switch (h.type) {
    case kAviIndexOfIndexes:
      m_super = std::move(chunk);
      m_std.clear();
      m_resident = false;
      // Nothing is loaded yet; the standard chunks are read one at a time when Seek or a step
      // needs them.
      loaded = SuperCount();
      break;
    case kAviIndexOfChunks: {  // a standard index stored in 'indx' itself
      m_std = std::move(chunk);
      m_resident = true;
      // The lone standard index gets a super index with one entry, so the other methods need no
      // special case. The entry count and `loaded` must be set before the loop below, because
      // StdCount answers 0 without them.
      m_super.assign(kEntriesAt + kSuperEntry, 0);
      wr32(m_super.data() + kEntriesInUseAt, 1);
      loaded = 0;
      wr32(m_super.data() + kEntriesAt + 8, indx.size + 8);
      uint64_t units = 0;
      for (int i = 0; i < StdCount(); i++) units += EntryUnits(Entry(i).size);
      wr32(m_super.data() + kEntriesAt + 12, static_cast<uint32_t>(std::min<uint64_t>(units, UINT32_MAX)));
      break;
    }
    default: return VFW_E_INVALID_FILE_FORMAT;
  }
  // Next returns nothing while the cursor is negative, so Seek has to come before the first read.
  cursor = -1;
  position = -1;
  present = true;
  return S_OK;
}

// Builds a standard index in memory, one 'idx1' entry at a time, under a super index with a single
// entry. The base is stored with the first entry and holds for the rest.
void AviStreamIndex::AppendEntry(bool key, uint32_t offset, uint32_t size, uint32_t sample, uint64_t base) {
  sampleSize = sample;
  if (m_super.empty()) {
    m_super.assign(kEntriesAt + kSuperEntry, 0);
    wr32(m_super.data() + kEntriesInUseAt, 1);
    wr32(m_super.data() + kEntriesAt + 8, kConvertedChunk);
    m_std.assign(kConvertedChunk, 0);
    wr64(m_std.data() + kBaseOffsetAt, base);
    m_resident = true;
    loaded = 0;
  }
  if (SuperCount() != 1 || loaded != 0 || !m_resident) return;
  uint8_t* entry = m_super.data() + kEntriesAt;
  uint32_t inUse = rd32(m_std.data() + kEntriesInUseAt);
  // The buffer doubles when full, and its new size goes into the super entry. Once it can no
  // longer double within 32 bits, further entries are dropped.
  if (inUse >= (m_std.size() - kEntriesAt) / kStdEntry) {
    if (m_std.size() > UINT32_MAX / 2) return;  // no room left in a 32-bit dwSize
    m_std.resize(m_std.size() * 2, 0);
    wr32(entry + 8, static_cast<uint32_t>(m_std.size()));
  }
  // The running duration is what Seek and IndexedUnits later rely on.
  wr32(entry + 12, rd32(entry + 12) + EntryUnits(size));
  // Taken after the resize, which may move m_std; `entry` points into m_super, which does not grow
  // here.
  uint8_t* e = m_std.data() + kEntriesAt + kStdEntry * inUse;
  wr32(e, offset);
  // The mark for a chunk that is not a key frame shares the word with the size.
  wr32(e + 4, key ? size : size | kAviStdIndexDelta);
  wr32(m_std.data() + kEntriesInUseAt, inUse + 1);
  present = true;
}

// On success the cursor is at the chunk's first entry and the position at its first unit, even if
// the chunk was already in memory. A resident index has no place in the file to be read from, so
// it is never fetched.
HRESULT AviStreamIndex::LoadStdChunk(CAviParser* parser, int k) {
  if (k < 0 || k >= SuperCount()) return VFW_E_INVALID_FILE_FORMAT;
  if (k != loaded && !m_resident) {
    uint32_t size = SuperSize(k);
    uint64_t at = SuperOffset(k);
    // Entry sizes come from the file: never more than the file holds.
    if (at > static_cast<uint64_t>(parser->FileLength()) || size > parser->FileLength() - static_cast<LONGLONG>(at)) {
      loaded = SuperCount();
      return VFW_E_INVALID_FILE_FORMAT;
    }
    m_std.resize(size);
    HRESULT hr = parser->ReadAt(at, size, m_std.data());
    if (hr != S_OK) {
      loaded = SuperCount();  // the buffer no longer holds the old chunk
      return FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT;
    }
    loaded = k;
  }
  cursor = 0;
  position = static_cast<int64_t>(ChunkStart(k));
  return S_OK;
}

bool AviStreamIndex::Next(CAviParser* parser, uint64_t* pos, uint32_t* size, bool* key) {
  // Looks at the current entry without passing it. At the end of the last chunk, LoadStdChunk
  // refuses the following number before changing anything, so the cursor stays put and StepBack
  // still works from there.
  if (m_super.empty() || loaded >= SuperCount() || cursor < 0) return false;
  // Chunks without entries are stepped over.
  while (cursor >= StdCount())
    if (FAILED(LoadStdChunk(parser, loaded + 1))) return false;
  const AviStdIndexEntry e = Entry(cursor);
  *pos = BaseOffset() + e.offset;
  *size = e.size;
  *key = e.key;
  return true;
}

// Takes the size Next returned, so that the cursor and the position in units move together.
void AviStreamIndex::Advance(uint32_t size) {
  cursor++;
  position += EntryUnits(size);
}

// Moves to the entry before the cursor, crossing into the previous chunk when needed. It also
// works after a seek beyond the end, where `loaded` is SuperCount() and the previous chunk is the
// last one. Before the very first entry, cursor and position become -1.
bool AviStreamIndex::StepBack(CAviParser* parser) {
  if (cursor <= 0 || StdCount() == 0 || loaded >= SuperCount()) {
    if (loaded <= 0) {
      cursor = -1;
      position = -1;
      return false;
    }
    int previous = loaded - 1;
    if (FAILED(LoadStdChunk(parser, previous))) return false;
    // Set one past the last entry, with the position at the chunk's end, so the common step below
    // lands on the last entry.
    cursor = StdCount();
    position = static_cast<int64_t>(ChunkStart(previous) + SuperDuration(previous));
  }
  if (StdCount() == 0 || cursor < 0) return false;
  cursor--;
  if (cursor < 0) {
    position = -1;
    return false;
  }
  position -= EntryUnits(Entry(cursor).size);
  return true;
}

// Starts with the current entry itself and moves the cursor, which stays on the key entry found.
bool AviStreamIndex::KeyEntryAtOrBefore(CAviParser* parser, uint64_t* pos, uint32_t* size) {
  for (;;) {
    bool valid = loaded < SuperCount() && cursor >= 0 && cursor < StdCount();
    if (valid && Entry(cursor).key) break;
    if (!StepBack(parser)) return false;
  }
  *pos = BaseOffset() + Entry(cursor).offset;
  *size = Entry(cursor).size;
  return true;
}

bool AviStreamIndex::Seek(CAviParser* parser, int64_t n) {
  position = 0;
  if (m_super.empty()) return n == 0;
  const int count = SuperCount();
  // Finds the chunk from the durations alone: with 100, 100 and 50, unit 150 lies in chunk 1,
  // which starts at 100, and unit 100 is the first of chunk 1.
  int k = 0;
  int64_t at = 0;
  while (k < count && at + SuperDuration(k) <= n) at += SuperDuration(k++);
  if (k == count) {
    // Beyond every entry: the next read reports the end.
    if (count > 0 && loaded == count - 1) {
      // `loaded` stays on the last chunk here. A resident index depends on that, because
      // LoadStdChunk would not set `loaded` back for it.
      cursor = StdCount();
      position = at;
    } else {
      loaded = count;
    }
    return true;
  }
  if (k != loaded) {
    if (FAILED(LoadStdChunk(parser, k))) return false;
  } else {
    cursor = 0;
    position = at;
  }
  const int entries = StdCount();
  // Stops at the entry that contains n, and the position is that entry's start: with 3 units per
  // entry from 0, unit 7 gives entry 2 and position 6.
  while (cursor < entries) {
    uint32_t units = EntryUnits(Entry(cursor).size);
    if (position + units > n) break;
    position += units;
    cursor++;
  }
  // The super index promised n in this chunk, but its entries add up to less.
  if (cursor >= entries) return false;
  if (!video || Entry(cursor).key) return true;
  // A video stream starts on the key frame at or before n ...
  while (StepBack(parser))
    if (Entry(cursor).key) return true;
  // ... or, with none before it, on the first one of the chunk.
  if (FAILED(LoadStdChunk(parser, k))) return false;
  // StepBack may have left chunk k, so the scan restarted at its first entry. Next can run on into
  // later chunks, so the key frame found may lie after n.
  for (;;) {
    uint64_t p;
    uint32_t size;
    bool key;
    if (!Next(parser, &p, &size, &key)) return false;
    if (key) return true;
    Advance(size);
  }
}
