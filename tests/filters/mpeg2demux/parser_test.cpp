// The MPEG-2 demultiplexer's byte readers, recognisers, parsers and caches
// on their own, over streams built here and over the committed clips.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "filters/mediatypes.h"
#include "filters/mpeg2demux/parser.h"
#include "program.h"
#include "testhost.h"

namespace {

using namespace mpeg2demux;
using Bytes = std::vector<uint8_t>;

// Reads one of the committed clips, with the name taken relative to the KIT_DATA directory.
Bytes read_file(const std::string& name) { return kit_test::read_bytes(std::string(KIT_DATA) + "/" + name); }

// Packs a 33-bit time into the five-byte PES form. The prefix fills the top nibble of the first
// byte, and the low bit of bytes 0, 2 and 4 is a marker that must be 1. With prefix 2, 90000
// becomes 21 00 05 BF 21 in hex.
Bytes pts_field(uint64_t pts, int prefix) {
  return {static_cast<uint8_t>(prefix << 4 | ((pts >> 30) & 7) << 1 | 1), static_cast<uint8_t>(pts >> 22),
          static_cast<uint8_t>((pts >> 14 & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
          static_cast<uint8_t>((pts << 1 & 0xFE) | 1)};
}

// An MPEG-2 PES packet; `length` 0 writes PES_packet_length 0.
Bytes pes(int id, const Bytes& payload, bool withPts = true, uint64_t pts = 90000, bool zeroLength = false) {
  // The three fixed MPEG-2 header bytes: the 10 marker bits, the flags (0x80 announces a PTS
  // alone), and the count of optional header bytes, which is 5 for one time field.
  Bytes header = {0x80, static_cast<uint8_t>(withPts ? 0x80 : 0), static_cast<uint8_t>(withPts ? 5 : 0)};
  if (withPts) {
    Bytes t = pts_field(pts, 2);
    header.insert(header.end(), t.begin(), t.end());
  }
  // PES_packet_length counts what follows the first six bytes. The field has 16 bits, so header
  // and payload together must stay below 65536 unless zeroLength is set.
  size_t n = header.size() + payload.size();
  Bytes out = {0,
               0,
               1,
               static_cast<uint8_t>(id),
               static_cast<uint8_t>(zeroLength ? 0 : n >> 8),
               static_cast<uint8_t>(zeroLength ? 0 : n)};
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// ---- PES headers

TEST(Mpeg2Pes, HeadersGiveOffsetsTimesAndKeys) {
  // The largest 33-bit time, so a reader that drops the top bit or stops at 32 bits fails here.
  Bytes video = pes(0xE0, Bytes(20, 0x11), true, 0x1FFFFFFFFull);
  PesPacket p = ReadPesHeader(video.data(), video.size());
  EXPECT_EQ(p.length, static_cast<int>(video.size()));
  // Six bytes up to the length field, three fixed header bytes and five of PTS make 14.
  EXPECT_EQ(p.payloadOffset, 14);
  EXPECT_TRUE(p.hasPts);
  EXPECT_EQ(p.pts, 0x1FFFFFFFFull);
  EXPECT_EQ(p.streamKey, 0xE0);

  // MPEG-1 form: stuffing, an STD buffer field, a PTS and a DTS.
  Bytes m1 = {0, 0, 1, 0xC0, 0, 22, 0xFF, 0xFF, 0x40, 0x20};
  // Prefix 3 marks a PTS that a DTS follows, and prefix 1 marks the DTS itself.
  Bytes t = pts_field(1234, 3), d = pts_field(1000, 1);
  m1.insert(m1.end(), t.begin(), t.end());
  m1.insert(m1.end(), d.begin(), d.end());
  m1.insert(m1.end(), {1, 2, 3, 4, 5, 6});
  p = ReadPesHeader(m1.data(), m1.size());
  // 6 bytes up to the length field, 2 of stuffing, 2 for the buffer field and 10 for the two times
  // add up to 20.
  EXPECT_EQ(p.payloadOffset, 20);
  EXPECT_TRUE(p.hasPts && p.hasDts);
  EXPECT_EQ(p.pts, 1234u);
  EXPECT_EQ(p.dts, 1000u);

  // For recognised private sub-streams the key is the sub-stream id above the 0xBD stream id, as
  // in 0x80 << 8 | 0xBD = 0x80BD. The AC-3 ids also move the payload past a 4-byte sub-header, 14
  // + 4 = 18, while 0xA0 keeps its sub-header in the payload. 0x88 sits just past the AC-3 ids and
  // keeps the plain key.
  struct {
    uint8_t sub;
    int key, payloadOffset;
  } privates[] = {{0x80, 0x80BD, 18}, {0x87, 0x87BD, 18}, {0xA0, 0xA0BD, 14}, {0x20, 0xBD, 14}, {0x88, 0xBD, 14}};
  for (auto c : privates) {
    Bytes b = pes(0xBD, {c.sub, 1, 0, 1, 0x0B, 0x77, 0, 0});
    p = ReadPesHeader(b.data(), b.size());
    EXPECT_EQ(p.streamKey, c.key) << std::hex << int(c.sub);
    EXPECT_EQ(p.payloadOffset, c.payloadOffset) << std::hex << int(c.sub);
  }

  // PES_packet_length 0: to the end of the data given.
  Bytes open = pes(0xE0, Bytes(300, 0), false, 0, true);
  p = ReadPesHeader(open.data(), open.size());
  EXPECT_EQ(p.length, static_cast<int>(open.size()));
  // Incomplete: wait; too short for a header: step over the start code.
  p = ReadPesHeader(video.data(), video.size() - 1);
  // Length 0 means that more data is needed, not that the packet is bad; a caller must keep these
  // bytes and try again.
  EXPECT_EQ(p.length, 0);
  // The length field says 2, but an MPEG-2 header needs three fixed bytes. The returned length of
  // 4 covers the start code and its id, so the search can resume behind them.
  Bytes tiny = {0, 0, 1, 0xE0, 0, 2, 0x80, 0};
  p = ReadPesHeader(tiny.data(), tiny.size());
  EXPECT_EQ(p.length, 4);
  // A header length reaching past the packet.
  Bytes lying = {0, 0, 1, 0xE0, 0, 6, 0x80, 0x80, 200, 0, 0, 0};
  // The header claims 200 optional bytes in a packet of 12, which would put the payload at 9 + 200
  // = 209.
  p = ReadPesHeader(lying.data(), lying.size());
  EXPECT_EQ(p.length, 4);
  EXPECT_FALSE(p.HasHeader());
}

TEST(Mpeg2Pes, StartCodeSearchKeepsTheLastThreeBytes) {
  Bytes d = {5, 0, 0, 1, 0xBA, 9, 0, 0, 1};
  size_t at = 0;
  ASSERT_TRUE(FindStartCode(d.data(), d.size(), &at));
  EXPECT_EQ(at, 1u);
  at = 2;
  // From offset 2 the one remaining 00 00 01 is at the very end, with no id byte after it, so it
  // cannot be reported yet.
  EXPECT_FALSE(FindStartCode(d.data(), d.size(), &at));
  EXPECT_LE(at, d.size());
}

// ---- Recognisers

TEST(Mpeg2Recognise, Ac3ChannelsAndByteOrder) {
  // acmod is the top three bits of byte 6. Mode 7 is three front and two surround channels, and
  // mode 0 is two independent mono channels, hence 2.
  struct {
    uint8_t acmod;
    int channels;
  } cases[] = {{7, 5}, {1, 1}, {2, 2}, {0, 2}};
  for (auto c : cases) {
    Bytes d = {0x0B, 0x77, 0, 0, 0x1C, 0x40, static_cast<uint8_t>(c.acmod << 5), 0, 0, 0, 0, 0};
    CMediaType mt;
    ASSERT_TRUE(RecogniseAc3(d.data(), d.size(), &mt).found);
    // The format block starts with a WAVEFORMATEX: byte 2 is the low byte of the channel count,
    // and byte 18 is the first byte behind the structure, where the recogniser records the byte
    // order (1 for 0B 77, 0 for 77 0B).
    EXPECT_EQ(mt.pbFormat[2], c.channels) << int(c.acmod);
    EXPECT_EQ(mt.pbFormat[18], 1);
  }
  // The same header with the bytes of every 16-bit word exchanged, so the acmod byte moves from
  // index 6 to index 7.
  Bytes swapped = {0x77, 0x0B, 0, 0, 0x40, 0x1C, 0, static_cast<uint8_t>(7 << 5), 0, 0, 0, 0};
  CMediaType mt;
  ASSERT_TRUE(RecogniseAc3(swapped.data(), swapped.size(), &mt).found);
  EXPECT_EQ(mt.pbFormat[2], 5);
  EXPECT_EQ(mt.pbFormat[18], 0);
  // fscod 3 and frmsizecod 38 are passed over.
  Bytes bad = {0x0B, 0x77, 0, 0, 0xC0, 0x40, 0, 0, 0x0B, 0x77, 0, 0, 0x26, 0x40, 0, 0, 0, 0, 0, 0};
  Recognition r = RecogniseAc3(bad.data(), bad.size(), &mt);
  EXPECT_FALSE(r.found);
  // A failed search also tells how far it got: 20 - 8 = 12. The last 8 bytes are left over because
  // a header could still begin there.
  EXPECT_EQ(r.searched, bad.size() - 8);
}

TEST(Mpeg2Recognise, AdtsAndMpegAudioHeadersAreToldApart) {
  CMediaType mt;
  // The ID bit in 0xF9 marks MPEG-2 ADTS, which is refused; 0xF1 below differs in that bit and is
  // accepted.
  Bytes mpeg2Adts = {0xFF, 0xF9, 0x50, 0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(RecogniseAdts(mpeg2Adts.data(), mpeg2Adts.size(), &mt).found);
  // 0x4C holds sampling index 3, which is 48000 Hz, and the top two bits of 0x80 give channel
  // configuration 2.
  Bytes adts = {0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(RecogniseAdts(adts.data(), adts.size(), &mt).found);
  EXPECT_EQ(mt.pbFormat[0], 0xFF);
  EXPECT_EQ(mt.pbFormat[2], 2);
  // Only the low 16 bits of the sample rate are compared, which is enough because 48000 is below
  // 65536.
  EXPECT_EQ(mt.pbFormat[4] | mt.pbFormat[5] << 8, 48000);
  // Layer bits 00 are not MPEG audio.
  for (uint8_t second : {0xF0, 0xF1, 0xF8, 0xF9}) {
    Bytes d = {0xFF, second, 0x50, 0, 0xFF, second, 0x50, 0};
    EXPECT_FALSE(RecogniseMpegAudio(d.data(), d.size(), &mt).found);
  }
  // MPEG-2 layer II, 64 kbit/s at 22,050 Hz: 417 bytes, 418 with padding.
  for (int pad : {0, 1}) {
    // 144 * 64000 / 22050 is 417.9, cut to 417, and the padding bit adds one byte. The buffer
    // holds two headers at exactly that distance, since the second one confirms the first.
    Bytes d(600, 0);
    uint8_t h[4] = {0xFF, 0xF4, static_cast<uint8_t>(0x80 | pad << 1), 0xC0};
    memcpy(d.data(), h, 4);
    memcpy(d.data() + 417 + pad, h, 4);
    CMediaType m;
    ASSERT_TRUE(RecogniseMpegAudio(d.data(), d.size(), &m).found) << pad;
    EXPECT_EQ(m.pbFormat[2], 1);
    EXPECT_EQ(m.pbFormat[4] | m.pbFormat[5] << 8, 22050);
    Bytes off = d;
    memcpy(off.data() + 417 + pad, "\0\0\0\0", 4);
    // Moves the second header to the place that fits the other padding value: 418 without padding,
    // 417 with it. A recogniser that ignores the padding bit would accept this.
    memcpy(off.data() + 418 - pad, h, 4);
    EXPECT_FALSE(RecogniseMpegAudio(off.data(), off.size(), &m).found) << pad;
  }
}

TEST(Mpeg2Recognise, H264SizeIsTheCroppedSize) {
  // The flat clip's video PES payloads: coded 1920x1088, 8 lines cropped.
  Bytes ts = read_file("mpeg2demux/flat1080.ts");
  Bytes es;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    // Keeps packets of PID 256 only, which carries the clip's video.
    if (((p[1] & 0x1F) << 8 | p[2]) != 256) continue;
    // The payload starts after the 4-byte packet header and, when the adaptation bit is set, after
    // the field's length byte and the bytes it counts.
    size_t body = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    const uint8_t* q = p + body;
    size_t n = 188 - body;
    if (p[1] & 0x40) {
      // A unit start opens with a PES header: 9 fixed bytes plus the optional ones counted in byte
      // 8. This loop relies on the whole header lying within one packet, otherwise the length
      // below would wrap.
      q += 9 + q[8];
      n = static_cast<size_t>(p + 188 - q);
    }
    es.insert(es.end(), q, q + n);
  }
  H264Probe state;
  CMediaType mt;
  Recognition r = RecogniseH264(es.data(), es.size(), &state, &mt);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(state.width, 1920);
  EXPECT_EQ(state.height, 1080);
  // Cut inside the first units: nothing yet, nothing lost.
  H264Probe early;
  r = RecogniseH264(es.data(), 12, &early, &mt);
  EXPECT_FALSE(r.found);
}

// A baseline sequence parameter set of 320x240 whose level_idc 0 puts two
// zero bytes before the first RBSP byte; the 03 after them is an emulation
// prevention byte, not data.
TEST(Mpeg2Recognise, H264SpsDropsEmulationPreventionBytes) {
  // From 0xDA on, the fields are Exp-Golomb coded. The width field decodes to 19, meaning 20
  // macroblocks of 16 = 320, and the height field to 14, meaning 15 * 16 = 240. Leaving the 03 in
  // would shift the bits that follow it.
  const Bytes plain = {0x67, 0x42, 0x00, 0x00, 0xDA, 0x05, 0x07, 0xE4};
  const Bytes escaped = {0x67, 0x42, 0x00, 0x00, 0x03, 0xDA, 0x05, 0x07, 0xE4};
  for (const Bytes& nal : {plain, escaped}) {
    int width = 0, height = 0;
    ASSERT_TRUE(ReadH264Sps(nal.data(), nal.size(), &width, &height)) << nal.size();
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
  }
  // Cut before the sizes: the reader runs out, and says so.
  int width = 0, height = 0;
  // With the 03 dropped, six bytes leave only 0xDA after the level, and its bits are used up
  // before the width begins.
  EXPECT_FALSE(ReadH264Sps(escaped.data(), 6, &width, &height));
}

// ---- Program streams

Bytes pack() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}; }

TEST(Mpeg2ProgramStream, FirstAudioSubStreamWinsAndItsKeyIsFollowed) {
  // A 4-byte sub-stream header comes first, then the AC-3 sync word. 0xE0 is the acmod byte for
  // five channels.
  Bytes ac3 = {0x80, 1, 0, 1, 0x0B, 0x77, 0, 0, 0x1C, 0x40, 0xE0, 0, 0, 0, 0, 0, 0, 0};
  Bytes lpcm = {0xA0, 1, 0, 1, 0, 0x01, 0x80, 0, 0, 0, 0, 0};
  Bytes s = pack();
  // The two sub-streams share stream id 0xBD and alternate, so only the sub-stream id in the key
  // can tell them apart. AC-3 comes first and must stay the chosen one.
  for (int i = 0; i < 3; i++) {
    Bytes a = pes(0xBD, ac3), l = pes(0xBD, lpcm);
    s.insert(s.end(), a.begin(), a.end());
    s.insert(s.end(), l.begin(), l.end());
  }
  s.insert(s.end(), {0, 0, 1, 0xB9});
  ASSERT_TRUE(IsProgramStream(s.data(), s.size()));
  CProgramStreamParser parser;
  size_t consumed = 0;
  EXPECT_EQ(parser.Feed(s.data(), s.size(), &consumed), S_OK);
  EXPECT_EQ(parser.Audio().streamKey, 0x80BD);
  EXPECT_EQ(parser.Audio().mediaType.subtype, MEDIASUBTYPE_DOLBY_AC3);
  // Audio only: not ready before 8 MB or the end of the file.
  bool v = true, a = false;
  // Probe fills in what has been found so far even when it returns false, so the flags can be read
  // before the decision is final.
  EXPECT_FALSE(parser.Probe(&v, &a));
  EXPECT_FALSE(v);
  EXPECT_TRUE(a);
  parser.EndOfData(nullptr, 0);
  EXPECT_TRUE(parser.Probe(nullptr, nullptr));
  // The packets all carry the default time of the pes helper, 90000.
  EXPECT_EQ(parser.GetFirstTime(), 90000u);
}

TEST(Mpeg2ProgramStream, AMapMakesVideoH264AndAShortTailWaits) {
  Bytes s = read_file("psdemux/h264.vob");
  CProgramStreamParser parser;
  size_t consumed = 0;
  while (!parser.Probe(nullptr, nullptr) && consumed < s.size()) {
    size_t used = 0;
    parser.Feed(s.data() + consumed, s.size() - consumed, &used);
    // Feed may take nothing when the remaining bytes form no whole unit; without this exit the
    // loop would never end.
    if (!used) break;
    consumed += used;
  }
  EXPECT_EQ(parser.Video().streamType, 0x1B);
  EXPECT_EQ(parser.Video().mediaType.subtype, kit_fourcc_subtype(kit_fourcc("AVC1")));
  // A start code with fewer than 4 bytes behind it stays unconsumed.
  Bytes tail = pack();
  tail.insert(tail.end(), {0, 0, 1, 0xE0, 0});
  CProgramStreamParser p2;
  p2.Feed(tail.data(), tail.size(), &consumed);
  // Only the 14-byte pack header is taken. The video start code has a single byte behind it, so it
  // stays for the next call.
  EXPECT_EQ(consumed, 14u);
}

TEST(Mpeg2ProgramStream, WithoutAMapVideoIsMpegVideoAndAudioTimeComesFirst) {
  Bytes s = read_file("psdemux/ac3.vob");
  CProgramStreamParser parser;
  size_t consumed = 0;
  parser.Feed(s.data(), s.size(), &consumed);
  ASSERT_TRUE(parser.Probe(nullptr, nullptr));
  EXPECT_EQ(parser.Video().streamType, 0);
  EXPECT_EQ(parser.Video().mediaType.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  uint64_t last = 0;
  EXPECT_TRUE(parser.ScanLastTime(s.data(), s.size(), &consumed, &last, true));
  // The scan reuses the parser that has already chosen its streams, and the clip's last time must
  // lie after its first.
  EXPECT_GT(last, parser.GetFirstTime());
}

// ---- Transport streams

Bytes ts_packet(int pid, bool start, const Bytes& payload, int cc = 0) {
  // Starts from 0xFF so that the unused part of an adaptation field already holds valid stuffing.
  // A payload longer than 184 bytes is cut at 184, so callers split longer data themselves.
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  size_t room = 184;
  if (payload.size() < room) {  // adaptation field stuffing
    p[3] = static_cast<uint8_t>(0x30 | (cc & 15));
    // One byte goes to the field's length. A 110-byte PES packet gives 184 - 110 - 1 = 73, so the
    // payload starts at 5 + 73 = 78 and ends exactly at 188.
    size_t af = room - payload.size() - 1;
    p[4] = static_cast<uint8_t>(af);
    // A payload of 183 bytes leaves a field of length 0, which has no flags byte; writing one
    // would be overwritten by the payload anyway.
    if (af) p[5] = 0;
    memcpy(p.data() + 5 + af, payload.data(), payload.size());
  } else {
    p[3] = static_cast<uint8_t>(0x10 | (cc & 15));
    memcpy(p.data() + 4, payload.data(), 184);
  }
  return p;
}

// Builds a program association table behind a zero pointer_field. The section length counts 5
// header bytes, 4 per program and 4 of CRC. It is written as one byte, so up to 61 programs fit.
Bytes pat(const std::vector<std::pair<int, int>>& programs) {
  Bytes t = {0, 0x00, 0xB0, static_cast<uint8_t>(9 + 4 * programs.size()), 0, 1, 0xC1, 0, 0};
  for (auto [number, pid] : programs)
    t.insert(t.end(), {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                       static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid)});
  // The CRC is left at zero, so the tests depend on the parser using tables without checking it.
  t.insert(t.end(), {0, 0, 0, 0});
  return t;
}

// Builds a program map table for program 1 in the same way. Its section length is 9 header bytes,
// 5 per stream and 4 of CRC, which gives 198 for 37 streams.
Bytes pmt(int pcr, const std::vector<std::pair<int, int>>& streams) {
  Bytes t = {0,
             0x02,
             0xB0,
             static_cast<uint8_t>(13 + 5 * streams.size()),
             0,
             1,
             0xC1,
             0,
             0,
             static_cast<uint8_t>(0xE0 | pcr >> 8),
             static_cast<uint8_t>(pcr),
             0xF0,
             0};
  for (auto [type, pid] : streams)
    t.insert(t.end(),
             {static_cast<uint8_t>(type), static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid), 0xF0, 0});
  t.insert(t.end(), {0, 0, 0, 0});
  return t;
}

// Builds a packet with an adaptation field and no payload: 183 bytes of field fill the packet, and
// flag 0x10 announces a clock reference. The 33-bit base counts at 90 kHz, so 4500 is 50 ms. Its
// lowest bit goes into the top of byte 10, next to six reserved ones.
Bytes pcr_packet(int pid, uint64_t base) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x20;
  p[4] = 183;
  p[5] = 0x10;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
  p[11] = 0;
  return p;
}

void append(Bytes* s, const Bytes& b) { s->insert(s->end(), b.begin(), b.end()); }

// Accepts whatever is delivered and keeps nothing; it gives Attach a sink when a test only looks
// at the parser's times and programs.
class SinkStub : public IMpeg2StreamSink {
 public:
  void SetMediaType(const CMediaType*, int) override {}
  HRESULT DeliverPes(const PesPacket&) override { return S_OK; }
  bool IsActive() override { return true; }
};

// One layer II frame of 48 kHz mono at 32 kbit/s (96 bytes).
Bytes mp2_frames() {
  // The size follows from the header: 144 * 32000 / 48000 = 96, so a frame ends exactly where its
  // buffer does.
  Bytes d(96, 0);
  memcpy(d.data(), "\xFF\xFD\x14\xC0", 4);
  return d;
}

TEST(Mpeg2TransportStream, ProgramsAreListedAndAnAudioOnlyProgramPlays) {
  Bytes s;
  // Programs 2 and 3 are listed but never get a map table, which is why the parser keeps waiting
  // for them below.
  append(&s, ts_packet(0, true, pat({{1, 0x100}, {2, 0x200}, {3, 0x300}})));
  append(&s, ts_packet(0x100, true, pmt(0x101, {{3, 0x101}})));
  append(&s, pcr_packet(0x101, 4500));
  // Four frames of 24 ms (2160 ticks), one to a packet.
  for (int i = 0; i < 4; i++) append(&s, ts_packet(0x101, true, pes(0xC0, mp2_frames(), true, 90000 + 2160 * i), i));
  append(&s, pcr_packet(0x101, 9000));
  append(&s, ts_packet(0x1FFF, false, Bytes(184, 0)));
  ASSERT_TRUE(IsTransportStream(s.data(), s.size()));
  CTransportStreamParser parser;
  size_t consumed = 0;
  parser.Feed(s.data(), s.size(), &consumed);
  int n = 0;
  parser.GetProgramCount(&n);
  // The count is one above the number of listed programs.
  EXPECT_EQ(n, 4);
  // Three listed programs: not decided before 4 MB or the end of the file.
  EXPECT_FALSE(parser.Probe(nullptr, nullptr));
  // Hands over the bytes Feed left behind; the end of the data forces the decision that the two
  // absent map tables were holding up.
  parser.EndOfData(s.data() + consumed, s.size() - consumed);
  bool v = true, a = false;
  ASSERT_TRUE(parser.Probe(&v, &a));
  EXPECT_FALSE(v);
  EXPECT_TRUE(a);
  SinkStub sink;
  parser.Attach(nullptr, &sink);
  // Times count from the first sound (1 s), not the clock reference sent
  // ahead of it (4500); the sound ends where its last frame does, not at
  // that frame's stamp or at the last clock reference.
  EXPECT_EQ(parser.GetFirstTime(), 90000u);
  uint64_t last = 0;
  EXPECT_TRUE(parser.ScanLastTime(s.data(), s.size(), &consumed, &last, true));
  // 98640. The last frame is stamped 90000 + 3 * 2160 = 96480, and its own 2160 ticks are added.
  EXPECT_EQ(last, 90000u + 4 * 2160u);
  int pid = 0, tag = 0, rate = 0, channels = 0;
  EXPECT_EQ(parser.GetProgramAudioInfo(0, &pid, &tag, &rate, &channels), S_OK);
  // 0x50 is WAVE_FORMAT_MPEG.
  EXPECT_EQ(tag, 0x50);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 1);
  // The program has no video, so the call must fail; rate and channels only serve as output
  // arguments here.
  EXPECT_EQ(parser.GetProgramVideoInfo(0, &pid, &rate, &channels), E_INVALIDARG);
}

