// The engine hardware model's core: register mappings and access with the
// trace, block control and power, interrupt lines, faults and controls.
#include "platform/hw/model.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/hw/ddk.h"

namespace kit::hw {
namespace detail {

// Built on first use and never destroyed: drivers still power their blocks
// down from exit handlers registered before the model was built.
model_t& model() {
  // The static is a reference to a heap object, so no destructor runs at exit. Initialising a
  // local static is thread-safe, so several threads may make the first call at once.
  static model_t& m = *new model_t;
  return m;
}

// The firmware table lives apart from the model, so that filling it at
// program start does not build the model (about 100 KB of registers and
// memories, all written) in every program that links the engine but never
// uses it.
struct firmware_table_t {
  std::mutex lock;
  std::map<std::string, bsa_mb_count_t> rules;
};

// Built on first use, so a static initialiser in another source file can register a rule whatever
// order the initialisers run in.
firmware_table_t& firmware_table() {
  static firmware_table_t& t = *new firmware_table_t;
  return t;
}

// Copies the rule out under the table's lock, so the caller runs it without that lock. The tag
// becomes a std::string key and must not be null.
bsa_mb_count_t firmware_rule(const char* tag) {
  firmware_table_t& t = firmware_table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.rules.find(tag);
  return it == t.rules.end() ? nullptr : it->second;
}

namespace {

struct block_desc_t {
  block_t block;
  uint32_t phys, bytes;
};
// MmMapIoSpace searches this table, but reset() indexes it by block number, so the rows must stay
// in the order of the block_t values.
constexpr block_desc_t kBlocks[] = {
    {BLOCK_BSA, BSA_PHYS, BSA_BYTES},
    {BLOCK_MPE, MPE_PHYS, MPE_BYTES},
    {BLOCK_ITE, ITE_PHYS, ITE_BYTES},
    {BLOCK_CTRL, CTRL_PHYS, CTRL_BYTES},
};

const char* block_name(block_t b) {
  switch (b) {
    case BLOCK_BSA: return "BSA";
    case BLOCK_MPE: return "MPE";
    case BLOCK_ITE: return "ITE";
    case BLOCK_CTRL: return "CTRL";
    default: return "-";
  }
}

// The block and byte offset of a register address, or BLOCK_NONE.
// Every register access asks this, so the register files are compared
// directly rather than through regs_of.
block_t locate(model_t& m, volatile ULONG* reg, uint32_t* offset) {
  auto p = reinterpret_cast<uintptr_t>(reg);
  const struct {
    const uint32_t* file;
    size_t bytes;
    block_t block;
  } files[] = {{m.bsa, sizeof m.bsa, BLOCK_BSA},
               {m.mpe, sizeof m.mpe, BLOCK_MPE},
               {m.ite, sizeof m.ite, BLOCK_ITE},
               {m.ctrl, sizeof m.ctrl, BLOCK_CTRL}};
  for (const auto& f : files) {
    auto base = reinterpret_cast<uintptr_t>(f.file);
    // The whole 4-byte word must lie inside the file: in one of 0x100 bytes, offset 0xFC is found
    // and 0xFD is not. The offset is written on a match alone.
    if (p >= base && p + 4 <= base + f.bytes) {
      *offset = static_cast<uint32_t>(p - base);
      return f.block;
    }
  }
  return BLOCK_NONE;
}

// Maps a block to its index in model_t::power. For a block without a power switch it returns false
// and leaves *pb unset, so callers must test the result first.
bool power_block_of(block_t b, uint32_t* pb) {
  if (b == BLOCK_BSA) *pb = POWER_BSA;
  else if (b == BLOCK_MPE) *pb = POWER_MPE;
  else return false;
  return true;
}

// Undoes the + 16 that InterruptConnect adds: IRQ_ITE + 17 gives lines[1]. The range test comes
// first because the subtraction is unsigned and would wrap for smaller numbers.
line_t* line_of(model_t& m, DWORD sysIntr) {
  if (sysIntr < IRQ_ITE + 16 || sysIntr > IRQ_BSA + 16) return nullptr;
  return &m.lines[sysIntr - 16 - IRQ_ITE];
}

// Any value but CTRL_RUN in the BSA's control word resets the BSA, even if it was not running. The
// MPE's word is just stored, and running() looks at it when a job is started.
void ctrl_write(model_t& m, uint32_t offset, uint32_t value) {
  m.ctrl[offset / 4] = value;
  if (offset == CTRL_BSA && value != CTRL_RUN) bsa_reset(m);
}

}  // namespace

uint32_t* regs_of(model_t& m, block_t b) {
  switch (b) {
    case BLOCK_BSA: return m.bsa;
    case BLOCK_MPE: return m.mpe;
    case BLOCK_ITE: return m.ite;
    case BLOCK_CTRL: return m.ctrl;
    default: return nullptr;
  }
}

// The BSA and MPE need both their power switch and CTRL_RUN in their control word. The ITE depends
// on neither.
bool running(const model_t& m, block_t b) {
  if (b == BLOCK_ITE) return true;
  if (b == BLOCK_BSA) return m.power[POWER_BSA] && m.ctrl[CTRL_BSA / 4] == CTRL_RUN;
  if (b == BLOCK_MPE) return m.power[POWER_MPE] && m.ctrl[CTRL_MPE / 4] == CTRL_RUN;
  return false;
}

// Folds identical consecutive reads into one entry, so a loop that polls an unchanged register
// 1000 times leaves one entry with repeat 1000. Any other access in between starts a new entry.
// The fold comes before the size limit, so the last entry of a full trace can still count up.
void record(model_t& m, access_kind_t kind, block_t b, uint32_t offset, uint32_t value) {
  if (!m.keepTrace) return;
  if (kind == ACCESS_READ && !m.trace.empty()) {
    access_t& last = m.trace.back();
    if (last.kind == ACCESS_READ && last.block == b && last.offset == offset && last.value == value) {
      last.repeat++;
      return;
    }
  }
  if (m.trace.size() >= MAX_TRACE) return;  // a host that never clears keeps the first accesses
  m.trace.push_back({kind, b, offset, value, 1});
}

// Each block has one fault slot. A count of 2 applies twice and then clears the slot, while a
// negative count is not decremented and stays until replaced or cleared. *value is written only
// when the fault applies.
bool take_fault(model_t& m, block_t b, fault_t f, uint32_t* value) {
  fault_slot_t& s = m.faults[b];
  if (s.fault != f || s.count == 0) return false;
  if (value) *value = s.value;
  if (s.count > 0 && --s.count == 0) s.fault = FAULT_NONE;
  return true;
}

// Counts each refusal but keeps just the latest reason.
void refuse(model_t& m, block_t b, const std::string& why) {
  m.refusals[b]++;
  m.lastRefusal[b] = why;
}

std::string hex(uint32_t v) {
  char s[16];
  snprintf(s, sizeof s, "%08X", v);
  return s;
}

// m_.raised is guarded by the model's lock, so it is set after locking. From here deliver()
// collects events in raised_ instead of setting them.
held_t::held_t(model_t& m) : m_(m) {
  m_.lock.lock();
  m_.raised = &raised_;
}

// The pointer is cleared before the unlock; otherwise the next holder of the lock could queue
// events into this dying object. raised_ belongs to this object alone, so it can be read after the
// release.
held_t::~held_t() {
  m_.raised = nullptr;
  m_.lock.unlock();
  for (int i = 0; i < raised_.count; i++) SetEvent(raised_.events[i]);
}

namespace {

// Sets an interrupt's event, after the lock's release when a held_t holds it.
void deliver(model_t& m, HANDLE event) {
  raised_t* r = m.raised;
  // With no held_t active, or with its event slots full, the event is set at once: an early
  // wake-up costs time, a dropped one would lose the interrupt.
  if (r && r->count < int(sizeof r->events / sizeof *r->events)) r->events[r->count++] = event;
  else SetEvent(event);
}

// A line delivers once and is then masked until InterruptDone. Interrupts raised meanwhile merge
// into one pending flag: of three completions in a row, the first sets the event, the other two
// leave pending set, and InterruptDone delivers one more. completions still counts three.
void raise_irq(model_t& m, block_t b) {
  uint32_t irq = b == BLOCK_BSA ? IRQ_BSA : b == BLOCK_MPE ? IRQ_MPE : IRQ_ITE;
  m.completions[b]++;
  record(m, ACCESS_IRQ, b, 0, irq);
  line_t& l = m.lines[irq - IRQ_ITE];
  if (l.connected && l.enabled && l.event && !l.masked) {
    l.masked = true;
    deliver(m, l.event);
  } else {
    l.pending = true;
  }
}

}  // namespace

void complete(model_t& m, block_t b) {
  // The start word changes before the interrupt is raised, so a woken handler that reads it finds
  // the job finished. This holds for a late interrupt too, where a polling driver sees the end
  // before the event.
  if (b == BLOCK_BSA) m.bsa[bsa::START / 4] &= ~1u;
  if (b == BLOCK_MPE) m.mpe[mpe::START / 4] &= ~1u;
  if (b == BLOCK_ITE) m.ite[ite::CONTROL / 4] = 2;
  uint32_t ms;
  if (!take_fault(m, b, FAULT_LATE_IRQ, &ms)) {
    raise_irq(m, b);
    return;
  }
  // The interrupt reaches the kernel later, as when its thread is starved.
  std::thread([b, ms] {
    // Sleeps without the lock, so register accesses go on during the delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    model_t& mm = model();
    // The caller's lock does not cover this thread, so it takes its own. The model is never
    // destroyed, so the detached thread may outlive its starter.
    held_t g(mm);
    raise_irq(mm, b);
  }).detach();
}

}  // namespace detail

using namespace detail;

// Turning the trace off also drops the entries kept so far.
void trace_keep(bool on) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.keepTrace = on;
  if (!on) m.trace = {};
}

