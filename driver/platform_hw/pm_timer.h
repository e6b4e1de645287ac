// Busy-wait delays on the ACPI power-management timer: a 24-bit up-counter at 3 579 545 Hz,
// read as 32 bits from port 0x1808 (bits 31-24 read as 0). No firmware service is used, so a
// delay works at any TPL and before or after the firmware's timer services exist.
#pragma once

#include "uefi/base.h"

constexpr UINT16 PM_TIMER_PORT = 0x1808;
constexpr UINT32 PM_TIMER_FREQUENCY_HZ = 3579545;
// No chunk of a delay reaches half the counter's range, so the end test below stays exact.
constexpr UINT32 PM_TIMER_CHUNK_TICKS = 0x400000;

// A delay gives up once the timer has read the same value this many times in a row after the
// read its wait started from. A counting timer changes every 279 ns, and one port read (an
// uncached bus transaction, with a PAUSE after it) takes far longer than 279 ns / 4096 =
// 0.07 ns, so a working timer never meets the bound; a timer that is absent (reads all ones)
// or stopped ends each delay after 4097 reads instead of hanging the boot.
constexpr UINT32 PM_TIMER_UNCHANGED_READ_LIMIT = 4096;
// A chunk also gives up after PM_TIMER_UNCHANGED_READ_LIMIT + PM_TIMER_READS_PER_TICK_LIMIT
// reads per tick it waits for. A port read takes far longer than 279 ns / 64 = 4.4 ns, so a
// working timer never meets this bound either; a stopped counter whose low bits still flicker
// (0x123456, 0x123457, ...) is never unchanged and never reaches the target, and without it
// would keep the delay reading for ever.
constexpr UINT32 PM_TIMER_READS_PER_TICK_LIMIT = 64;

// Waits Microseconds × 3 579 545 ÷ 1 000 000 ticks (64-bit product, quotient cut to 32 bits)
// and returns Microseconds. 30 µs are 107 ticks, 100 000 µs are 357 954 ticks.
UINTN PmTimerDelayUs(UINTN Microseconds);

// Waits until the timer has passed Ticks ticks after the first read: first Ticks mod
// 0x400000, then Ticks ÷ 0x400000 chunks of 0x400000, each from a fresh read. A chunk ends
// when bit 23 of (target − timer), a 32-bit difference, is set, i.e. once the timer has
// passed the target in 24-bit wrap-around arithmetic; so even 0 ticks last until the next
// increment. Returns early only when the timer stops changing (PM_TIMER_UNCHANGED_READ_LIMIT)
// or a chunk has taken more reads than a working timer needs (PM_TIMER_READS_PER_TICK_LIMIT).
VOID PmTimerDelayTicks(UINT32 Ticks);
