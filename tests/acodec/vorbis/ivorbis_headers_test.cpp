// Crafted Vorbis headers and packets: the refusals and messages of the
// header reader, the codebook builder and the fixed tables, and the first
// blocks of a stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acodec/vorbis/internal.h"
#include "ivorbis_support.h"
#include "testhost.h"

using namespace ivorbis;
using namespace ivorbis_test;

namespace {

// Writes bits LSb first, as the decoder reads them.
class Bits {
 public:
  Bits& put(uint32_t value, int bits) {
    for (int i = 0; i < bits; i++, pos_++) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<unsigned char>(1 << (pos_ % 8));
    }
    return *this;
  }
  Bits& text(const std::string& s) {
    for (unsigned char c : s) put(c, 8);
    return *this;
  }
  std::vector<unsigned char> bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  int pos_ = 0;
};

Packet packet(const Bits& b, bool bos = false, int64_t no = 0) {
  Packet p;
  p.data = b.bytes();
  p.bos = bos;
  p.packetno = no;
  return p;
}

struct Ident {
  int channels = 1;
  uint32_t rate = 44100;
  int exp0 = 8, exp1 = 11;  // block sizes 256 and 2048
};

Packet ident(const Ident& id = {}) {
  Bits b;
  b.put(1, 8).text("vorbis").put(0, 32).put(id.channels, 8).put(id.rate, 32).put(0, 32).put(0, 32).put(0, 32);
  b.put(id.exp0, 4).put(id.exp1, 4).put(1, 1);
  return packet(b, true, 0);
}

// A comment header: vendor, comments, framing bit.
Packet comments(const std::string& vendor, const std::vector<std::string>& list, int framing = 1) {
  Bits b;
  b.put(3, 8).text("vorbis").put(static_cast<uint32_t>(vendor.size()), 32).text(vendor);
  b.put(static_cast<uint32_t>(list.size()), 32);
  for (const std::string& c : list) b.put(static_cast<uint32_t>(c.size()), 32).text(c);
  b.put(framing, 1);
  return packet(b, false, 1);
}

// A codebook: dimensions, codeword lengths (0 = unused, sparse form when
// any is 0), lookup type 0 or 1 (min -1, delta 1, one value bit).
void book(Bits& b, int dim, const std::vector<int>& lengths, int maptype) {
  b.put(0x564342, 24).put(dim, 16).put(static_cast<uint32_t>(lengths.size()), 24).put(0, 1);
  bool sparse = false;
  for (int l : lengths) sparse = sparse || l == 0;
  b.put(sparse, 1);
  for (int l : lengths) {
    if (sparse) b.put(l != 0, 1);
    if (l) b.put(l - 1, 5);
  }
  b.put(maptype, 4);
  if (maptype == 1) {
    // -1.0 and 1.0 as packed Vorbis floats: mantissa 1, exponent 788.
    b.put(0x80000000u | (788u << 21) | 1u, 32).put((788u << 21) | 1u, 32).put(0, 4).put(0, 1);
    int vals = 1;
    while ((vals + 1) <= static_cast<int>(lengths.size()) && dim == 1) vals++;
    for (int i = 0; i < vals; i++) b.put(i & 1, 1);
  }
}

struct SetupSpec {
  std::vector<std::vector<int>> phrase = {{1, 1}};  // extra books: lengths of lookup-0 books
  int books = 0;                                    // when > 0: this many copies of book 0
  int floors = 1;
  int modes[2] = {0, 1};  // block flags of the two modes
  int nmodes = 1;
  int mode_mapping = 0;
  bool posts = false;   // book 2 (1024 entries of 10 bits) codes one floor post at x 128
  bool floor0 = false;  // the floors are of type 0
};

