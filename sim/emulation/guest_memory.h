// The memory a driver image running under emulation can reach, at the same addresses for the
// simulator and for the emulated processor. One reservation of address space holds:
//   - the image, placed by the loader;
//   - the driver's stack, with unmapped guard pages around it;
//   - the boot-services pool: every buffer on pages of its own, ending at the end of its last
//     page, with an unmapped page before the next one, and unmapped again when freed, so that
//     an overrun or a use after free faults;
//   - simulator-made objects the driver reads by lengths it must not trust (the HOB list, a
//     capsule, a table without a length of its own), placed as pool buffers are, in an area of
//     their own, so that a read past one's end faults too;
//   - the guest heap: while an image boot runs, every C++ object the simulator allocates comes
//     from here (the program's operator new), so that each table, protocol interface, device
//     path, HOB list and capsule the simulator hands over is memory the emulator maps.
// Outside an image boot nothing is reserved and operator new is the C library's allocator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

namespace guest {
inline constexpr uint64_t kBase = 0x200000000000;  // above the sanitizer's shadow memory
inline constexpr uint64_t kPage = 0x1000;
inline constexpr uint64_t kImageBase = kBase;  // up to 16 MiB
inline constexpr uint64_t kImageAreaSize = 16ULL << 20;
inline constexpr uint64_t kExitPage = kBase + (16ULL << 20);     // where called driver code returns to
inline constexpr uint64_t kProbePage = kExitPage + 2 * kPage;    // return probes (never mapped)
inline constexpr uint64_t kStackBottom = kBase + (32ULL << 20);  // lowest stack byte; a guard page below
inline constexpr uint64_t kStackSize = 128ULL << 10;
inline constexpr uint64_t kStackTop = kStackBottom + kStackSize;  // a guard page above
inline constexpr uint64_t kPoolBase = kBase + (256ULL << 20);
inline constexpr uint64_t kPoolSize = 256ULL << 20;
inline constexpr uint64_t kObjectBase = kBase + (512ULL << 20);
inline constexpr uint64_t kObjectSize = 512ULL << 20;
inline constexpr uint64_t kHeapBase = kBase + (1ULL << 30);
inline constexpr uint64_t kHeapSize = 2ULL << 30;
inline constexpr uint64_t kEnd = kHeapBase + kHeapSize;
}  // namespace guest

// Told when pool pages become reachable for the driver and when they stop being so.
class GuestPageListener {
 public:
  virtual void PoolPagesMapped(uint64_t Address, uint64_t Size) = 0;
  virtual void PoolPagesUnmapped(uint64_t Address, uint64_t Size) = 0;

 protected:
  ~GuestPageListener() = default;
};

// Reserves the guest address space (once per process; never given back) and sends operator
// new there from now on. Throws std::runtime_error when the address space is taken.
void EnterGuestMemory();
bool InGuestMemory();
// Sends operator new back to the C library (objects already in guest memory stay valid).
void LeaveGuestMemory();
void SetGuestPageListener(GuestPageListener *Listener);
// Host pointer to the guest byte at Address (the identity, after a range check); nullptr
// outside the reservation or before it exists.
uint8_t *GuestBytes(uint64_t Address, uint64_t Size);
bool IsGuestAddress(const void *Address);
// Bytes of the guest heap in use (for the figures of a boot).
uint64_t GuestHeapInUse();

// The boot-services pool's memory: the C library's outside an image boot, guarded guest pages
// inside one. Buffers are 8-byte aligned.
void *DriverPoolAllocate(size_t Size);
void DriverPoolFree(void *Buffer);
// The memory of a simulator-made object the driver reads (sim/emulation/guarded_bytes.h): the
// C library's outside an image boot, guarded guest pages in the object area inside one, 8-byte
// aligned and ending at most 7 bytes before the unmapped page. nullptr when the area is full.
void *SimulatorObjectAllocate(size_t Size);
void SimulatorObjectFree(void *Object);

}  // namespace sim
