// The BSA block: its loader, and a run of the loaded firmware over the IFIFO
// pieces. The firmware itself is not ours: a run writes a small record into
// each output FIFO and a job summary at the PMM address (which the MPE block
// reads), and reports the macroblocks that the firmware table gives.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/fwtag.h"
#include "platform/hw/model.h"
#include "platform/mempool/mempool.h"

namespace kit::hw::detail {

namespace {

using namespace bsa;

constexpr uint32_t FIFO0_MAGIC = 0x30415342;  // "BSA0"
constexpr uint32_t FIFO1_MAGIC = 0x31415342;  // "BSA1"
constexpr uint32_t MAX_DESCRIPTORS = 1024;

// Job summary at the PMM address. Runs whose OFIFO0 start continues where
// the previous run of the summary ended belong to the same job.
struct pmm_summary_t {
  uint32_t magic;
  uint32_t chainEnd;  // OFIFO0 write position after the job's last run
  uint32_t bits;      // input bits of the job so far
  uint32_t macroblocks;
  uint32_t hash;  // of the job's input bytes
  uint32_t runs;
  uint32_t spare[2];
};
static_assert(sizeof(pmm_summary_t) == PMM_RECORD_BYTES);

// A digest of a run's input bytes, fed piece by piece: the same bytes give
// the same digest wherever the pieces end. Four lanes take one 64-bit word
// each per step, so the input is read at memory speed rather than a byte
// per multiply.
class digest_t {
 public:
  void add(const uint8_t* p, uint32_t n) {
    total_ += n;
    if (held_) {
      uint32_t take = std::min<uint32_t>(n, BLOCK - held_);
      memcpy(hold_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < BLOCK) return;
      block(hold_);
      held_ = 0;
    }
    for (; n >= BLOCK; p += BLOCK, n -= BLOCK) block(p);
    memcpy(hold_, p, n);
    held_ = n;
  }

  uint32_t finish() const {
    uint64_t h = total_ * K1;
    for (uint64_t l : lane_) h = (h ^ round(0, l)) * K2 + K3;
    uint32_t i = 0;
    for (; i + 8 <= held_; i += 8) h = rotl(h ^ round(0, word(hold_ + i)), 27) * K1 + K3;
    for (; i < held_; i++) h = rotl(h ^ (hold_[i] * K4), 11) * K1;
    h ^= h >> 33;
    h *= K2;
    h ^= h >> 29;
    h *= K3;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
  }

 private:
  static constexpr uint32_t BLOCK = 32;
  static constexpr uint64_t K1 = 0x9E3779B185EBCA87ull, K2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr uint64_t K3 = 0x165667B19E3779F9ull, K4 = 0x27D4EB2F165667C5ull;

  static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  static uint64_t word(const uint8_t* p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
  }
  static uint64_t round(uint64_t acc, uint64_t w) { return rotl(acc + w * K2, 31) * K1; }
  void block(const uint8_t* p) {
    for (int l = 0; l < 4; l++) lane_[l] = round(lane_[l], word(p + 8 * l));
  }

  uint64_t lane_[4] = {K1 + K2, K2, 0, 0 - K1};
  uint64_t total_ = 0;
  uint8_t hold_[BLOCK];
  uint32_t held_ = 0;
};

void store(uint8_t* dst, const uint32_t* words, size_t n) { memcpy(dst, words, n * 4); }

void load(model_t& m, uint32_t control) {
  uint32_t* r = m.bsa;
  r[LOAD_STATUS / 4] &= ~1u;
  if ((control & 3) != 3 || !running(m, BLOCK_BSA)) return;
  uint32_t target = r[LOAD_TARGET / 4], src = r[LOAD_SOURCE / 4], len = r[LOAD_LENGTH / 4];
  bool code = target == LOAD_TARGET_CODE;
  fault_slot_t& f = m.faults[BLOCK_BSA];
  if (f.fault == FAULT_HUNG_LOADER && f.count != 0 && (f.value == 0 || f.value == (code ? 1u : 2u))) {
    take_fault(m, BLOCK_BSA, FAULT_HUNG_LOADER);
    return;
  }
  if (!code && target != LOAD_TARGET_DATA) {
    refuse(m, BLOCK_BSA, "loader target " + hex(target));
    return;
  }
  uint32_t room = code ? IRAM_BYTES : DRAM_BYTES;
  const void* host = len ? mempool::phys_to_host(src, len) : nullptr;
  if (!len || len > room || !host) {
    refuse(m, BLOCK_BSA,
           std::string(code ? "code" : "data") + " load of " + std::to_string(len) + " bytes at " + hex(src) +
               " outside memory");
    return;
  }
  uint8_t* mem = code ? m.iram : m.dram;
  uint32_t& dirty = code ? m.iramDirty : m.dramDirty;
  memcpy(mem, host, len);
  if (dirty > len) memset(mem + len, 0, dirty - len);
  dirty = len;
  (code ? m.codeBytes : m.dataBytes) = len;
  (code ? m.codeLoaded : m.dataLoaded) = true;
  r[LOAD_STATUS / 4] |= 1u;
}

// Runs the firmware; returns STATUS.
uint32_t run(model_t& m) {
  uint32_t* r = m.bsa;
  if (!m.codeLoaded || !m.dataLoaded) return STATUS_ERROR | ERR_NO_FIRMWARE;

  // IFIFO descriptor list.
  uint32_t count = r[IFIFO_COUNT / 4], list = r[IFIFO_LIST / 4];
  if (count == 0 || count > MAX_DESCRIPTORS) return STATUS_ERROR | ERR_DESCRIPTORS;
  const auto* desc = static_cast<const uint32_t*>(mempool::phys_to_host(list, count * 8));
  if (!desc) {
    refuse(m, BLOCK_BSA, "descriptor list at " + hex(list) + " outside memory");
    return STATUS_ERROR | ERR_ADDRESS;
  }
  std::vector<const uint8_t*> piece(count);
  std::vector<uint32_t> pieceBytes(count);
  uint64_t bits = 0;
  digest_t digest;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t addr = desc[2 * i], word = desc[2 * i + 1];
    bool last = (word & 0x80000000u) != 0;
    if (last != (i + 1 == count)) return STATUS_ERROR | ERR_DESCRIPTORS;
    uint32_t len = word & 0x7FFFFFFFu;
    piece[i] = static_cast<const uint8_t*>(mempool::phys_to_host(addr, len));
    if (!piece[i]) {
      refuse(m, BLOCK_BSA, "IFIFO piece " + std::to_string(i) + " at " + hex(addr) + " outside memory");
      return STATUS_ERROR | ERR_ADDRESS;
    }
    pieceBytes[i] = len;
    bits += uint64_t(len) * 8;
    digest.add(piece[i], len);
  }
  uint32_t hash = digest.finish();