// With the pattern off, jobs that run_job handles still check their addresses and complete, but
// leave the picture memory as it was.
void mpe_pattern(bool on) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.mpePattern = on;
}

// Returns a copy, so the caller can walk it while other threads add entries.
std::vector<access_t> trace() {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return m.trace;
}

void trace_clear() {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.trace.clear();
  m.jpegJobs.clear();
}

// Takes no lock itself: trace() does, and std::mutex must not be locked twice by one thread.
std::vector<access_t> writes(block_t block) {
  std::vector<access_t> out;
  for (const access_t& a : trace())
    if (a.kind == ACCESS_WRITE && a.block == block) out.push_back(a);
  return out;
}

std::string describe(const access_t& a) {
  char s[80];
  // Indexed by access_kind_t, so the order must follow that enum. A BSA write of 1 at offset 0x10
  // prints as "BSA W 0010 00000001", and a read seen three times ends in " x3".
  static const char* kinds[] = {"R", "W", "POWER", "FLUSH", "IRQ"};
  snprintf(s, sizeof s, "%s %s %04X %08X", block_name(a.block), kinds[a.kind], a.offset, a.value);
  std::string out = s;
  if (a.repeat > 1) out += " x" + std::to_string(a.repeat);
  return out;
}

bool powered(block_t block) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  uint32_t pb;
  if (!power_block_of(block, &pb)) return block == BLOCK_ITE;
  return m.power[pb];
}

