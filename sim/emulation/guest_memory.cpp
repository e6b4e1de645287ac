/*
 * Replaces the program's operator new and delete with a switchable allocator, and hands out
 * guarded buffers from the same reserved address range. EnterGuestMemory maps the range once and
 * turns gActive on; from then on operator new cuts headed blocks from the heap area, while pool
 * and object buffers come from two areas that only move forward. gActive decides where new memory
 * comes from, but the address alone decides where it is returned, so objects may outlive a switch
 * in either direction. The free lists live inside the freed blocks, which keeps the allocator from
 * calling itself.
 */
#include "sim/emulation/guest_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

using namespace guest;

// Nothing here may allocate with operator new: it is operator new.
constexpr uint32_t kMagic = 0x47484550;  // "GHEP"
constexpr unsigned kSmallClasses = 16;   // blocks of 32 bytes to 1 MiB
constexpr uint64_t kLargestSmall = 32ULL << (kSmallClasses - 1);

// The free path has only a pointer, so the block's size and start must be found from here. Offset
// is 16 unless a larger alignment pushed the pointer further into the block.
struct Header {  // the 16 bytes before every heap pointer
  uint64_t BlockSize;
  uint32_t Offset;  // from the block's start to the pointer
  uint32_t Magic;
};
static_assert(sizeof(Header) == 16);

// Written over the first 16 bytes of a free block, so the lists need no memory of their own; the
// smallest block, 32 bytes, has room for it.
struct FreeBlock {
  FreeBlock *Next;
  uint64_t Size;
};

struct PoolHeader {  // in the guard page before a pool buffer, which the driver cannot reach
  uint64_t Size;
  uint64_t Magic;
};

bool gReserved = false;
bool gActive = false;
uint64_t gHeapNext = kHeapBase;
uint64_t gHeapInUse = 0;
FreeBlock *gSmallFree[kSmallClasses] = {};
FreeBlock *gLargeFree = nullptr;
uint64_t gPoolNext = kPoolBase;
uint64_t gObjectNext = kObjectBase;
GuestPageListener *gListener = nullptr;

uint64_t AlignUp(uint64_t V, uint64_t A) { return (V + A - 1) & ~(A - 1); }

// Smallest class whose block holds Need bytes: 116 gives 2 (128 bytes), and an exact 128 gives 2
// as well, which lets HeapFree find the list from the block size.
unsigned ClassOf(uint64_t Need) {
  unsigned C = 0;
  while ((32ULL << C) < Need) ++C;
  return C;
}

void *HeapAllocate(size_t Size, size_t Align) {
  if (Align < 16) Align = 16;
  // Checked before the sum below, which a huge Size would otherwise wrap to a small number.
  if (Size > kHeapSize) return nullptr;
  // Blocks start on a multiple of 16, so Align - 16 bytes cover the worst padding. For Size 100
  // and Align 64 this is 100 + 16 + 48 = 164, served by a 256-byte block.
  const uint64_t Need = Size + sizeof(Header) + (Align > 16 ? Align - 16 : 0);
  uint64_t Block = 0, BlockSize = 0;
  if (Need <= kLargestSmall) {
    const unsigned C = ClassOf(Need);
    BlockSize = 32ULL << C;
    if (FreeBlock *F = gSmallFree[C]) {
      gSmallFree[C] = F->Next;
      Block = reinterpret_cast<uint64_t>(F);
    } else {
      if (gHeapNext + BlockSize > kHeapBase + kHeapSize) return nullptr;
      Block = gHeapNext;
      gHeapNext += BlockSize;
    }
  } else {
    BlockSize = AlignUp(Need, kPage);
    // First fit, and the block is taken whole: BlockSize becomes its full size, so the header
    // returns all of it to the list later.
    for (FreeBlock **F = &gLargeFree; *F != nullptr; F = &(*F)->Next) {
      if ((*F)->Size >= BlockSize) {
        Block = reinterpret_cast<uint64_t>(*F);
        BlockSize = (*F)->Size;
        *F = (*F)->Next;
        break;
      }
    }
    if (Block == 0) {
      gHeapNext = AlignUp(gHeapNext, kPage);
      if (gHeapNext + BlockSize > kHeapBase + kHeapSize) return nullptr;
      Block = gHeapNext;
      gHeapNext += BlockSize;
    }
  }
  const uint64_t User = AlignUp(Block + sizeof(Header), Align);
  Header H{BlockSize, static_cast<uint32_t>(User - Block), kMagic};
  std::memcpy(reinterpret_cast<void *>(User - sizeof(Header)), &H, sizeof(H));
  gHeapInUse += BlockSize;
  return reinterpret_cast<void *>(User);
}