// A minimal set-up: book 0 (phrase and floor book), book 1 (values),
// floors of type 1 without posts, one residue of type 1, one mapping.
Packet setup(const SetupSpec& s = {}) {
  Bits b;
  b.put(5, 8).text("vorbis");
  const int count = s.books ? s.books : s.posts ? 3 : 2;
  b.put(count - 1, 8);
  book(b, 1, s.phrase[0], 0);
  for (int i = 1; i < count - (s.posts ? 1 : 0); i++) book(b, 1, {1, 1}, 1);
  if (s.posts) book(b, 1, std::vector<int>(1024, 10), 0);
  b.put(0, 6).put(0, 16);  // one time placeholder
  b.put(s.floors - 1, 6);
  for (int i = 0; i < s.floors; i++) {
    if (s.floor0) b.put(0, 16).put(8, 8).put(44100, 16).put(64, 16).put(6, 6).put(40, 8).put(0, 4).put(0, 8);
    else if (s.posts) b.put(1, 16).put(1, 5).put(0, 4).put(0, 3).put(0, 2).put(3, 8).put(0, 2).put(8, 4).put(128, 8);
    else b.put(1, 16).put(0, 5).put(0, 2).put(8, 4);
  }
  b.put(0, 6).put(1, 16).put(0, 24).put(0, 24).put(15, 24).put(0, 6).put(0, 8).put(1, 3).put(0, 1).put(1, 8);
  b.put(0, 6).put(0, 16).put(0, 1).put(0, 1).put(0, 2).put(0, 8).put(0, 8).put(0, 8);
  b.put(s.nmodes - 1, 6);
  for (int i = 0; i < s.nmodes; i++) b.put(s.modes[i], 1).put(0, 16).put(0, 16).put(s.mode_mapping, 8);
  b.put(1, 1);
  return packet(b, false, 2);
}

class IvorbisHeaders : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    d.reset();
  }
  int in(Packet p) {
    ivorbis_packet op = p.view();
    return ivorbis_synthesis_headerin(&d.vi, &d.vc, &op);
  }
  // Reads the three headers and sets up synthesis: the set-up's result.
  int open(const Ident& id, const SetupSpec& s) {
    if (in(ident(id)) || in(comments("v", {})) || in(setup(s))) return -1;
    const int r = _vds_shared_init(&d.vd, &d.vi);
    if (r == 0) ivorbis_block_init(&d.vb, &d.vd);
    return r;
  }
  bool said(const std::string& text) {
    kit::debug_flush();
    return debug.contains(text);
  }
  Decoder& d = Decoder::instance();
};

TEST_F(IvorbisHeaders, IlogAndIdheader) {
  EXPECT_EQ(ivorbis_ilog(0), 0);
  EXPECT_EQ(ivorbis_ilog(1), 1);
  EXPECT_EQ(ivorbis_ilog(3), 2);
  EXPECT_EQ(ivorbis_ilog(4), 3);
  EXPECT_EQ(ivorbis_ilog(0x80000000u), 32);
  Packet p = ident();
  ivorbis_packet op = p.view();
  EXPECT_EQ(ivorbis_synthesis_idheader(&op), 1);
  op.b_o_s = 0;
  EXPECT_EQ(ivorbis_synthesis_idheader(&op), 0);
  EXPECT_EQ(ivorbis_synthesis_idheader(nullptr), 0);
  // Refused as a header too, with its message; nothing is set.
  EXPECT_EQ(ivorbis_synthesis_headerin(&d.vi, &d.vc, &op), OV_EBADHEADER);
  EXPECT_TRUE(said("ivorbis_synthesis_headerin ERROR packtype 1  Not the initial packet"));
  EXPECT_EQ(d.vi.rate, 0);
}

