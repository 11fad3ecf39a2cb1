// The encoder's three header packets: their fields, the decoder reading
// them, and the set-up packet against the one oggenc -q 4 writes for 44.1 kHz
// stereo (tests/data/oggenc/q4-headers.ogg).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acodec/vorbis/internal.h"
#include "ivorbis_support.h"
#include "tools/oggenc/books.h"
#include "tools/oggenc/info.h"

namespace {

// Encodes the three header packets once per test and holds the write buffers beside the packets;
// the buffers are released only in the destructor, so a test reads its packets while the object
// lives.
struct Headers {
  venc_stream_info vi;
  venc_comments vc;
  oggpack_buffer b[3];
  ogg_packet op[3];

  // The inits come before any set-up call, and the set-up is completed before a header is written
  // from it. The checks are EXPECT because ASSERT returns from the function and can't be used in a
  // constructor, so after a failure the test still goes on.
  Headers() {
    venc_stream_info_init(&vi);
    venc_comments_init(&vc);
    venc_comments_add_tag(&vc, "ENCODER", "Brisolt");
    EXPECT_EQ(venc_setup_quality(&vi, 2, 44100, 40), 0);
    EXPECT_EQ(venc_setup_complete(&vi), 0);
    for (auto& w : b) oggpack_writeinit(&w);
    EXPECT_EQ(venc_identification_header(&vi, &b[0], &op[0]), 0);
    EXPECT_EQ(venc_comment_header(&vc, &b[1], &op[1]), 0);
    EXPECT_EQ(venc_setup_header(&vi, &b[2], &op[2]), 0);
  }
  ~Headers() {
    for (auto& w : b) oggpack_writeclear(&w);
    venc_comments_clear(&vc);
    venc_stream_info_clear(&vi);
  }
  std::vector<unsigned char> bytes(int i) const { return {op[i].packet, op[i].packet + op[i].bytes}; }
};

// Only the top byte needs the cast: a byte promotes to int, and shifting one of 128 or more by 24
// would reach the sign bit. Bytes 44 AC 00 00 (hex) give 0x44 + 0xAC00 = 44100. There is no bounds
// check, so p must hold at + 4 bytes.
uint32_t le32(const std::vector<unsigned char>& p, size_t at) {
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24;
}

TEST(OggencHeaders, IdentificationAndComment) {
  Headers h;
  const auto id = h.bytes(0);
  // ASSERT, since the fixed offsets below reach byte 29.
  ASSERT_EQ(id.size(), 30u);
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(std::string(id.begin() + 1, id.begin() + 7), "vorbis");
  EXPECT_EQ(le32(id, 7), 0u);        // version
  EXPECT_EQ(id[11], 2);              // channels
  EXPECT_EQ(le32(id, 12), 44100u);   // rate
  EXPECT_EQ(le32(id, 16), 0u);       // maximum
  EXPECT_EQ(le32(id, 20), 128000u);  // nominal
  EXPECT_EQ(le32(id, 24), 0u);       // minimum
  // The low four bits are the short block, 2^8 = 256 samples, the high four the long one, 2^11 =
  // 2048; the byte is 184.
  EXPECT_EQ(id[28], 8 | 11 << 4);    // block size exponents
  EXPECT_EQ(id[29], 1);              // framing
  EXPECT_TRUE(h.op[0].b_o_s);

  const auto c = h.bytes(1);
  EXPECT_EQ(c[0], 3);
  // Every later offset counts on this 29-byte vendor string: it fills bytes 11 to 39, the comment
  // count is at 40, the first length at 44 and its text at 48. With 15 characters of text and the
  // framing byte the packet is 64 bytes.
  ASSERT_EQ(le32(c, 7), 29u);
  EXPECT_EQ(le32(c, 11 + 29), 1u);
  const uint32_t len = le32(c, 15 + 29);
  EXPECT_EQ(std::string(c.begin() + 19 + 29, c.begin() + 19 + 29 + len), "ENCODER=Brisolt");
  EXPECT_EQ(c.size(), 19u + 29 + len + 1);
  EXPECT_EQ(venc_comments_query_count(&h.vc, "encoder"), 1);
  EXPECT_STREQ(venc_comments_query(&h.vc, "Encoder", 0), "Brisolt");
  EXPECT_EQ(venc_comments_query(&h.vc, "ENCODER", 1), nullptr);
}

TEST(OggencHeaders, DecoderReadsTheConfiguration) {
  Headers h;
  auto* vi = new ivorbis::ivorbis_info{};
  auto* vc = new ivorbis::ivorbis_comment{};
  for (int i = 0; i < 3; i++) {
    ivorbis::ivorbis_packet p = {h.op[i].packet, h.op[i].bytes, i == 0, false, 0, i};
    // The packets go in stream order, identification, comment, set-up; a refused one ends the
    // test, as the fields below would not be filled in.
    ASSERT_EQ(ivorbis::ivorbis_synthesis_headerin(vi, vc, &p), 0) << "header " << i;
  }
  EXPECT_EQ(vi->books, 42);
  EXPECT_EQ(vi->floors, 2);
  EXPECT_EQ(vi->residues, 2);
  EXPECT_EQ(vi->maps, 2);
  EXPECT_EQ(vi->modes, 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(vi->floor_type[i], 1);
    EXPECT_EQ(vi->residue_type[i], 2);
    EXPECT_EQ(vi->map_param[i]->coupling_steps, 1);
    EXPECT_EQ(vi->mode_param[i]->blockflag, i);
  }
  // Type 2 residues interleave both channels, so 224 covers 112 of a short block's 128 lines per
  // channel, and 1760 covers 880 of a long block's 1024.
  EXPECT_EQ(vi->residue_param[0]->end, 224);
  EXPECT_EQ(vi->residue_param[1]->end, 1760);
  EXPECT_STREQ(ivorbis::ivorbis_comment_query(vc, "ENCODER", 0), "Brisolt");
  ivorbis::ivorbis_comment_clear(vc);
  ivorbis::ivorbis_info_clear(vi);
  delete vc;
  delete vi;
}

// The set-up packet is oggenc's, byte for byte.
TEST(OggencHeaders, SetupEqualsOggencQ4) {
  Headers h;
  const auto ref = ivorbis_test::ogg_packets(std::string(KIT_DATA) + "/oggenc/q4-headers.ogg");
  ASSERT_GE(ref.size(), 3u);
  const auto ours = h.bytes(2);
  const auto& theirs = ref[2].data;
  size_t at = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) at++;
  // Reaching the end of theirs proves only that it is a prefix of ours; the size check below
  // catches extra bytes at our end.
  EXPECT_EQ(at, theirs.size()) << "the set-up packets part at byte " << at << " of " << theirs.size() << " (ours "
                               << ours.size() << ")";
  EXPECT_EQ(ours.size(), theirs.size());
}