void HeapFree(void *Pointer) {
  Header H;
  std::memcpy(&H, static_cast<uint8_t *>(Pointer) - sizeof(Header), sizeof(H));
  if (H.Magic != kMagic) std::abort();  // not a block of this heap: a double or a wild delete
  // Clears the magic so that a second delete of the free block aborts. This must come before F is
  // filled in: with Offset 16 the header and the FreeBlock are the same bytes.
  std::memset(static_cast<uint8_t *>(Pointer) - sizeof(Header), 0, sizeof(Header));
  auto *F = reinterpret_cast<FreeBlock *>(reinterpret_cast<uint8_t *>(Pointer) - H.Offset);
  F->Size = H.BlockSize;
  gHeapInUse -= H.BlockSize;
  if (H.BlockSize <= kLargestSmall) {
    const unsigned C = ClassOf(H.BlockSize);
    F->Next = gSmallFree[C];
    gSmallFree[C] = F;
  } else {
    F->Next = gLargeFree;
    gLargeFree = F;
  }
}

bool InHeap(const void *P) {
  const auto A = reinterpret_cast<uint64_t>(P);
  return gReserved && A >= kHeapBase && A < kHeapBase + kHeapSize;
}

void *Allocate(size_t Size, size_t Align) {
  if (gActive) return HeapAllocate(Size, Align);
  // Zero bytes are asked for as one, since malloc(0) may return null, which AllocateOrThrow would
  // take for exhaustion.
  if (Align <= 16) return std::malloc(Size == 0 ? 1 : Size);
  void *P = nullptr;
  return posix_memalign(&P, Align, Size == 0 ? 1 : Size) == 0 ? P : nullptr;
}

void Release(void *P) {
  if (P == nullptr) return;
  // Goes by address, not by gActive: a string made before EnterGuestMemory may die during the
  // boot, and a heap object after it.
  if (InHeap(P)) {
    HeapFree(P);
  } else {
    std::free(P);
  }
}

void *AllocateOrThrow(size_t Size, size_t Align) {
  void *P = Allocate(Size, Align);
  if (P == nullptr) throw std::bad_alloc();
  return P;
}

}  // namespace

void EnterGuestMemory() {
  if (!gReserved) {
    void *At = mmap(reinterpret_cast<void *>(kBase), kEnd - kBase, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (At != reinterpret_cast<void *>(kBase)) {
      if (At != MAP_FAILED) munmap(At, kEnd - kBase);
      throw std::runtime_error("cannot reserve the guest memory at 0x200000000000: " + std::string(std::strerror(errno)));
    }
    gReserved = true;
  }
  gActive = true;
}

bool InGuestMemory() { return gActive; }
void LeaveGuestMemory() { gActive = false; }
void SetGuestPageListener(GuestPageListener *Listener) { gListener = Listener; }

uint8_t *GuestBytes(uint64_t Address, uint64_t Size) {
  // Comparing Size with the room left avoids computing Address + Size, which could wrap past the
  // check.
  if (!gReserved || Address < kBase || Address >= kEnd || Size > kEnd - Address) return nullptr;
  return reinterpret_cast<uint8_t *>(Address);
}

bool IsGuestAddress(const void *Address) { return GuestBytes(reinterpret_cast<uint64_t>(Address), 1) != nullptr; }

uint64_t GuestHeapInUse() { return gHeapInUse; }

namespace {

// A buffer on pages of its own in the area [AreaBase, AreaBase + AreaSize), ending where the
// pages end, with an unmapped page before the next one.
void *GuardedAllocate(size_t Size, uint64_t &Next, uint64_t AreaBase, uint64_t AreaSize) {
  // For Size 100, Rounded is 104 and Pages 4096, so the buffer starts 3992 bytes into its page and
  // its last 4 bytes are slack before the guard page.
  const uint64_t Rounded = AlignUp(Size == 0 ? 1 : Size, 8);
  const uint64_t Pages = AlignUp(Rounded, kPage);
  if (Next + kPage + Pages > AreaBase + AreaSize) return nullptr;
  const uint64_t Data = Next + kPage;  // the page before stays unmapped for the driver
  // Next never goes back, so even a 1-byte buffer uses up two pages of the area for the life of
  // the process.
  Next = Data + Pages;
  const uint64_t Buffer = Data + Pages - Rounded;
  const PoolHeader H{Size, kMagic};
  std::memcpy(reinterpret_cast<void *>(Data - sizeof(H)), &H, sizeof(H));
  if (gListener != nullptr) gListener->PoolPagesMapped(Data, Pages);
  return reinterpret_cast<void *>(Buffer);
}

// Frees what GuardedAllocate gave in that area; false for memory outside it.
bool GuardedFree(void *Buffer, uint64_t AreaBase, uint64_t AreaSize) {
  const auto A = reinterpret_cast<uint64_t>(Buffer);
  if (!(gReserved && A >= AreaBase && A < AreaBase + AreaSize)) return false;
  // The padding in front of a buffer is less than a page, so rounding down finds the first data
  // page, with the header just before it.
  const uint64_t Data = A & ~(kPage - 1);
  PoolHeader H;
  std::memcpy(&H, reinterpret_cast<void *>(Data - sizeof(H)), sizeof(H));
  if (H.Magic != kMagic) std::abort();
  const uint64_t Pages = AlignUp(AlignUp(H.Size == 0 ? 1 : H.Size, 8), kPage);
  // The header sits in the guard page, outside the range dropped below, so it has to be cleared by
  // hand for a second free to abort.
  std::memset(reinterpret_cast<void *>(Data - sizeof(H)), 0, sizeof(H));
  if (gListener != nullptr) gListener->PoolPagesUnmapped(Data, Pages);
  // The pages are never handed out again: a later use of the buffer keeps faulting.
  madvise(reinterpret_cast<void *>(Data), Pages, MADV_DONTNEED);
  return true;
}

}  // namespace

void *DriverPoolAllocate(size_t Size) {
  if (!gActive) return std::malloc(Size == 0 ? 1 : Size);
  return GuardedAllocate(Size, gPoolNext, kPoolBase, kPoolSize);
}

void DriverPoolFree(void *Buffer) {
  if (!GuardedFree(Buffer, kPoolBase, kPoolSize)) std::free(Buffer);
}

void *SimulatorObjectAllocate(size_t Size) {
  if (!gActive) return std::malloc(Size == 0 ? 1 : Size);
  return GuardedAllocate(Size, gObjectNext, kObjectBase, kObjectSize);
}

void SimulatorObjectFree(void *Object) {
  if (!GuardedFree(Object, kObjectBase, kObjectSize)) std::free(Object);
}

}  // namespace sim