TEST_F(IvorbisHeaders, HeaderOrderAndKinds) {
  // The set-up header before the comment header.
  ASSERT_EQ(in(ident()), 0);
  EXPECT_EQ(in(setup()), OV_EBADHEADER);
  EXPECT_TRUE(said("ivorbis_synthesis_headerin ERROR packtype 5  we didn;t get the initial header or comments yet"));
  // A second identification header.
  EXPECT_EQ(in(ident()), OV_EBADHEADER);
  EXPECT_TRUE(said("previously initialized info header"));
  // Not "vorbis": the six bytes are printed as text.
  Bits b;
  b.put(1, 8).text("vorbiz");
  EXPECT_EQ(in(packet(b, true)), OV_ENOTVORBIS);
  EXPECT_TRUE(said("ivorbis_synthesis_headerin ERROR  not a vorbis header  'vorbiz'"));
  Bits t;
  t.put(7, 8).text("vorbis");
  EXPECT_EQ(in(packet(t)), OV_EBADHEADER);
  EXPECT_TRUE(said("packtype 7  Not a valid vorbis header type"));
  EXPECT_EQ(in(comments("v", {})), 0);
  EXPECT_EQ(in(setup()), 0);

  d.reset();
  EXPECT_EQ(in(comments("v", {})), OV_EBADHEADER);
  EXPECT_TRUE(said("we didn't get the initial header"));
  Ident v;
  Packet p = ident(v);
  p.data[7] = 1;  // version 1
  EXPECT_EQ(in(p), OV_EVERSION);
}

TEST_F(IvorbisHeaders, IdentificationLimits) {
  struct Case {
    int exp0, exp1, channels;
    uint32_t rate;
    int header;  // headerin
  } cases[] = {
      {6, 11, 1, 44100, 0},         {5, 11, 1, 44100, OV_EBADHEADER}, {11, 8, 1, 44100, OV_EBADHEADER},
      {8, 13, 1, 44100, 0},         {8, 14, 1, 44100, OV_EBADHEADER}, {8, 11, 0, 44100, OV_EBADHEADER},
      {8, 11, 1, 0, OV_EBADHEADER},
  };
  for (const Case& c : cases) {
    d.reset();
    Ident id{c.channels, c.rate, c.exp0, c.exp1};
    EXPECT_EQ(in(ident(id)), c.header) << c.exp0 << " " << c.exp1;
    if (c.header) {
      EXPECT_EQ(d.vi.rate, 0);
    }
  }
  // Blocks of 64 and 8192 and three channels: read, then refused at the
  // synthesis set-up with their messages.
  d.reset();
  EXPECT_EQ(open({1, 44100, 8, 13}, {}), 1);
  EXPECT_TRUE(said("_vds_shared_init  ERROR v->pcm_storage 8192, vi->channels 1"));
  EXPECT_TRUE(said("mdct_init trig table size 8192 not implemented"));
  d.reset();
  EXPECT_EQ(open({1, 44100, 6, 11}, {}), 1);
  EXPECT_TRUE(said("mdct_init trig table size 64 not implemented"));
  d.reset();
  EXPECT_EQ(open({3, 44100, 8, 11}, {}), 1);
  EXPECT_TRUE(said("_vds_shared_init  ERROR v->pcm_storage 2048, vi->channels 3"));
  d.reset();
  EXPECT_EQ(open({2, 44100, 7, 12}, {}), 0);
}