  // Output buffers.
  uint32_t s0 = r[OFIFO0_START / 4], e0 = r[OFIFO0_END / 4];
  uint32_t s1 = r[OFIFO1_START / 4], e1 = r[OFIFO1_END / 4];
  uint32_t pmm = r[PMM / 4], neighbour = r[NEIGHBOUR / 4];
  if (s0 > e0 || e0 - s0 < FIFO_RECORD_BYTES || s1 > e1 || e1 - s1 < FIFO_RECORD_BYTES)
    return STATUS_ERROR | ERR_OFIFO_FULL;
  auto* f0 = static_cast<uint8_t*>(mempool::phys_to_host(s0, FIFO_RECORD_BYTES));
  auto* f1 = static_cast<uint8_t*>(mempool::phys_to_host(s1, FIFO_RECORD_BYTES));
  auto* sum = static_cast<pmm_summary_t*>(mempool::phys_to_host(pmm, PMM_RECORD_BYTES));
  if (!f0 || !f1 || !sum || !mempool::phys_to_host(neighbour, 0)) {
    refuse(m, BLOCK_BSA,
           "output buffers " + hex(s0) + " " + hex(s1) + " " + hex(pmm) + " " + hex(neighbour) + " outside memory");
    return STATUS_ERROR | ERR_ADDRESS;
  }

  // The firmware's macroblocks, from the table of its model tag.
  char tag[FW_TAG_NAME_MAX + 1];
  fw_model_tag(m.iram, m.codeBytes, tag);
  bsa_run_t run = {tag,          reinterpret_cast<const uint32_t*>(m.iram),
                   m.codeBytes,  reinterpret_cast<const uint32_t*>(m.dram),
                   m.dataBytes,  static_cast<uint32_t>(bits),
                   piece.data(), pieceBytes.data(),
                   count,        {r[MAILBOX1 / 4], 0, r[MAILBOX3 / 4]}};
  uint32_t mbs = 0;
  if (bsa_mb_count_t rule = firmware_rule(tag)) mbs = rule(&run) & 0xFFFF;

  uint32_t rec0[4] = {FIFO0_MAGIC, run.inputBits, mbs, hash};
  uint32_t rec1[4] = {FIFO1_MAGIC, run.inputBits, mbs, hash};
  store(f0, rec0, 4);
  store(f1, rec1, 4);
  pmm_summary_t s;
  memcpy(&s, sum, sizeof s);
  if (s.magic != PMM_MAGIC || s.chainEnd != s0) s = {PMM_MAGIC, 0, 0, 0, 2166136261u, 0, {0, 0}};
  s.chainEnd = s0 + FIFO_RECORD_BYTES;
  s.bits += run.inputBits;
  s.macroblocks += mbs;
  s.hash = (s.hash ^ hash) * 16777619u;
  s.runs++;
  memcpy(sum, &s, sizeof s);

  r[OFIFO0_START / 4] = s0 + FIFO_RECORD_BYTES;
  r[OFIFO1_START / 4] = s1 + FIFO_RECORD_BYTES;
  r[PMM / 4] = pmm + PMM_RECORD_BYTES;
  r[MAILBOX1 / 4] = run.mailbox[0];
  r[MAILBOX2 / 4] = (run.mailbox[1] & 0xFFFF0000u) | mbs;
  r[MAILBOX3 / 4] = run.mailbox[2];
  r[BITCOUNTER / 4] = run.inputBits;
  return STATUS_DONE;
}

}  // namespace

void bsa_reset(model_t& m) {
  m.bsa[LOAD_STATUS / 4] = 0;
  m.codeLoaded = m.dataLoaded = false;
}

void bsa_write(model_t& m, uint32_t offset, uint32_t value) {
  m.bsa[offset / 4] = value;
  if (offset == LOAD_CONTROL) {
    load(m, value);
  } else if (offset == START && (value & 1)) {
    if (!running(m, BLOCK_BSA) || take_fault(m, BLOCK_BSA, FAULT_NO_COMPLETION)) return;
    uint32_t status = run(m), bad;
    if (take_fault(m, BLOCK_BSA, FAULT_BAD_STATUS, &bad)) status = bad;
    m.bsa[STATUS / 4] = status;
    complete(m, BLOCK_BSA);
  }
}

}  // namespace kit::hw::detail