// Books the way the set-up lists them, and the largest lattice book's
// quantised values.
TEST(OggencHeaders, BookTable) {
  const int entries[VENC_BOOKS] = {8,    64,  64,  128, 32,  128, 18,  50,  128, 18,  50,  128, 16,  8,
                                   256,  64,  128, 32,  128, 32,  128, 18,  50,  128, 18,  50,  128, 100,
                                   6561, 625, 625, 81,  81,  289, 81,  121, 169, 25,  169, 225, 441, 100};
  // For books 28 to 40: the largest count whose dim-th power fits in the entries. Book 28 has 3,
  // as 3^8 = 6561.
  const int quantvals[13] = {3, 5, 5, 9, 9, 17, 3, 11, 13, 5, 13, 15, 21};
  for (int i = 0; i < VENC_BOOKS; i++) {
    EXPECT_EQ(venc_books[i].entries, entries[i]) << "book " << i;
    EXPECT_EQ(venc_books[i].maptype, i >= 28 && i <= 40 ? 1 : 0) << "book " << i;
    if (venc_books[i].maptype == 1) {
      EXPECT_EQ(venc_book_maptype1_quantvals(&venc_books[i]), quantvals[i - 28]);
    }
  }
  EXPECT_EQ(venc_books[28].dim, 8);
}

// Every entry of every book written with its codeword reads back as itself
// through the decoder's codebook.
TEST(OggencHeaders, CodewordsDecode) {
  // Shared by the decoder books of all rounds, so it is deleted only after the last is cleared.
  auto* pools = new ivorbis::ivorbis_book_pools{};
  for (int i = 0; i < VENC_BOOKS; i++) {
    venc_codebook book;
    ASSERT_EQ(venc_book_init(&book, &venc_books[i]), 0);
    oggpack_buffer pack;
    oggpack_writeinit(&pack);
    // The decoder's book is built from this packed description, not from the encoder's tables, so
    // the description is tested along with the codewords.
    ASSERT_EQ(venc_book_pack(&venc_books[i], &pack), 0);
    oggpack_buffer rd;
    oggpack_readinit(&rd, oggpack_get_buffer(&pack), oggpack_bytes(&pack));
    auto* s = new ivorbis::ivorbis_static_book{};
    ASSERT_EQ(ivorbis::vorbis_staticbook_unpack(&rd, s), 0);
    ivorbis::ivorbis_codebook dec{};
    ASSERT_EQ(ivorbis::vorbis_book_init_decode(pools, &dec, s), 0);
    oggpack_buffer w;
    oggpack_writeinit(&w);
    std::vector<int> written;
    for (int e = 0; e < book.entries; e++)
      if (venc_book_encode(&book, e, &w) > 0) written.push_back(e);
    // Entries without a codeword write nothing and are left out of the list; the count shows that
    // no used entry was skipped.
    EXPECT_EQ(static_cast<int>(written.size()), book.used_entries);
    oggpack_readinit(&rd, oggpack_get_buffer(&w), oggpack_bytes(&w));
    // The codewords lie end to end with no separators, so one wrong length would shift all that
    // follow; the first mismatch ends the test.
    for (int e : written) ASSERT_EQ(ivorbis::ivorbis_book_decode(&dec, &rd), e) << "book " << i;
    ivorbis::vorbis_book_clear(pools, &dec);
    delete s;
    oggpack_writeclear(&w);
    oggpack_writeclear(&pack);
    venc_book_clear(&book);
  }
  delete pools;
}

}  // namespace
