// Private to the engine hardware model: its state, the lock over it and the
// block behaviours that model.cpp dispatches to.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/hw.h"
#include "platform/hw/jpeg.h"
#include "platform/wince/wince.h"

namespace kit::hw::detail {

// The mark of the job summary the BSA run writes at the PMM address ("PMMS"),
// which the MPE reads.
constexpr uint32_t PMM_MAGIC = 0x534D4D50;

constexpr uint32_t MAX_TRACE = 1u << 18;  // entries; later accesses are not kept

struct fault_slot_t {
  fault_t fault = FAULT_NONE;
  uint32_t value = 0;
  int count = 0;  // < 0: until cleared
};

struct line_t {
  bool connected = false;
  HANDLE event = nullptr;
  bool enabled = false;
  bool masked = false;   // delivered, waiting for InterruptDone
  bool pending = false;  // raised while masked or not yet initialised
};

struct model_t {
  std::mutex lock;
  // Register files; the mappings point into them.
  uint32_t bsa[BSA_BYTES / 4] = {};
  uint32_t mpe[MPE_BYTES / 4] = {};
  uint32_t ite[(ITE_BYTES + 3) / 4] = {};
  uint32_t ctrl[CTRL_BYTES / 4] = {};
  bool power[2] = {};  // by power block number: MPE 0, BSA 1

  bool keepTrace = false;
  std::vector<access_t> trace;
  fault_slot_t faults[BLOCK_COUNT];
  uint32_t completions[BLOCK_COUNT] = {};
  uint32_t refusals[BLOCK_COUNT] = {};
  std::string lastRefusal[BLOCK_COUNT];
  line_t lines[3];  // ITE, MPE, BSA by irq - IRQ_ITE

  // BSA memories filled by the loader.
  uint8_t iram[bsa::IRAM_BYTES] = {};
  uint8_t dram[bsa::DRAM_BYTES] = {};
  uint32_t codeBytes = 0, dataBytes = 0;
  // Bytes from the start of each memory that may be nonzero: past them all
  // is zero, so a load clears only what the previous longer one left.
  uint32_t iramDirty = 0, dramDirty = 0;
  bool codeLoaded = false, dataLoaded = false;

  std::vector<uint8_t> rowTemplates;  // the MPE pattern's rows, kept between jobs
  bool mpePattern = true;             // mpe_pattern
  bool keepJpegJobs = false;          // jpeg_jobs_keep
  std::vector<jpeg_job_t> jpegJobs;

  // Interrupt events raised while a held_t holds the lock, set once it is
  // released (nullptr: no held_t, set at once).
  struct raised_t* raised = nullptr;
};

// Interrupt events that a lock holder raised, to be set after the release.
struct raised_t {
  HANDLE events[4];
  int count = 0;
};

// Holds the model's lock like a lock_guard; the interrupts raised meanwhile
// reach their events after the release, so that the interrupt thread they
// wake does not run straight into the lock still held and sleep again.
class held_t {
 public:
  explicit held_t(model_t& m);
  ~held_t();
  held_t(const held_t&) = delete;
  held_t& operator=(const held_t&) = delete;

 private:
  model_t& m_;
  raised_t raised_;
};

// The model; every use holds its lock.
model_t& model();

// The firmware table's rule for a model tag, nullptr when it has none. The
// table has a lock of its own, taken inside the model's (a leaf).
bsa_mb_count_t firmware_rule(const char* tag);

uint32_t* regs_of(model_t& m, block_t b);
bool running(const model_t& m, block_t b);
void record(model_t& m, access_kind_t kind, block_t b, uint32_t offset, uint32_t value);
// Consumes one use of an injected fault of this kind; true when it applies.
bool take_fault(model_t& m, block_t b, fault_t f, uint32_t* value = nullptr);
void refuse(model_t& m, block_t b, const std::string& why);
std::string hex(uint32_t v);  // "0001ABCD", for refusal messages
// Called when a started job has completed: the start word returns to idle
// and the interrupt is raised (at once, or later under FAULT_LATE_IRQ).
void complete(model_t& m, block_t b);

// Block behaviours, called under the lock after a register write.
void bsa_write(model_t& m, uint32_t offset, uint32_t value);
void bsa_reset(model_t& m);
void mpe_write(model_t& m, uint32_t offset, uint32_t value);
// A JPEG job (jpeg.cpp); false when it is refused without completing.
bool mpe_jpeg_run(model_t& m);
void ite_write(model_t& m, uint32_t offset, uint32_t value);

}  // namespace kit::hw::detail