// ---- The program's operator new and delete -----------------------------------------------
// The C library's allocator, or the guest heap while an image boot runs; a pointer goes back
// to whichever gave it.
void *operator new(std::size_t Size) { return sim::AllocateOrThrow(Size, 16); }
void *operator new[](std::size_t Size) { return sim::AllocateOrThrow(Size, 16); }
void *operator new(std::size_t Size, const std::nothrow_t &) noexcept { return sim::Allocate(Size, 16); }
void *operator new[](std::size_t Size, const std::nothrow_t &) noexcept { return sim::Allocate(Size, 16); }
void *operator new(std::size_t Size, std::align_val_t A) { return sim::AllocateOrThrow(Size, static_cast<size_t>(A)); }
void *operator new[](std::size_t Size, std::align_val_t A) { return sim::AllocateOrThrow(Size, static_cast<size_t>(A)); }
void *operator new(std::size_t Size, std::align_val_t A, const std::nothrow_t &) noexcept {
  return sim::Allocate(Size, static_cast<size_t>(A));
}
void *operator new[](std::size_t Size, std::align_val_t A, const std::nothrow_t &) noexcept {
  return sim::Allocate(Size, static_cast<size_t>(A));
}
void operator delete(void *P) noexcept { sim::Release(P); }
void operator delete[](void *P) noexcept { sim::Release(P); }
// Size and alignment are not needed: a heap block's header leads to its start, and free accepts
// posix_memalign memory.
void operator delete(void *P, std::size_t) noexcept { sim::Release(P); }
void operator delete[](void *P, std::size_t) noexcept { sim::Release(P); }
void operator delete(void *P, const std::nothrow_t &) noexcept { sim::Release(P); }
void operator delete[](void *P, const std::nothrow_t &) noexcept { sim::Release(P); }
void operator delete(void *P, std::align_val_t) noexcept { sim::Release(P); }
void operator delete[](void *P, std::align_val_t) noexcept { sim::Release(P); }
void operator delete(void *P, std::size_t, std::align_val_t) noexcept { sim::Release(P); }
void operator delete[](void *P, std::size_t, std::align_val_t) noexcept { sim::Release(P); }
void operator delete(void *P, std::align_val_t, const std::nothrow_t &) noexcept { sim::Release(P); }
void operator delete[](void *P, std::align_val_t, const std::nothrow_t &) noexcept { sim::Release(P); }