// Judges by the control word alone, so a block without power can still be reported as out of
// reset.
bool in_reset(block_t block) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (block == BLOCK_BSA) return m.ctrl[CTRL_BSA / 4] != CTRL_RUN;
  if (block == BLOCK_MPE) return m.ctrl[CTRL_MPE / 4] != CTRL_RUN;
  return false;
}

// Reads a register without leaving a trace entry. The byte offset is rounded down to its word, so
// 6 reads word 1; it must lie inside the block's file.
uint32_t peek(block_t block, uint32_t offset) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  uint32_t* r = regs_of(m, block);
  return r ? r[offset / 4] : 0;
}

// Stores the value without a trace entry or any block behaviour: poking a start word starts no
// job, and poking a control word resets nothing.
void poke(block_t block, uint32_t offset, uint32_t v) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (uint32_t* r = regs_of(m, block)) r[offset / 4] = v;
}

// Counted when the interrupt is raised, so a job under FAULT_LATE_IRQ appears here only after its
// delay.
uint32_t completions(block_t block) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return block >= 0 && block < BLOCK_COUNT ? m.completions[block] : 0;
}

uint32_t refusals(block_t block) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return block >= 0 && block < BLOCK_COUNT ? m.refusals[block] : 0;
}

std::string last_refusal(block_t block) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return block >= 0 && block < BLOCK_COUNT ? m.lastRefusal[block] : std::string();
}

