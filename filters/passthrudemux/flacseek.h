// Seeking in native FLAC: from the SEEKTABLE's last point at or before the
// sample asked (or from the first frame), a short search by the sample
// numbers in the frame headers finds the frame that holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/passthrudemux/reader.h"
#include "formats/flac.h"

// The bytes a seeker read last and where they lie in the file (at < 0:
// none).
struct SeekWindow {
  LONGLONG at = -1;
  std::vector<uint8_t> bytes;
};

class CFlacSeeker {
 public:
  // Reads STREAMINFO and SEEKTABLE from the metadata blocks behind the
  // "fLaC" marker at or after `dataStart`; `firstFrame` is where the frames
  // begin. False when the first frame header is not found there.
  bool Load(CPTReader* reader, LONGLONG dataStart, LONGLONG firstFrame);
  // The rate the sample numbers count in (STREAMINFO's, else the first frame's).
  uint32_t Rate() const { return m_rate; }
  // The first frame's first sample: 0 but in a stream that starts at a
  // frame (the sample numbers Find takes and gives count as the headers do).
  uint64_t FirstSample() const { return m_first.sample; }
  // The stream's header for a decoder that starts at a frame: "fLaC" and
  // STREAMINFO alone (its MD5 cleared: a part does not match the whole);
  // empty without STREAMINFO.
  const std::vector<uint8_t>& StreamHeader() const { return m_header; }
  // Where the frames begin.
  LONGLONG FirstOffset() const { return m_first.offset; }
  // The frame that holds `sample` (the last one before it when the stream
  // ends earlier): its byte offset in the file and its first sample.
  void Find(uint64_t sample, LONGLONG* offset, uint64_t* frameSample);
  // The frame that plays at `start` (100 ns from the first frame), by the
  // rate of the frames around it: its byte offset and when it plays.
  void Seek(LONGLONG start, LONGLONG* offset, LONGLONG* landed);
  // The play time of a stream whose frames change their rate or number
  // from 0 again (joined streams); 0 for one run of frames.
  LONGLONG RunsDuration() const { return m_runsDuration; }

 private:
  struct Frame {
    LONGLONG offset;
    uint64_t sample;
    uint32_t block;
    int headerBytes;
    uint32_t rate;
  };
  // Frames of one rate numbered on from one another, from `offset` on:
  // `sample` is the first one's and plays at `time` (100 ns).
  struct Run {
    LONGLONG offset;
    uint64_t sample;
    uint32_t rate;
    LONGLONG time;
  };
  static bool SameRun(const Frame& a, const Frame& b) { return a.rate == b.rate && b.sample >= a.sample; }
  // The frame that holds `sample` from `lo` on, before `end`; by the table
  // too when `byTable`.
  Frame Search(uint64_t sample, Frame lo, LONGLONG end, bool byTable);
  // The stream's last frame.
  bool LastFrame(Frame* out);
  // The runs of frames, where the last frame is not of the first's run.
  void FindRuns();
  // The first frame header at or after `from` and before `limit`.
  bool HeaderAt(LONGLONG from, LONGLONG limit, Frame* out);
  // The frame that follows `f`: the next header that numbers the sample
  // after f's last, false sync codes in f's data passed over.
  bool Next(const Frame& f, Frame* out);
  // The first frame at or after `from` whose successor follows it (or
  // that ends the file): a header found in a frame's data is passed over.
  bool FrameAt(LONGLONG from, LONGLONG limit, Frame* out);

  CPTReader* m_reader = nullptr;
  LONGLONG m_total = 0;
  Frame m_first{};
  bool m_variable = false;
  uint32_t m_fixedBlock = 0;
  uint32_t m_rate = 0;
  std::vector<formats::FlacSeekPoint> m_table;
  std::vector<uint8_t> m_header;
  std::vector<Run> m_runs;
  LONGLONG m_runsDuration = 0;
  SeekWindow m_window;
};

// Seeking in Ogg FLAC by the granule positions of the first stream's pages:
// the last page that ends at or before the sample asked and whose next page
// opens with a whole packet; reading starts at that next page.
class COggFlacSeeker {
 public:
  // `rate`: the stream's; false without a first page.
  bool Load(CPTReader* reader, LONGLONG dataStart, uint32_t rate);
  uint32_t Rate() const { return m_rate; }
  // The byte where reading starts and the sample that plays first there.
  void Find(uint64_t sample, LONGLONG* offset, uint64_t* startSample);

 private:
  struct Page {
    LONGLONG offset, end;
    int64_t granule;
    bool continued;  // opens with the rest of a packet
  };
  // The first page of the stream at or after `from`, before `limit`, that
  // another page or the file's end follows.
  bool PageAt(LONGLONG from, LONGLONG limit, Page* out);

  CPTReader* m_reader = nullptr;
  LONGLONG m_total = 0, m_start = 0;
  uint32_t m_serial = 0, m_rate = 0;
  SeekWindow m_window;
};