TEST(Mpeg2TransportStream, DamagedTablesStayInsideThePacket) {
  // Pointer fields, section and info lengths reaching past the payload.
  for (int field : {0, 3, 12}) {
    Bytes table = pmt(0x101, {{3, 0x101}, {2, 0x102}});
    // The index picks the damaged byte: 0 is the pointer_field, 3 the low byte of the section
    // length, 12 the low byte of the program info length.
    table[static_cast<size_t>(field)] = 0xFF;
    Bytes s;
    append(&s, ts_packet(0, true, pat({{1, 0x100}})));
    append(&s, ts_packet(0x100, true, table));
    Bytes bad = pat({{1, 0x100}});
    bad[3] = 0xFF;  // a section longer than the packet
    append(&s, ts_packet(0, true, bad));
    for (int i = 0; i < 6; i++) append(&s, ts_packet(0x101, true, pes(0xC0, mp2_frames())));
    CTransportStreamParser parser;
    size_t consumed = 0;
    parser.Feed(s.data(), s.size(), &consumed);
    parser.EndOfData(s.data() + consumed, s.size() - consumed);
    int n = 0;
    parser.GetProgramCount(&n);
    // Program 1 came from the intact first table and must still be counted after the damaged ones:
    // one listed program plus one.
    EXPECT_GE(n, 2) << field;
  }
}

