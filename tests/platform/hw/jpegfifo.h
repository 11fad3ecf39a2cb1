// Writes the two FIFOs of an engine JPEG job for tests of the engine
// model: fields least significant bit first in 32-bit words.
#pragma once

#include <cstdint>
#include <vector>

namespace hwtest {

class FifoWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = 0; i < bits; i++, m_bits++) {
      if (m_bits % 32 == 0) words.push_back(0);
      words.back() |= ((value >> i) & 1u) << (m_bits % 32);
    }
  }
  std::vector<uint32_t> words;

 private:
  uint64_t m_bits = 0;
};

// One block: header (with the tables of `mask`, each entry `q`), the DC
// difference, AC (run, level) pairs, and the end.
struct JobWriter {
  FifoWriter f0, f1;
  int blocks = 0;
  void block(int kind, bool restart, int mask, uint8_t q, int dc, std::vector<std::pair<int, int>> ac, uint32_t mbCol,
             uint32_t mbRow, uint32_t bc, uint32_t br) {
    if (blocks) f0.put(0, 1), f1.put(0, 1);
    f0.put(0x80, 31);
    f0.put(2 | (restart ? 1 : 0), 4);
    f0.put(mask, 4);
    for (int t = 0; t < 4; t++)
      if (mask & (1 << t))
        for (int k = 0; k < 64; k++) f0.put(q, 8);
    f0.put(kind, 8);
    if (kind != 2) f0.put(0, 1);
    symbol(0, dc, false);
    for (auto [run, level] : ac) symbol(run, level, false);
    symbol(0, 0, true);
    if (kind == 2) f0.put(0, 1);
    f1.put(0x60 | (mbCol << 7) | (mbRow << 16) | (bc << 25) | (br << 26), 30);
    blocks++;
  }
  void symbol(int run, int level, bool last) {
    uint32_t head = uint32_t(run) | (last ? 1u << 14 : 0);
    if (level >= -127 && level <= 126) {
      f0.put(head | (uint32_t(level) & 0xFF) << 6, 15);
    } else {
      f0.put(head | 0x7Fu << 6, 15);
      f0.put(uint32_t(level) & 0x1FFF, 13);
    }
  }
  void end() {
    f0.put(1, 1);
    f1.put(1, 1);
  }
};

}  // namespace hwtest
