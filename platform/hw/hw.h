// The engine hardware model: the BSA, MPE and ITE register blocks and the
// block-control block at their physical addresses, block power, interrupt
// lines, and what each block does when started. Drivers reach it through
// ddk.h; hosts and tests use the controls below.
//
// Engine memory is reached through the memory pool's bounds-checked
// translation; a request whose addresses fall outside it is refused (the
// block reports an error or never completes, as the block's hardware would).
//
// BSA: the loader copies the code image (target 0x8000) or the data image
// (target 0) and sets bit 0 of its status; start runs the firmware named by
// the model tag at the start of the code image: it reads the IFIFO pieces,
// writes a 16-byte record into each output FIFO, a job summary at the PMM
// address, and sets STATUS 0x80, MAILBOX2 low 16 bits = macroblocks (from the
// firmware table), BITCOUNTER = input bits; then raises IRQ 94.
// MPE: start writes a pattern derived from the job's input (the BSA summary
// at the PMM address) and geometry into the picture; raises IRQ 93.
// ITE: start converts and scales the source planes into the RGB output
// (formats and tables of the request); raises IRQ 92.
// A block that is unpowered or held in reset never completes.
// The start word reads back as written while a job runs and returns to idle
// (BSA and MPE start bit 0 cleared, ITE control 2) when the job completes,
// before its interrupt is raised: a driver whose wait expired tells a hung
// block from a late interrupt by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit::hw {

enum block_t : int { BLOCK_BSA = 0, BLOCK_MPE = 1, BLOCK_ITE = 2, BLOCK_CTRL = 3, BLOCK_COUNT = 4, BLOCK_NONE = -1 };

constexpr uint32_t BSA_PHYS = 0x14030000u, BSA_BYTES = 65536u;
constexpr uint32_t MPE_PHYS = 0x14014000u, MPE_BYTES = 80u;
constexpr uint32_t ITE_PHYS = 0x14010000u, ITE_BYTES = 1812u;
constexpr uint32_t CTRL_PHYS = 0x11003000u, CTRL_BYTES = 48u;

constexpr uint32_t IRQ_ITE = 92, IRQ_MPE = 93, IRQ_BSA = 94;

// Block control: the word of each block; 3 holds it in reset, 2 runs it.
constexpr uint32_t CTRL_MPE = 4, CTRL_BSA = 16;
constexpr uint32_t CTRL_RESET = 3, CTRL_RUN = 2;

// Block numbers of the power request.
constexpr uint32_t POWER_MPE = 0, POWER_BSA = 1;

// BSA register offsets.
namespace bsa {
constexpr uint32_t IFIFO_LIST = 0x7400, IFIFO_COUNT = 0x7404, R7408 = 0x7408, R7410 = 0x7410;
constexpr uint32_t BITCOUNTER = 0x7424;
constexpr uint32_t OFIFO0_START = 0x7440, OFIFO0_END = 0x7444, OFIFO0_CTRL = 0x7448;
constexpr uint32_t OFIFO1_START = 0x7480, OFIFO1_END = 0x7484, OFIFO1_CTRL = 0x7488;
constexpr uint32_t LOAD_TARGET = 0x74C0, LOAD_SOURCE = 0x74C4, LOAD_CONTROL = 0x74C8, LOAD_STATUS = 0x74CC,
                   LOAD_LENGTH = 0x74D0;
constexpr uint32_t NEIGHBOUR = 0x7584, R7640 = 0x7640, START = 0x7644, STATUS = 0x764C, R7650 = 0x7650;
constexpr uint32_t PMM = 0x7654, MAILBOX1 = 0x7658, MAILBOX2 = 0x765C, MAILBOX3 = 0x7660, R7668 = 0x7668;
constexpr uint32_t LOAD_TARGET_CODE = 0x8000, LOAD_TARGET_DATA = 0;
constexpr uint32_t IRAM_BYTES = 16384, DRAM_BYTES = 16384;
constexpr uint32_t STATUS_DONE = 0x80;
// Error STATUS values (never 0x80): STATUS_ERROR | reason.
constexpr uint32_t STATUS_ERROR = 0x200, ERR_DESCRIPTORS = 1, ERR_ADDRESS = 2, ERR_OFIFO_FULL = 3, ERR_NO_FIRMWARE = 4;
constexpr uint32_t FIFO_RECORD_BYTES = 16;  // written into each output FIFO per run
constexpr uint32_t PMM_RECORD_BYTES = 32;   // job summary at the PMM address
}  // namespace bsa

// MPE register offsets: word n of the request at 4 * (n - 1) for n = 2..16.
namespace mpe {
constexpr uint32_t START = 0, CONTEXT = 32, R72 = 72, R76 = 76;
// Written by the block at the end of a JPEG job: 0, or STATUS_ERROR when
// its FIFOs were malformed (no driver reads it).
constexpr uint32_t STATUS = 64, STATUS_ERROR = 0x200;
}  // namespace mpe