TEST_F(IvorbisHeaders, CommentsAreNeverRefusedForTheirSize) {
  ASSERT_EQ(in(ident()), 0);
  // 40 comments: 32 kept, the framing bit read after the 40th.
  std::vector<std::string> list;
  for (int i = 0; i < 40; i++) list.push_back("TAG" + std::to_string(i) + "=value");
  EXPECT_EQ(in(comments("vendor", list)), 0);
  EXPECT_TRUE(said("_vorbis_unpack_comment ERROR comments 40 > 32"));
  EXPECT_EQ(d.vc.comments, 32);
  EXPECT_EQ(std::string(d.vc.user_comments[31], d.vc.comment_lengths[31]), "TAG31=value");
  EXPECT_EQ(ivorbis_comment_query_count(&d.vc, "tag5"), 1);
  EXPECT_EQ(d.vc.header_read, 1);
  // A framing bit of 0 after the last comment is refused.
  ivorbis_comment_clear(&d.vc);
  EXPECT_EQ(in(comments("vendor", list, 0)), OV_EBADHEADER);
  EXPECT_EQ(d.vc.header_read, 0);

  // A vendor of 512 bytes is kept and ends in a zero; 513 is skipped.
  ivorbis_comment_clear(&d.vc);
  EXPECT_EQ(in(comments(std::string(512, 'v'), {"A=b"})), 0);
  EXPECT_EQ(std::strlen(d.vc.vendor), 512u);
  ivorbis_comment_clear(&d.vc);
  EXPECT_EQ(in(comments(std::string(513, 'v'), {"A=b"})), 0);
  EXPECT_TRUE(said("_vorbis_unpack_comment ERROR vendorlen 513 > 512"));
  EXPECT_EQ(d.vc.vendor[0], 0);
  EXPECT_EQ(d.vc.comments, 1);
  // A comment of 20 KB (a header far above 8192 bytes) is skipped.
  ivorbis_comment_clear(&d.vc);
  EXPECT_EQ(in(comments("v", {"A=b", "DESCRIPTION=" + std::string(20480, 'x'), "C=d"})), 0);
  EXPECT_TRUE(said("_vorbis_unpack_comment ERROR vc->comment_lengths[1] 20492 > 512"));
  ASSERT_EQ(d.vc.comments, 2);
  EXPECT_STREQ(ivorbis_comment_query(&d.vc, "c", 0), "d");
  // Lengths beyond the packet are refused.
  ivorbis_comment_clear(&d.vc);
  Packet cut = comments("v", {"A=b"});
  cut.data.resize(cut.data.size() - 3);
  EXPECT_EQ(in(cut), OV_EBADHEADER);
}

TEST_F(IvorbisHeaders, CodewordTrees) {
  struct Case {
    std::vector<int> lengths;
    int setup;  // _vds_shared_init
  } cases[] = {
      {{1, 1}, 0},
      {{1, 2, 2}, 0},
      {{1, 2}, 1},        // underpopulated
      {{1, 1, 1}, 1},     // overpopulated
      {{3}, 0},           // a single entry may leave space
      {{0, 2, 0, 2}, 1},  // sparse, underpopulated
      {{2, 2, 2, 3, 3}, 0},
  };
  for (const Case& c : cases) {
    d.reset();
    SetupSpec s;
    s.phrase = {c.lengths};
    EXPECT_EQ(open({}, s), c.setup) << ::testing::PrintToString(c.lengths);
    if (c.setup) {
      EXPECT_EQ(d.vd.vi, nullptr);  // the synthesis state is cleared
    }
  }
}

