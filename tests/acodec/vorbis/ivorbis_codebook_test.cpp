// Codeword decoding: the direct table of short codewords (read without a
// call into the bit reader) gives the entries and bit positions that the
// first table and the search give, on random trees and random packets,
// down to packets that end inside a codeword.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "acodec/vorbis/internal.h"

using namespace ivorbis;

namespace {

// Codeword lengths of a complete tree of `leaves` words, none longer than
// `longest`, in a shuffled entry order: leaves are split at random.
std::vector<int> random_tree(std::mt19937& rng, int leaves, int longest) {
  std::vector<int> lengths = {0};
  while (static_cast<int>(lengths.size()) < leaves) {
    const size_t at = rng() % lengths.size();
    if (lengths[at] >= longest) continue;
    lengths[at]++;
    lengths.push_back(lengths[at]);
  }
  std::shuffle(lengths.begin(), lengths.end(), rng);
  return lengths;
}

TEST(IvorbisCodebook, DirectTableDecodesAsTheSearch) {
  auto pools = std::make_unique<ivorbis_book_pools>();
  auto book = std::make_unique<ivorbis_static_book>();
  std::mt19937 rng(36);
  const struct {
    int leaves, longest;
  } shapes[] = {{1, 1}, {2, 1}, {5, 3}, {17, 8}, {81, 15}, {256, 20}, {600, 32}, {1198, 24}};
  int built = 0;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.leaves);
    std::memset(book.get(), 0, sizeof *book);
    book->dim = 1;
    std::vector<int> lengths = shape.leaves == 1 ? std::vector<int>{4} : random_tree(rng, shape.leaves, shape.longest);
    book->entries = static_cast<int>(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++) book->lengthlist[i] = static_cast<unsigned char>(lengths[i]);
    ivorbis_codebook fast;
    vorbis_book_clear(pools.get(), &fast);
    if (vorbis_book_init_decode(pools.get(), &fast, book.get()) != 0) continue;  // lengths the order cannot assign
    ASSERT_NE(fast.fasttable, nullptr);
    built++;
    ivorbis_codebook searched = fast;
    searched.fasttable = nullptr;

    for (int packet = 0; packet < 40; packet++) {
      std::vector<unsigned char> bytes(1 + rng() % 64);
      for (auto& b : bytes) b = static_cast<unsigned char>(rng());
      oggpack_buffer a, b;
      oggpack_readinit(&a, bytes.data(), static_cast<int>(bytes.size()));
      oggpack_readinit(&b, bytes.data(), static_cast<int>(bytes.size()));
      for (int word = 0;; word++) {
        const int ea = ivorbis_book_decode(&fast, &a);
        const int eb = ivorbis_book_decode(&searched, &b);
        ASSERT_EQ(ea, eb) << "packet " << packet << " word " << word;
        ASSERT_EQ(a.endbyte, b.endbyte);
        ASSERT_EQ(a.endbit, b.endbit);
        ASSERT_EQ(oggpack_look(&a, 1), oggpack_look(&b, 1));
        if (eb < 0) break;
      }
    }
  }
  EXPECT_GE(built, 6);
}

// The peek without a call gives the bit reader's bits while four bytes
// remain, and the skip leaves the reader where its own advance would.
TEST(IvorbisCodebook, FastPeekAndSkipFollowTheBitReader) {
  std::mt19937 rng(7);
  std::vector<unsigned char> bytes(32);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  for (int start = 0; start < 8 * 32; start++) {
    for (int skip = 0; skip <= 24; skip++) {
      oggpack_buffer a, b;
      oggpack_readinit(&a, bytes.data(), 32);
      oggpack_readinit(&b, bytes.data(), 32);
      oggpack_adv(&a, start);
      oggpack_adv(&b, start);
      uint32_t bits;
      const bool fast = ivorbis_peek_fast(&a, &bits);
      ASSERT_EQ(fast, start / 8 + 4 <= 32) << start;
      if (!fast) continue;
      ASSERT_EQ(bits & 0x1FFFFFF, static_cast<uint32_t>(oggpack_look(&b, 25))) << start;
      ivorbis_skip_fast(&a, skip);
      oggpack_adv(&b, skip);
      ASSERT_EQ(a.endbyte, b.endbyte);
      ASSERT_EQ(a.endbit, b.endbit);
      ASSERT_EQ(oggpack_look(&a, 8), oggpack_look(&b, 8)) << start << " " << skip;
    }
  }
}

}  // namespace
