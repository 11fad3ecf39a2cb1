// The decoder's Huffman trees against the codebooks as the standard prints
// them (tests/data/aac/*-huffman.txt: index, length, codeword): every
// codeword decodes to its value through the decoder's walker, and the tree
// holds nothing else (each node reached once, each leaf a codeword).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acodec/aac/bitreader.h"
#include "acodec/aac/sbr/ps.h"
#include "acodec/aac/sbr/pstables.h"
#include "acodec/aac/sbr/trees.h"

namespace {

struct codeword {
  std::string bits;
  int value;
};

// One codebook of a data file: its codewords with their values (index - offset).
std::vector<codeword> read_book(const std::string& file, const std::string& name) {
  std::ifstream in(std::string(KIT_DATA) + "/aac/" + file);
  std::vector<codeword> book;
  std::string line;
  bool inside = false;
  int offset = 0, symbols = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    if (first == "codebook") {
      std::string book_name, key;
      int n;
      words >> book_name >> key >> n >> key >> offset;
      inside = book_name == name;
      if (inside) symbols = n;
      continue;
    }
    if (!inside) continue;
    int length;
    std::string bits;
    words >> length >> bits;
    EXPECT_EQ((int)bits.size(), length) << name << " index " << first;
    book.push_back({bits, std::stoi(first) - offset});
  }
  EXPECT_EQ((int)book.size(), symbols) << name;
  return book;
}

// A tree as node pairs with leaves biased by `bias` (value = entry + bias),
// and the decoder's walker over it.
struct tree_row {
  const char* file;
  const char* book;
  const int8_t (*nodes)[2];
  int count;
  int bias;
  int (*decode)(aac::aac_bitreader*);
};

template <const aac::SbrTree& tree>
int sbr_walk(aac::aac_bitreader* br) {
  return aac::sbr_huff_decode(tree, br);
}

template <const aac::SbrTree& tree>
tree_row sbr_row(const char* book) {
  return {"sbr-huffman.txt", book, tree.nodes, tree.count, 64, sbr_walk<tree>};
}

template <const aac::SbrTree& tree>
int ps_walk(aac::aac_bitreader* br) {
  return aac::ps_huff_value(tree, br);
}

template <const aac::SbrTree& tree>
tree_row ps_row(const char* book) {
  return {"ps-huffman.txt", book, tree.nodes, tree.count, 31, ps_walk<tree>};
}

// Every codebook of the standard that the decoder holds as a tree. The
// parametric-stereo books are rows of the same form (bias 31).
const tree_row books[] = {
    sbr_row<aac::sbr_tree_env_1_5_time>("t_huffman_env_1_5dB"),
    sbr_row<aac::sbr_tree_env_1_5_freq>("f_huffman_env_1_5dB"),
    sbr_row<aac::sbr_tree_env_bal_1_5_time>("t_huffman_env_bal_1_5dB"),
    sbr_row<aac::sbr_tree_env_bal_1_5_freq>("f_huffman_env_bal_1_5dB"),
    sbr_row<aac::sbr_tree_env_3_0_time>("t_huffman_env_3_0dB"),
    sbr_row<aac::sbr_tree_env_3_0_freq>("f_huffman_env_3_0dB"),
    sbr_row<aac::sbr_tree_env_bal_3_0_time>("t_huffman_env_bal_3_0dB"),
    sbr_row<aac::sbr_tree_env_bal_3_0_freq>("f_huffman_env_bal_3_0dB"),
    sbr_row<aac::sbr_tree_noise_3_0_time>("t_huffman_noise_3_0dB"),
    sbr_row<aac::sbr_tree_noise_bal_3_0_time>("t_huffman_noise_bal_3_0dB"),
    ps_row<aac::ps_tree_iid_fine_freq>("huff_iid_df_fine"),
    ps_row<aac::ps_tree_iid_fine_time>("huff_iid_dt_fine"),
    ps_row<aac::ps_tree_iid_coarse_freq>("huff_iid_df_default"),
    ps_row<aac::ps_tree_iid_coarse_time>("huff_iid_dt_default"),
    ps_row<aac::ps_tree_icc_freq>("huff_icc_df"),
    ps_row<aac::ps_tree_icc_time>("huff_icc_dt"),
    ps_row<aac::ps_tree_ipd_freq>("huff_ipd_df"),
    ps_row<aac::ps_tree_ipd_time>("huff_ipd_dt"),
    ps_row<aac::ps_tree_opd_freq>("huff_opd_df"),
    ps_row<aac::ps_tree_opd_time>("huff_opd_dt"),
};

// Bits as bytes, then `filler` bytes so that the walker reads on past them.
std::vector<uint8_t> pack(const std::string& bits, uint8_t filler) {
  std::vector<uint8_t> out((bits.size() + 7) / 8 + 8, filler);
  for (size_t i = 0; i < bits.size(); i++) {
    uint8_t mask = (uint8_t)(0x80 >> (i % 8));
    out[i / 8] = (uint8_t)(bits[i] == '1' ? out[i / 8] | mask : out[i / 8] & ~mask);
  }
  return out;
}

void PrintTo(const tree_row& row, std::ostream* out) { *out << row.book; }

class HuffmanTree : public ::testing::TestWithParam<tree_row> {};

TEST_P(HuffmanTree, EveryCodewordDecodesToItsValueAndNothingElseDoes) {
  const tree_row& row = GetParam();
  std::vector<codeword> book = read_book(row.file, row.book);
  ASSERT_FALSE(book.empty()) << row.book;

  // Through the decoder's walker, after each bit offset 0..7 and with
  // either filler behind: the value, and exactly the codeword's bits taken.
  for (const codeword& c : book)
    for (int lead = 0; lead < 8; lead++)
      for (uint8_t filler : {0x00, 0xFF}) {
        std::vector<uint8_t> bytes = pack(std::string((size_t)lead, '1') + c.bits, filler);
        aac::aac_bitreader br;
        aac::bitreader_init(&br, bytes.data(), (uint32_t)bytes.size());
        if (lead) aac::bitreader_skip(&br, (uint32_t)lead);
        ASSERT_EQ(row.decode(&br), c.value) << row.book << " " << c.bits;
        ASSERT_EQ(aac::bitreader_bits_used(&br), (uint64_t)(lead + (int)c.bits.size())) << row.book << " " << c.bits;
      }

  // The node array is a tree whose leaves are exactly the codewords: every
  // entry a leaf or a node in range, every node reached once.
  std::map<std::string, int> leaves;
  std::vector<int> reached((size_t)row.count, 0);
  std::vector<std::pair<int, std::string>> stack{{0, ""}};
  while (!stack.empty()) {
    auto [node, path] = stack.back();
    stack.pop_back();
    ASSERT_GE(node, 0);
    ASSERT_LT(node, row.count) << row.book;
    ASSERT_EQ(reached[(size_t)node]++, 0) << row.book << " node " << node << " reached twice";
    for (int bit = 0; bit < 2; bit++) {
      int entry = row.nodes[node][bit];
      std::string next = path + (char)('0' + bit);
      if (entry < 0) leaves[next] = entry + row.bias;
      else stack.push_back({entry, next});
    }
  }
  for (size_t n = 0; n < reached.size(); n++) EXPECT_EQ(reached[n], 1) << row.book << " node " << n;
  std::map<std::string, int> want;
  for (const codeword& c : book) want[c.bits] = c.value;
  EXPECT_EQ(leaves, want) << row.book;
}

INSTANTIATE_TEST_SUITE_P(Books, HuffmanTree, ::testing::ValuesIn(books),
                         [](const auto& info) { return std::string(info.param.book); });

}  // namespace
