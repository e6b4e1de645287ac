#include "platform_hw/pm_timer.h"
#include "keep_symbol.h"

#include "hw_access.h"

namespace {

constexpr UINT32 kCounterMask = 0xFFFFFF;
constexpr UINT32 kPassedBit = 0x800000;
static_assert(PM_TIMER_CHUNK_TICKS < kPassedBit, "a chunk must stay below half the counter's range");

// One chunk of a delay, from a fresh timer read. FALSE when the timer stopped changing or the
// chunk took more reads than a counting timer would.
BOOLEAN WaitChunk(UINT32 Chunk) {
  UINT32 Previous = IoRead32(PM_TIMER_PORT);
  const UINT32 Target = (Previous & kCounterMask) + Chunk;
  const UINT64 ReadLimit = PM_TIMER_UNCHANGED_READ_LIMIT + static_cast<UINT64>(Chunk) * PM_TIMER_READS_PER_TICK_LIMIT;
  UINT32 Unchanged = 0;
  for (UINT64 Reads = 1;; ++Reads) {
    if (Reads > ReadLimit) return FALSE;
    CpuPause();
    const UINT32 Now = IoRead32(PM_TIMER_PORT);
    if (((Target - Now) & kPassedBit) != 0) return TRUE;
    if (Now != Previous) {
      Previous = Now;
      Unchanged = 0;
    } else if (++Unchanged >= PM_TIMER_UNCHANGED_READ_LIMIT) {
      return FALSE;
    }
  }
}

}  // namespace

KEEP_SYMBOL VOID PmTimerDelayTicks(UINT32 Ticks) {
  const UINT32 Rounds = Ticks / PM_TIMER_CHUNK_TICKS;
  if (!WaitChunk(Ticks % PM_TIMER_CHUNK_TICKS)) return;
  for (UINT32 Round = 0; Round < Rounds; ++Round) {
    if (!WaitChunk(PM_TIMER_CHUNK_TICKS)) return;
  }
}

KEEP_SYMBOL UINTN PmTimerDelayUs(UINTN Microseconds) {
  const UINT64 Product = static_cast<UINT64>(Microseconds) * PM_TIMER_FREQUENCY_HZ;
  PmTimerDelayTicks(static_cast<UINT32>(Product / 1000000));
  return Microseconds;
}
