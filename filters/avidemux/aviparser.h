// The AVI container layer of the AVI demultiplexer filter: reads a RIFF
// 'AVI ' file through IAsyncReader, keeps the main header and one record per
// audio or video stream, and gives each stream a seekable chunk index in the
// OpenDML form ('indx' super index over 'ix##' standard indexes, read on
// demand; a legacy 'idx1' is converted once into one in-memory standard
// index). A stream without a usable index is read linearly through 'movi'.
//
// Positions are absolute file offsets, times 100 ns units, sample numbers
// count index units (frames, or audio blocks) from the stream's start.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dshow/strmif.h"
#include "formats/avi.h"

class CAviParser;

// One chunk header as read; size clipped to the file.
struct RiffChunk {
  uint64_t dataPosition = 0;
  uint32_t size = 0;
  uint32_t id = 0;
};

// Iteration over the children of one LIST or RIFF chunk.
struct RiffListCursor {
  uint64_t dataPosition = 0;  // of the list's data (its list type)
  uint32_t size = 0;
  uint32_t id = 0;
  uint32_t listType = 0;
  uint32_t offset = 4;  // of the next child header within the list data
  bool open = false;

  // The next child; false at the end of the list.
  bool Next(CAviParser* parser, RiffChunk* child);
};

// Index units of a chunk of `size` bytes for a stream of `sampleSize`.
uint32_t AviUnits(uint32_t size, uint32_t sampleSize);

// One stream's chunk index, kept as an OpenDML AVISUPERINDEX and the one
// loaded AVISTDINDEX chunk, byte for byte with their chunk headers.
class AviStreamIndex {
 public:
  HRESULT ReadIndx(CAviParser* parser, const RiffChunk& indx, uint32_t sampleSize);
  void AppendEntry(bool key, uint32_t offset, uint32_t size, uint32_t sampleSize, uint64_t base);
  bool Seek(CAviParser* parser, int64_t n);
  bool Next(CAviParser* parser, uint64_t* position, uint32_t* size, bool* key);
  void Advance(uint32_t size);
  bool StepBack(CAviParser* parser);
  bool KeyEntryAtOrBefore(CAviParser* parser, uint64_t* position, uint32_t* size);
  HRESULT LoadStdChunk(CAviParser* parser, int k);

  // Sum of the super entries' durations (units).
  uint64_t IndexedUnits() const;
  // Super-index entries, and entries of the loaded standard index, as far
  // as their chunks hold them.
  int SuperCount() const;
  int StdCount() const;

  bool present = false;
  bool video = false;
  uint32_t sampleSize = 0;
  int loaded = 0;         // the super entry whose standard index is loaded
  int cursor = -1;        // the entry the next read takes
  int64_t position = -1;  // sample number at the start of the cursor's entry

 private:
  uint64_t SuperOffset(int k) const;
  uint32_t SuperSize(int k) const;
  uint32_t SuperDuration(int k) const;
  uint64_t ChunkStart(int k) const;  // sum of the durations before entry k
  uint64_t BaseOffset() const;
  uint32_t EntryUnits(uint32_t size) const;
  formats::AviStdIndexEntry Entry(int i) const;

  std::vector<uint8_t> m_super;
  std::vector<uint8_t> m_std;
  // The standard index lives only in memory ('idx1' converted, or an 'indx'
  // of type 1): it is never read from the file.
  bool m_resident = false;
};

// One accepted 'strl'.
class CAviStream {
 public:
  uint32_t FccType() const { return header.fcc_type; }
  uint32_t Scale() const { return header.scale; }
  uint32_t Rate() const { return header.rate; }
  uint32_t Start() const { return header.start; }
  uint32_t Length() const { return header.length; }
  uint32_t SuggestedBufferSize() const { return header.suggested_buffer_size; }
  uint32_t SampleSize() const { return header.sample_size; }
  bool IsVideo() const;
  bool IsAudio() const;

  // dwSampleSize for video, nBlockAlign for audio.
  uint32_t GetSampleSize() const;
  REFERENCE_TIME GetDuration() const;
  REFERENCE_TIME TimeAtPosition(int64_t n) const;
  REFERENCE_TIME ChunkDuration(uint32_t size) const;
  int64_t SampleNumberAt(REFERENCE_TIME t) const;
  HRESULT Seek(CAviParser* parser, REFERENCE_TIME t);
  bool ReadNextChunk(CAviParser* parser, uint64_t* position, uint32_t* size, bool* key);

  formats::AviStreamHeader header = {};  // 'strh'
  std::vector<uint8_t> format;           // 'strf' as stored (audio: at least 18 bytes)
  std::vector<uint8_t> videoExtra;       // video 'strf' bytes after the first 40
  AviStreamIndex index;
  // The number its chunk ids carry: the position of its 'strl' in the file
  // (streams of other types count too).
  int streamNumber = 0;
  RiffListCursor recCursor;
  RiffListCursor moviCursor;
};

class CAviParser {
 public:
  ~CAviParser() { Close(); }
  HRESULT Open(IAsyncReader* reader);
  void Close();
  HRESULT ReadAt(uint64_t position, uint32_t count, void* buffer);
  REFERENCE_TIME GetFileDuration() const;

  size_t StreamCount() const { return m_streams.size(); }
  std::shared_ptr<CAviStream> Stream(size_t n) const { return n < m_streams.size() ? m_streams[n] : nullptr; }
  bool Indexed() const { return m_indexed; }
  LONGLONG FileLength() const { return m_fileLength; }
  const RiffListCursor& MoviCursor() const { return m_movi; }

  // Reads the chunk header at `position`; false when it cannot be read.
  bool ReadChunk(uint64_t position, RiffChunk* chunk);
  // Opens `chunk` as a list (reads its list type).
  bool OpenList(const RiffChunk& chunk, RiffListCursor* list);

 private:
  HRESULT Parse();
  HRESULT ParseHeaderList(RiffListCursor* hdrl);
  HRESULT ParseStreamList(RiffListCursor* strl, CAviStream* stream);
  HRESULT ReadOldIndex(const RiffChunk& idx1);
  CAviStream* StreamNumbered(int number) const;
  void CheckIndexUsability();

  LONGLONG m_fileLength = 0;
  IAsyncReader* m_reader = nullptr;
  RiffListCursor m_movi;
  formats::AviMainHeader m_mainHeader = {};
  std::vector<std::shared_ptr<CAviStream>> m_streams;
  bool m_indexed = false;
};
