/*
 * Chooses the driver image for the process and sets up each boot that runs it. UseDriverImage
 * loads and checks the image with its link map and keeps both in Files(), where later boots and
 * address lookups find them. An ImageBoot places the image in guest memory, maps it into a
 * CpuEmulator with each section's own rights, and registers itself to name the image's functions.
 * Only one can exist at a time, and its destructor takes the setup down in the reverse order.
 */
#include "sim/emulation/driver_image.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include "host/pe/link_map.h"
#include "host/pe/pe_loader.h"
#include "sim/emulation/call_driver.h"
#include "sim/emulation/guest_memory.h"
#include "sim/trace/symbol_names.h"

namespace sim {
namespace {

using namespace guest;

// The hardware window: the 2 GiB below 4 GiB, where the platform's PCI Express configuration
// window (0xF0000000) and the PCH's private configuration window (0xFD000000) lie. A read or
// write there from the image goes to the bus, as MmioRead32 and MmioWrite32 do in the host
// build.
constexpr uint64_t kHardwareWindowBase = 0x80000000;
constexpr uint64_t kHardwareWindowSize = 0x80000000;
// What the stack holds before the boot; the deepest word that differs marks its deepest use.
constexpr uint64_t kStackFill = 0x4B434154534B4341ULL;

// Stored only once image and map are known to belong together, so lookups can use an offset from
// one in the other.
struct ImageFiles {
  std::string Path;
  std::string MapPath;
  pe::Image Image;
  pe::LinkMap Map;
};

// Null means that the host build's driver is in use.
std::unique_ptr<ImageFiles> &Files() {
  static std::unique_ptr<ImageFiles> F;
  return F;
}

// Does not own the boot: ImageBoot's constructor sets it and its destructor clears it.
ImageBoot *gBoot;

std::string Hex(uint64_t V) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), "0x%llX", static_cast<unsigned long long>(V));
  return Buf;
}

// Works because a page is a power of two: with 4 KiB pages 0x1001 becomes 0x2000, while 0x1000 and
// 0 stay as they are.
uint64_t PageUp(uint64_t V) { return (V + kPage - 1) & ~(kPage - 1); }

}  // namespace

// Files() changes only in the last statement, so a refused image leaves the earlier choice
// standing.
void UseDriverImage(const std::string &Path) {
  pe::Image Image = pe::LoadImageFile(Path);
  auto Fail = [&](const std::string &What) { throw pe::ImageError(Path + ": " + What); };
  if (Image.Subsystem != pe::kSubsystemEfiBootServiceDriver) {
    Fail("subsystem " + std::to_string(Image.Subsystem) + ", not an EFI boot-service driver (11)");
  }
  // Access rights are given by the page, so two sections sharing one could not have different
  // rights.
  if (Image.SectionAlignment < kPage) Fail("sections aligned to less than a page cannot be mapped apart");
  if (Image.SizeOfImage > kImageAreaSize) Fail("the image is larger than the 16 MiB this runner places");
  // Placed once here, so that an image that cannot move to where each boot puts it is refused
  // now, as bad input, rather than in every boot's process.
  std::vector<uint8_t> Trial(Image.SizeOfImage);
  try {
    pe::PlaceImage(Image, kImageBase, Trial);
  } catch (const pe::ImageError &E) {
    Fail(E.what());
  }
  // The suffix is replaced, others are kept: a/Drv.efi looks for a/Drv.map, a/Drv.bin for
  // a/Drv.bin.map. The comparison is case-sensitive.
  const bool Efi = Path.size() > 4 && Path.compare(Path.size() - 4, 4, ".efi") == 0;
  const std::string MapPath = (Efi ? Path.substr(0, Path.size() - 4) : Path) + ".map";
  // With an error code passed, a path that cannot be examined counts as missing instead of
  // throwing a filesystem error without the hint below.
  std::error_code Missing;
  if (!std::filesystem::exists(MapPath, Missing)) {
    throw std::runtime_error(Path + ": no link map beside the image, expected " + MapPath +
                             " (lld-link writes it with the image: make efi builds both into build/efi)");
  }
  pe::LinkMap Map = pe::LinkMap::Load(MapPath);
  // A map from another link would give wrong names and probe addresses without any other sign.
  if (Map.TimeDateStamp() != Image.TimeDateStamp || Map.PreferredBase() != Image.PreferredBase) {
    throw std::runtime_error(MapPath + ": not the map of " + Path + " (its time stamp or base differs: rebuild both)");
  }
  for (const pe::MapSymbol &S : Map.Symbols()) {
    if (S.Rva >= Image.SizeOfImage) throw std::runtime_error(MapPath + ": symbol " + S.Name + " lies outside the image");
  }
  Files() = std::make_unique<ImageFiles>(ImageFiles{Path, MapPath, std::move(Image), std::move(Map)});
}