TEST_F(IvorbisHeaders, FixedTablesRefuseAtTheirMessages) {
  // 65 books.
  SetupSpec many;
  many.books = 65;
  ASSERT_EQ(in(ident()), 0);
  ASSERT_EQ(in(comments("v", {})), 0);
  EXPECT_EQ(in(setup(many)), OV_EBADHEADER);
  EXPECT_TRUE(said("_vorbis_unpack_books ERROR ci->books 64 > 64"));
  EXPECT_EQ(d.vi.rate, 0);  // refused set-ups leave the record empty

  // A fifth floor 1 set-up: refused (never placed in a used slot).
  d.reset();
  SetupSpec floors;
  floors.floors = 5;
  ASSERT_EQ(in(ident()), 0);
  ASSERT_EQ(in(comments("v", {})), 0);
  EXPECT_EQ(in(setup(floors)), OV_EBADHEADER);
  EXPECT_TRUE(said("floor1_unpack ERROR floor1_info_index 4 > 4"));
  d.reset();
  floors.floors = 4;
  EXPECT_EQ(open({}, floors), 0);

  // The 32nd value-carrying book takes the last value slot (with the
  // message); a 33rd is refused rather than given slot 0 again.
  d.reset();
  SetupSpec values;
  values.books = 33;  // book 0 and 32 value books
  EXPECT_EQ(open({}, values), 0);
  EXPECT_TRUE(said("book_unquantize ERROR valuelist_index 32 > 32"));
  d.reset();
  values.books = 34;
  EXPECT_EQ(open({}, values), 1);

  // Used entries: 1198 build (a first table of 7 bits), 1199 are refused.
  for (int used : {1198, 1199}) {
    d.reset();
    SetupSpec big;
    const int eleven = 2 * (used - 1024);  // a complete tree of 10- and 11-bit codewords
    std::vector<int> lengths(used - eleven, 10);
    lengths.insert(lengths.end(), eleven, 11);
    big.phrase = {lengths};
    EXPECT_EQ(open({}, big), used == 1198 ? 0 : 1) << used;
    if (used == 1198) {
      EXPECT_EQ(d.vi.fullbooks[0].dec_firsttablen, 7);
    } else {
      EXPECT_TRUE(said("_make_words ERROR msize 4796"));
    }
  }

  // A mode naming a mapping that does not exist.
  d.reset();
  SetupSpec bad;
  bad.mode_mapping = 1;
  ASSERT_EQ(in(ident()), 0);
  ASSERT_EQ(in(comments("v", {})), 0);
  EXPECT_EQ(in(setup(bad)), OV_EBADHEADER);
  EXPECT_EQ(d.vi.rate, 0);
  EXPECT_EQ(d.vi.modes, 0);
}

TEST_F(IvorbisHeaders, LookupType1ValueCounts) {
  // The largest vals with vals^dim <= entries, for any dimension count.
  struct Case {
    int dim, entries, vals;
  } cases[] = {{1, 7, 7}, {2, 81, 9}, {2, 80, 8}, {4, 625, 5}, {8, 256, 2}, {5, 243, 3}, {5, 242, 2}, {3, 1000, 10}};
  for (const Case& c : cases) {
    ivorbis_static_book s{};
    s.dim = c.dim;
    s.entries = c.entries;
    EXPECT_EQ(_book_maptype1_quant(&s), c.vals) << c.dim << " " << c.entries;
  }
  EXPECT_TRUE(said("_book_maptype1_quant dim 5 not implemented"));
  // Packed floats: 1.5 -> 1, -1.5 -> -2 (toward minus infinity).
  EXPECT_EQ(ivorbis_float32_to_int((787u << 21) | 3u), 1);
  EXPECT_EQ(ivorbis_float32_to_int(0x80000000u | (787u << 21) | 3u), -2);
  EXPECT_EQ(ivorbis_float32_to_int((788u << 21) | 5u), 5);
  EXPECT_EQ(ivorbis_float32_to_int((1023u << 21) | 5u), INT32_MAX);  // saturated, no overflow
}