// Replaces whatever fault the block still had, used up or not. FAULT_NONE forces the count to 0,
// which empties the slot.
void inject(block_t block, fault_t fault, uint32_t value, int count) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (block < 0 || block >= BLOCK_COUNT) return;
  m.faults[block] = {fault, value, fault == FAULT_NONE ? 0 : count};
}

void clear_faults() {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  for (fault_slot_t& f : m.faults) f = {};
}

// A null count removes the tag's rule. Only the table's lock is taken, so registering does not
// build the model.
void register_firmware(const char* tag, bsa_mb_count_t count) {
  detail::firmware_table_t& t = detail::firmware_table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!tag) return;
  if (count) t.rules[tag] = count;
  else t.rules.erase(tag);
}

// Returns registers, power, faults and counters to their starting state. The settings for keeping
// the trace, keeping JPEG jobs and writing the pattern survive, as do the registered firmware
// rules.
void reset() {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  for (block_t b : {BLOCK_BSA, BLOCK_MPE, BLOCK_ITE, BLOCK_CTRL}) {
    const block_desc_t& d = kBlocks[b];
    // The word count is rounded up as in the array's declaration, so a file of 6 bytes clears 2
    // words.
    std::fill(regs_of(m, b), regs_of(m, b) + (d.bytes + 3) / 4, 0u);
  }
  m.power[0] = m.power[1] = false;
  bsa_reset(m);
  m.trace.clear();
  m.jpegJobs.clear();
  for (int b = 0; b < BLOCK_COUNT; b++) {
    m.faults[b] = {};
    m.completions[b] = m.refusals[b] = 0;
    m.lastRefusal[b].clear();
  }
  // Connections belong to the kernel side and stay; what was raised goes.
  for (line_t& l : m.lines) {
    l.pending = false;
    l.masked = false;
  }
}

}  // namespace kit::hw

using namespace kit::hw;
using namespace kit::hw::detail;

// Hands out a pointer into the register file itself, by which locate() later recognises the
// access. Mappings of the same range therefore share their contents.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, ULONG bytes, BOOL cacheEnable) {
  (void)cacheEnable;
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (physical.QuadPart < 0 || bytes == 0) return nullptr;
  auto pa = static_cast<uint64_t>(physical.QuadPart);
  for (const block_desc_t& d : kBlocks) {
    // The range must fit in one block and start on a word. The sums are 64-bit, so a range near
    // the top of the 32-bit space does not wrap.
    if (pa >= d.phys && pa + bytes <= uint64_t(d.phys) + d.bytes && (pa & 3) == 0)
      return reinterpret_cast<uint8_t*>(regs_of(m, d.block)) + (pa - d.phys);
  }
  return nullptr;
}

void MmUnmapIoSpace(PVOID base, ULONG bytes) {
  (void)base;
  (void)bytes;  // the register files outlive every mapping
}

ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  uint32_t offset;
  block_t b = locate(m, reg, &offset);
  // An address outside the register files is read as ordinary memory and not traced.
  if (b == BLOCK_NONE) return *reg;
  uint32_t v = regs_of(m, b)[offset / 4];
  record(m, ACCESS_READ, b, offset, v);
  return v;
}