bool UsingDriverImage() { return Files() != nullptr; }

void UseHostDriver() { Files().reset(); }

// The order matters: guest memory must exist before the image is placed, and the image's bytes
// must be there before CatchInstructionsIn scans them. The return watches come last, as they need
// the finished processor.
ImageBoot::ImageBoot() {
  if (!UsingDriverImage()) throw std::logic_error("no driver image chosen");
  if (gBoot != nullptr) throw std::logic_error("one image boot at a time");
  const pe::Image &I = Files()->Image;
  EnterGuestMemory();
  pe::PlaceImage(I, kImageBase, std::span<uint8_t>(GuestBytes(kImageBase, I.SizeOfImage), I.SizeOfImage));

  Cpu_ = std::make_unique<CpuEmulator>();
  // The headers are mapped for reading only; a write or jump there is a fault.
  Cpu_->Map(kImageBase, PageUp(I.SizeOfHeaders), false, false);
  for (const pe::Section &S : I.Sections) {
    // A section that gives no virtual size is mapped by its raw size.
    const uint64_t Size = PageUp(S.VirtualSize != 0 ? S.VirtualSize : S.RawSize);
    Cpu_->Map(kImageBase + S.VirtualAddress, Size, S.Writable, S.Executable);
    if (S.Executable) Cpu_->CatchInstructionsIn(kImageBase + S.VirtualAddress, Size);
  }
  Cpu_->Map(kStackBottom, kStackSize, true, false);
  for (uint64_t At = kStackBottom; At < kStackTop; At += 8) std::memcpy(GuestBytes(At, 8), &kStackFill, 8);
  Cpu_->Map(kHeapBase, kHeapSize, true, false);
  Cpu_->MapHardwareWindow(kHardwareWindowBase, kHardwareWindowSize);
  Cpu_->IsHostFunction = [](uint64_t Address) { return IsFunctionEntry(reinterpret_cast<const void *>(Address)); };
  Cpu_->Describe = [this](uint64_t Address) {
    const std::string Name = FunctionAt(Address);
    return Name.empty() ? Hex(Address) : Name + " (" + Hex(Address) + ")";
  };
  gBoot = this;
  SetForeignCode(this);
  InstallImageReturnWatches(*this);
}

// The processor is reset by hand because members are destroyed only after this body, and the
// engine still maps the memory that LeaveGuestMemory gives up.
ImageBoot::~ImageBoot() {
  SetForeignCode(nullptr);
  gBoot = nullptr;
  Cpu_.reset();
  LeaveGuestMemory();
}

ImageBoot *ImageBoot::Current() { return gBoot; }

ImageFacts ImageBoot::Facts() const {
  const ImageFiles &F = *Files();
  return ImageFacts{F.Path, F.MapPath, F.Image.File.size(), kImageBase, kImageBase + F.Image.EntryPoint};
}

ImageStackUse ImageBoot::StackUse() const {
  return ImageStackUse{DeepestStackUse(), kStackSize, Cpu_->CallsIn(), Cpu_->CallsOut()};
}

uint64_t ImageBoot::EntryPoint() const { return kImageBase + Files()->Image.EntryPoint; }

bool ImageBoot::IsCode(uint64_t Address) const {
  // The first test keeps the subtraction from wrapping; the second then compares an offset, not an
  // address.
  if (Address < kImageBase || Address - kImageBase >= Files()->Image.SizeOfImage) return false;
  const pe::Section *S = Files()->Image.SectionAt(Address - kImageBase);
  return S != nullptr && S->Executable;
}

std::string ImageBoot::FunctionAt(uint64_t Address) const {
  if (!IsCode(Address)) return "";
  const auto Rva = static_cast<uint32_t>(Address - kImageBase);
  const pe::MapSymbol *S = Files()->Map.At(Rva);
  // A symbol from a different section than the address does not name it, so the result is empty.
  if (S == nullptr || Files()->Image.SectionAt(S->Rva) != Files()->Image.SectionAt(Rva)) return "";
  return S->Name;
}

std::optional<uint64_t> ImageBoot::Symbol(const std::string &Name) const {
  const auto Rva = Files()->Map.Find(Name);
  if (!Rva) return std::nullopt;
  return kImageBase + *Rva;
}

// Searches upwards from the lowest word for the first one that no longer holds the fill. If that
// is at kStackTop - 0x200, the use is 512 bytes; an untouched stack gives 0. Space reserved but
// not written below that word is not counted.
uint64_t ImageBoot::DeepestStackUse() const {
  for (uint64_t At = kStackBottom; At < kStackTop; At += 8) {
    uint64_t Word;
    std::memcpy(&Word, GuestBytes(At, 8), 8);
    if (Word != kStackFill) return kStackTop - At;
  }
  return 0;
}

}  // namespace sim