TEST_F(IvorbisHeaders, AudioPacketsAndTheFirstBlocks) {
  SetupSpec s;
  s.nmodes = 2;  // mode 0 short (256), mode 1 long (2048)
  ASSERT_EQ(open({}, s), 0);
  auto audio = [&](Bits b, int64_t no) {
    Packet p = packet(b, false, no);
    ivorbis_packet op = p.view();
    const int r = ivorbis_synthesis(&d.vb, &op);
    return r ? r : ivorbis_blockin(&d.vd, &d.vb);
  };
  Bits empty;
  EXPECT_EQ(audio(empty, 3), OV_ENOTAUDIO);
  Bits header;
  header.put(1, 1);
  EXPECT_EQ(audio(header, 3), OV_ENOTAUDIO);
  // Long blocks with both neighbours long, every floor unused.
  auto long_block = [] { return Bits().put(0, 1).put(1, 1).put(1, 1).put(1, 1).put(0, 1); };
  EXPECT_EQ(audio(long_block(), 3), 0);
  EXPECT_EQ(ivorbis_pcm_available(&d.vd), 0);  // primes the overlap only
  EXPECT_EQ(audio(long_block(), 4), 0);
  EXPECT_EQ(ivorbis_pcm_available(&d.vd), 1024);
  // Unread PCM refuses the next block-in and changes nothing.
  EXPECT_EQ(audio(long_block(), 5), OV_EINVAL);
  EXPECT_EQ(ivorbis_pcm_available(&d.vd), 1024);
  EXPECT_EQ(ivorbis_pcm_read(&d.vd, 1025), OV_EINVAL);
  std::vector<int16_t> pcm;
  EXPECT_EQ(drain(d, pcm), 1024);
  for (int16_t v : pcm) ASSERT_EQ(v, 0);
  // Long then short: 2048/4 + 256/4.
  EXPECT_EQ(audio(Bits().put(0, 1).put(0, 1).put(0, 1), 6), 0);
  EXPECT_EQ(ivorbis_pcm_available(&d.vd), 576);
  drain(d, pcm);
  // Silent blocks lapped with silent blocks stay exactly zero.
  for (int16_t v : pcm) ASSERT_EQ(v, 0);

  // A mode number without a mode record (the count lowered after set-up,
  // so that the one mode bit can name a mode that is not there).
  d.vi.modes = 1;
  EXPECT_EQ(audio(Bits().put(0, 1).put(1, 1).put(1, 2).put(0, 1), 8), OV_EBADPACKET);
}

// Floor 0 is read in the set-up but not rendered: both stages say so for
// every packet and the channel is silent.
TEST_F(IvorbisHeaders, FloorZeroDecodesAsSilence) {
  SetupSpec s;
  s.floor0 = true;
  ASSERT_EQ(open({}, s), 0);
  EXPECT_EQ(d.vi.floor_type[0], 0);
  std::vector<int16_t> pcm;
  for (int64_t no = 3; no < 6; no++) {
    Packet p = packet(Bits().put(0, 1).put(0xFF, 8), false, no);
    ivorbis_packet op = p.view();
    debug.clear();
    ASSERT_EQ(ivorbis_synthesis(&d.vb, &op), 0);
    EXPECT_TRUE(said("floor0_inverse1 not implemented"));
    EXPECT_TRUE(said("floor0_inverse2 not implemented"));
    ASSERT_EQ(ivorbis_blockin(&d.vd, &d.vb), 0);
    drain(d, pcm);
  }
  EXPECT_EQ(pcm.size(), 256u);
  for (int16_t v : pcm) ASSERT_EQ(v, 0);
}

// Granule positions from a damaged stream (near the ends of the 64-bit
// range) never overflow and never trim more than the block holds.
TEST_F(IvorbisHeaders, ExtremeGranulePositions) {
  ASSERT_EQ(open({}, {}), 0);
  const int64_t granules[][2] = {{INT64_MIN + 5, INT64_MAX}, {INT64_MAX - 100, INT64_MIN}, {0, INT64_MAX}};
  int64_t no = 3;
  for (const auto& g : granules) {
    for (int k = 0; k < 3; k++) {
      Packet p = packet(Bits().put(0, 1).put(0, 1), false, no++);
      p.granule = k == 0 ? g[0] : g[1];
      p.eos = k == 2;
      ivorbis_packet op = p.view();
      ASSERT_EQ(ivorbis_synthesis(&d.vb, &op), 0);
      ASSERT_EQ(ivorbis_blockin(&d.vd, &d.vb), 0);
      const int n = ivorbis_pcm_available(&d.vd);
      ASSERT_GE(n, 0);
      ASSERT_LE(n, 256);  // at most two short blocks' quarters
      ASSERT_EQ(ivorbis_pcm_read(&d.vd, n), 0);
    }
  }
}