TEST(Mpeg2TransportStream, ATableLongerThanItsStartPacketIsGatheredFromTheNext) {
  // 36 private streams, then the audio stream in the PMT's second packet.
  std::vector<std::pair<int, int>> streams;
  for (int i = 0; i < 36; i++) streams.push_back({6, 0x200 + i});
  streams.push_back({3, 0x101});
  // The table takes 1 + 3 + 198 = 202 bytes. The audio entry starts at byte 193, so it is in the
  // 18 bytes that spill into the second packet.
  Bytes table = pmt(0x101, streams);  // pointer_field first
  ASSERT_GT(table.size(), 184u);
  Bytes s;
  append(&s, ts_packet(0, true, pat({{1, 0x100}})));
  append(&s, ts_packet(0x100, true, Bytes(table.begin(), table.begin() + 184), 0));
  // No unit start and the next continuity counter mark this as the rest of the same section.
  append(&s, ts_packet(0x100, false, Bytes(table.begin() + 184, table.end()), 1));
  append(&s, pcr_packet(0x101, 4500));
  // Four frames of 24 ms (2160 ticks), one to a packet.
  for (int i = 0; i < 4; i++) append(&s, ts_packet(0x101, true, pes(0xC0, mp2_frames(), true, 90000 + 2160 * i), i));
  CTransportStreamParser parser;
  size_t consumed = 0;
  parser.Feed(s.data(), s.size(), &consumed);
  parser.EndOfData(s.data() + consumed, s.size() - consumed);
  int pid = 0, tag = 0, rate = 0, channels = 0;
  ASSERT_EQ(parser.GetProgramAudioInfo(0, &pid, &tag, &rate, &channels), S_OK);
  EXPECT_EQ(pid, 0x101);
}