void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
  model_t& m = model();
  // The write may complete a job within this call, so held_t puts off the event until the lock is
  // free.
  held_t g(m);
  uint32_t offset;
  block_t b = locate(m, reg, &offset);
  if (b == BLOCK_NONE) {
    *reg = value;
    return;
  }
  // Recorded before the dispatch, so the trace shows a start write ahead of the interrupt it
  // causes.
  record(m, ACCESS_WRITE, b, offset, value);
  switch (b) {
    case BLOCK_BSA: bsa_write(m, offset, value); break;
    case BLOCK_MPE: mpe_write(m, offset, value); break;
    case BLOCK_ITE: ite_write(m, offset, value); break;
    case BLOCK_CTRL: ctrl_write(m, offset, value); break;
    default: break;
  }
}

DWORD InterruptConnect(DWORD interfaceType, DWORD busNumber, DWORD irq, DWORD flags) {
  (void)interfaceType;
  (void)busNumber;
  (void)flags;
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (irq < IRQ_ITE || irq > IRQ_BSA) return SYSINTR_UNDEFINED;
  line_t& l = m.lines[irq - IRQ_ITE];
  if (l.connected) return SYSINTR_UNDEFINED;
  // Forgets an interrupt raised before the connection, so the new owner does not receive a stale
  // one.
  l = {};
  l.connected = true;
  return irq + 16;
}

BOOL InterruptDisconnect(DWORD sysIntr) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  line_t* l = line_of(m, sysIntr);
  if (!l || !l->connected) return FALSE;
  *l = {};
  return TRUE;
}

// Also re-enables a line after InterruptDisable, since that keeps the connection.
BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID data, DWORD size) {
  (void)data;
  (void)size;
  model_t& m = model();
  held_t g(m);
  line_t* l = line_of(m, sysIntr);
  if (!l || !l->connected || !event) return FALSE;
  l->event = event;
  l->enabled = true;
  l->masked = false;
  if (l->pending) {  // raised before the thread listened: deliver it now
    l->pending = false;
    l->masked = true;
    deliver(m, event);
  }
  return TRUE;
}

// Ends the masking begun by the last delivery. Without this call further interrupts stay pending
// and the event is not set again.
void InterruptDone(DWORD sysIntr) {
  model_t& m = model();
  held_t g(m);
  line_t* l = line_of(m, sysIntr);
  if (!l || !l->connected) return;
  l->masked = false;
  if (l->pending && l->enabled && l->event) {
    l->pending = false;
    l->masked = true;
    deliver(m, l->event);
  }
}

void InterruptDisable(DWORD sysIntr) {
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  line_t* l = line_of(m, sysIntr);
  if (!l || !l->connected) return;
  l->enabled = false;
  // Drops the handle, so later interrupts do not touch an event its owner may have closed.
  l->event = nullptr;
  l->pending = false;
  l->masked = false;
}

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
  (void)out;
  (void)outSize;
  if (returned) *returned = 0;
  if (code != IOCTL_HAL_ENGINE_POWER) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!in || inSize < 16) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t w[4];
  // Copied out because the caller's buffer need not be aligned for words.
  memcpy(w, in, sizeof w);
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  block_t b = w[0] == POWER_BSA ? BLOCK_BSA : w[0] == POWER_MPE ? BLOCK_MPE : BLOCK_NONE;
  // Recorded before the block number is checked, so a refused request shows up in the trace too.
  record(m, ACCESS_POWER, b, w[0], w[1]);
  if (b == BLOCK_NONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Any second word other than 1 switches the block off. The check above keeps the index inside
  // the array.
  m.power[w[0]] = w[1] == 1;
  if (b == BLOCK_BSA && !m.power[w[0]]) bsa_reset(m);
  return TRUE;
}

void CacheRangeFlush(LPVOID address, DWORD length, DWORD flags) {
  (void)address;
  model_t& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  // There is no cache to flush; the call just leaves an entry with the length as offset and the
  // flags as value.
  record(m, ACCESS_CACHE_FLUSH, BLOCK_NONE, length, flags);
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
  (void)module;  // no thread notifications are sent here
  return TRUE;
}