// ITE register offsets.
namespace ite {
constexpr uint32_t HSCALE = 0, VSCALE = 4, UNITY = 8, FILTERS = 256, CSC = 1024;
constexpr uint32_t IN_FORMAT = 1280, SRC_SIZE = 1284, Y_ADDR = 1288, Y_STRIDE = 1292, CB_ADDR = 1296, CB_STRIDE = 1300,
                   CR_ADDR = 1304, CR_STRIDE = 1308;
constexpr uint32_t OUT_FORMAT = 1536, OUT_HEIGHT = 1540, OUT_ADDR = 1544, OUT_STRIDE = 1548;
constexpr uint32_t ENABLE = 1792, CONTROL = 1796, R1804 = 1804, IRQ_STATUS = 1808;
constexpr uint32_t CONTROL_START = 1;
}  // namespace ite

// ---- Trace: every register access, power request, cache write-back and
// interrupt, in order. Consecutive identical reads fold into one entry.
enum access_kind_t : int { ACCESS_READ, ACCESS_WRITE, ACCESS_POWER, ACCESS_CACHE_FLUSH, ACCESS_IRQ };

struct access_t {
  access_kind_t kind;
  block_t block;    // ACCESS_POWER: the block powered (BSA, MPE, or NONE)
  uint32_t offset;  // register offset; ACCESS_CACHE_FLUSH: the length
  uint32_t value;   // value read or written; power: 1 on, 0 off; flush: flags; irq: line
  uint32_t repeat;  // reads folded into this entry (1 for everything else)
};

// The trace is kept only after trace_keep(true): a playback has no reader
// for it. reset() leaves the setting as it is.
void trace_keep(bool on);
std::vector<access_t> trace();
void trace_clear();
// Writes of one block in trace order.
std::vector<access_t> writes(block_t block);
std::string describe(const access_t& a);  // "BSA W 7644 00000001", for test messages

// MPE jobs write their pattern into the picture unless mpe_pattern(false):
// a host whose pictures nothing reads (no output, no dump) spares the
// memory traffic, most of the model's time per picture. The job is checked
// and completes as before. reset() leaves the setting as it is.
void mpe_pattern(bool on);

// ---- State
bool powered(block_t block);                            // ITE is always powered
bool in_reset(block_t block);                           // ITE is never held in reset
uint32_t peek(block_t block, uint32_t offset);          // register value, no trace
void poke(block_t block, uint32_t offset, uint32_t v);  // set a register, no trace, no effect
uint32_t completions(block_t block);                    // interrupts raised by the block
uint32_t refusals(block_t block);                       // requests refused (bad address, ...)
std::string last_refusal(block_t block);                // why, for test messages

// ---- Fault injection, for the next `count` starts (or loads) of a block;
// count < 0: until cleared.
enum fault_t : int {
  FAULT_NONE,
  FAULT_NO_COMPLETION,  // the block hangs: nothing written, no interrupt
  FAULT_BAD_STATUS,     // BSA: the run ends with STATUS = value
  FAULT_HUNG_LOADER,    // BSA: loads never set the status bit (value 1: code only, 2: data only, 0: both)
  FAULT_LATE_IRQ,       // the job completes at once, its interrupt comes `value` ms later (a busy processor)
};
void inject(block_t block, fault_t fault, uint32_t value = 0, int count = -1);
void clear_faults();

// ---- BSA firmware table: how a run of a firmware image finds the number
// of macroblocks it decoded. Keyed by the model tag name of the code image
// ("fwmpeg2"); filled by each codec.
struct bsa_run_t {
  const char* tag;       // model tag name ("" when the image has none)
  const uint32_t* code;  // the loaded code image
  uint32_t codeBytes;
  const uint32_t* data;  // the loaded (patched) data image
  uint32_t dataBytes;
  uint32_t inputBits;           // bits in the IFIFO pieces of this run
  const uint8_t* const* piece;  // the IFIFO pieces (host addresses) ...
  const uint32_t* pieceBytes;   // ... and their lengths
  uint32_t pieces;
  uint32_t mailbox[3];  // MAILBOX1..3 after the run: 1 and 3 start as written, 2 at 0
};
// Returns the macroblocks of the run; MAILBOX2's low 16 bits take it (its
// high bits are mailbox[1]'s).
typedef uint32_t (*bsa_mb_count_t)(bsa_run_t* run);
// Registers (or replaces; nullptr removes) the entry of a tag.
void register_firmware(const char* tag, bsa_mb_count_t count);

// ---- Whole model: power off, registers cleared, block control 0, raised
// interrupts dropped, faults, counters and trace cleared. Interrupt
// connections (the kernel's) and the firmware table stay.
void reset();

}  // namespace kit::hw