TEST(Mpeg2TransportStream, PacketsOf192BytesAreFoundByTheirSpacing) {
  Bytes s = read_file("mpeg2demux/m2ts.ts");
  ASSERT_TRUE(IsTransportStream(s.data(), s.size()));
  CTransportStreamParser parser;
  size_t at = 0;
  TsPacket t;
  ASSERT_TRUE(parser.FindTsPacket(s.data(), s.size(), &at, &t));
  EXPECT_EQ(parser.PacketSize(), 192);
  // Each 192-byte packet has 4 bytes ahead of its sync byte, and the reported position is that of
  // the sync byte.
  EXPECT_EQ(at, 4u);
  // One byte short of five packets of 192 bytes.
  EXPECT_FALSE(IsTransportStream(s.data(), 959));
}

TEST(Mpeg2TransportStream, PacketsWithReservedAdaptationControlAreDiscarded) {
  // Flagged as a unit start with neither field nor payload: still a packet
  // for the sync search, but it must not end the PES packet being collected.
  Bytes s = ts_packet(0x101, true, pes(0xC0, mp2_frames()));
  // Clears both adaptation control bits and leaves 5 as the continuity counter. The start flag in
  // byte 1 stays set, so unitStart below is false because the parser drops it.
  s[3] = 0x05;
  append(&s, ts_packet(0x101, false, Bytes(184, 0)));
  CTransportStreamParser parser;
  size_t at = 0;
  TsPacket t;
  ASSERT_TRUE(parser.FindTsPacket(s.data(), s.size(), &at, &t));
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(t.pid, 0x101);
  EXPECT_FALSE(t.unitStart);
  EXPECT_FALSE(t.hasPayload);
  EXPECT_EQ(t.payloadLength, 0);
}