// A damaged floor: a post coded far beyond the quantiser range gives a
// floor value beyond the 256-entry table, which is clamped (an out-of-table
// read otherwise, caught by the sanitizer build).
TEST_F(IvorbisHeaders, FloorValuesBeyondTheTableAreClamped) {
  SetupSpec s;
  s.posts = true;
  ASSERT_EQ(open({}, s), 0);
  for (int entry : {1000, 1023, 0, 21}) {
    Bits b;
    b.put(0, 1).put(1, 1).put(10, 8).put(10, 8);              // audio, floor used, posts 0 and 1 at 10
    for (int k = 9; k >= 0; k--) b.put((entry >> k) & 1, 1);  // codeword, first bit first
    Packet p = packet(b, false, 3);
    ivorbis_packet op = p.view();
    ASSERT_EQ(ivorbis_synthesis(&d.vb, &op), 0) << entry;
    ASSERT_EQ(d.vb.floormemo[(d.vb.memo_index + 7) & 7][2], entry == 0    ? (10 | 0x8000)
                                                            : entry >= 20 ? entry
                                                                          : 0)
        << entry;
    ASSERT_EQ(ivorbis_blockin(&d.vd, &d.vb), 0);
    std::vector<int16_t> pcm;
    drain(d, pcm);
    for (int16_t v : pcm) ASSERT_EQ(v, 0);  // no residue: silence whatever the floor
  }
}

TEST_F(IvorbisHeaders, FirstPacketsOfARealStream) {
  std::vector<Packet> p = ogg_packets(std::string(KIT_DATA) + "/vorbis/q4.ogg");
  ASSERT_GT(p.size(), 6u);
  for (int i = 0; i < 3; i++) ASSERT_EQ(in(p[i]), 0);
  ASSERT_EQ(_vds_shared_init(&d.vd, &d.vi), 0);
  ivorbis_block_init(&d.vb, &d.vd);
  long prev = -1;
  for (size_t i = 3; i < 8; i++) {
    ivorbis_packet op = p[i].view();
    ASSERT_EQ(ivorbis_synthesis(&d.vb, &op), 0);
    ASSERT_EQ(ivorbis_blockin(&d.vd, &d.vb), 0);
    const long size = d.vi.blocksizes[d.vb.W];
    const int expect = prev < 0 ? 0 : static_cast<int>(prev / 4 + size / 4);
    // The stream's granule positions may trim its first blocks.
    EXPECT_LE(ivorbis_pcm_available(&d.vd), expect) << i;
    if (i > 4) {
      EXPECT_EQ(ivorbis_pcm_available(&d.vd), expect) << i;
    }
    ivorbis_pcm_read(&d.vd, ivorbis_pcm_available(&d.vd));
    prev = size;
  }
}

}  // namespace

namespace {

// Ordered codeword lengths grow by one per run: a length above 32 does not
// fit the codeword tables and refuses the book.
TEST(IvorbisBooks, OrderedLengthsAbove32AreRefused) {
  struct Case {
    int first;
    std::vector<int> runs;
    int result;
  } cases[] = {{31, {1, 1}, 0}, {32, {1, 1}, -1}, {32, {2}, 0}, {1, {1, 1, 2}, 0}, {30, {1, 1, 1, 1}, -1}};
  static ivorbis_static_book s;
  for (const Case& c : cases) {
    int entries = 0;
    for (int r : c.runs) entries += r;
    Bits b;
    b.put(0x564342, 24).put(1, 16).put(entries, 24).put(1, 1).put(c.first - 1, 5);
    int at = 0;
    for (int r : c.runs) {
      b.put(r, ivorbis_ilog(entries - at));
      at += r;
    }
    b.put(0, 4);
    std::vector<unsigned char> bytes = b.bytes();
    oggpack_buffer opb;
    oggpack_readinit(&opb, bytes.data(), static_cast<long>(bytes.size()));
    EXPECT_EQ(vorbis_staticbook_unpack(&opb, &s), c.result) << c.first << " " << ::testing::PrintToString(c.runs);
    if (c.result == 0) {
      EXPECT_EQ(s.lengthlist[entries - 1], c.first + static_cast<int>(c.runs.size()) - 1);
    }
  }
}

}  // namespace