// ---- Caches

TEST(Mpeg2Cache, RoomWaitsForBusyBlocksUntilReleasedOrAborted) {
  auto* cache = new CReadAheadCache;
  ASSERT_EQ(cache->Attach(nullptr), S_OK);
  Bytes block(CReadAheadCache::kBlockSize, 7);
  // Fills every block but one, so the next request for two blocks has to wrap around into block 0.
  for (int i = 0; i < CReadAheadCache::kBlocks - 1; i++) {
    ASSERT_EQ(cache->MakeRoom(CReadAheadCache::kBlockSize), S_OK);
    ASSERT_EQ(cache->Append(block.data(), CReadAheadCache::kBlockSize), S_OK);
  }
  const uint8_t* first = cache->Data();
  cache->AddBusy(first);  // a sample downstream holds block 0
  // With the data consumed, the busy mark is the only thing left that keeps block 0 from being
  // reused.
  cache->Consume(cache->Length());
  // 1 differs from both S_OK and E_ABORT, so it shows that the writer has not returned yet.
  std::atomic<int> result{1};
  std::thread writer([&] { result = cache->MakeRoom(2 * CReadAheadCache::kBlockSize); });
  // Gives the writer time to reach its wait; a MakeRoom that ignored busy blocks would have stored
  // a result by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), 1);  // still waiting for block 0
  cache->ReleaseBusy(first);
  writer.join();
  EXPECT_EQ(result.load(), S_OK);
  EXPECT_EQ(cache->BusyBlocks(), 0);

  cache->AddBusy(cache->Data());
  cache->Append(block.data(), 100);
  cache->Consume(100);
  for (int i = 0; i < CReadAheadCache::kBlocks - 1; i++) {
    cache->MakeRoom(CReadAheadCache::kBlockSize);
    // The first round appends 100 bytes fewer to make up for the 100 above, so the total is again
    // kBlocks - 1 whole blocks and the next request runs into the busy one.
    cache->Append(block.data(), CReadAheadCache::kBlockSize - (i == 0 ? 100 : 0));
    cache->Consume(cache->Length());
  }
  std::thread aborted([&] { result = cache->MakeRoom(2 * CReadAheadCache::kBlockSize); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The busy block is never released here, so only the abort can end the wait and let join return.
  cache->SetAbort(true);
  aborted.join();
  EXPECT_EQ(result.load(), E_ABORT);
  // More than the ring holds is refused, never overrun.
  cache->SetAbort(false);
  EXPECT_NE(cache->MakeRoom(CReadAheadCache::kSize + 1), S_OK);
  cache->Release();
}

TEST(Mpeg2TransportStream, APesLargerThanTheCacheIsSkippedWithAMessage) {
  // Must exist before the parser runs, because the message checked at the end is taken from the
  // debug output it collects.
  kit_test::DebugCapture debug;
  Bytes s;
  append(&s, ts_packet(0, true, pat({{1, 0x100}})));
  append(&s, ts_packet(0x100, true, pmt(0x101, {{3, 0x101}})));
  append(&s, pcr_packet(0x101, 4500));
  // 1.4 MB of one open-ended PES, then three good ones.
  Bytes big = pes(0xC0, Bytes(170, 0), true, 1000, true);
  append(&s, ts_packet(0x101, true, big));
  // None of these packets starts a unit, so they all continue the open PES packet: 8000 * 184 =
  // 1,472,000 bytes.
  for (int i = 0; i < 8000; i++) append(&s, ts_packet(0x101, false, Bytes(184, 0)));
  for (int i = 0; i < 3; i++) append(&s, ts_packet(0x101, true, pes(0xC0, mp2_frames())));
  CTransportStreamParser parser;
  size_t consumed = 0;
  parser.Feed(s.data(), s.size(), &consumed);
  parser.EndOfData(s.data() + consumed, s.size() - consumed);
  // The oversized packet must not stop the parser; the good ones after it still let it recognise
  // the audio.
  EXPECT_TRUE(parser.Probe(nullptr, nullptr));
  EXPECT_TRUE(debug.contains("larger than"));
}

}  // namespace
