// libFuzzer target for the parsers of device path bytes and text: arbitrary text (as 8-bit
// characters or as UCS-2) through TextToDevicePath and TextToDeviceNode, arbitrary bytes
// through the four device path checks, the path builders and the host printer. Every input
// is copied into a heap block of exactly its size so that AddressSanitizer sees any read
// past it; every result must be a well-formed, exactly sized path, and the pool must balance.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "lib/device_path_checks.h"
#include "lib/device_path_text.h"
#include "lib/firmware_helpers.h"
#include "sim/trace/device_path_printer.h"
#include "sim/firmware/platform.h"

namespace {

sim::Platform &FuzzPlatform() {
  static sim::Platform *Platform = [] {
    auto *P = new sim::Platform();
    P->AttachDriverGlobals();
    P->Pool().RecordCallers = false;
    P->Log().Recording = false;  // misuse events only
    return P;
  }();
  return *Platform;
}

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// A converted path must be well formed and fill its pool buffer exactly.
void CheckResultAndFree(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return;
  const UINTN Size = DevicePathTotalSize(Path);
  Check(Size != 0);
  Check(FuzzPlatform().Pool().SizeOf(Path) == Size);
  (void)sim::DevicePathToText(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Path), Size));
  FreePool(Path);
}

void FuzzText(std::u16string Text) {
  // The text lives in an exact block with its NUL as the last character.
  std::unique_ptr<char16_t[]> Block(new char16_t[Text.size() + 1]);
  std::memcpy(Block.get(), Text.c_str(), (Text.size() + 1) * sizeof(char16_t));
  CheckResultAndFree(TextToDevicePath(Block.get()));
  EFI_DEVICE_PATH_PROTOCOL *Node = TextToDeviceNode(Block.get());
  if (Node != nullptr) {
    Check(FuzzPlatform().Pool().SizeOf(Node) == DevicePathNodeLength(Node));
    FreePool(Node);
  }
  Check(std::memcmp(Block.get(), Text.c_str(), (Text.size() + 1) * sizeof(char16_t)) == 0);
}

// Whether every node header up to an END_ENTIRE_DEVICE_PATH node lies inside Size bytes:
// the precondition of the unbounded checks.
bool EndsInside(const uint8_t *Bytes, size_t Size) {
  size_t Offset = 0;
  for (;;) {
    if (Size - Offset < 4) return false;
    if (Bytes[Offset] == 0x7F && Bytes[Offset + 1] == 0xFF) return true;
    const size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Length < 4 || Length > Size - Offset) return false;
    Offset += Length;
  }
}

void FuzzBytes(const uint8_t *Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size != 0) std::memcpy(Block.get(), Data, Size);
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Block.get());

  const EFI_STATUS Status = LoadOptionBoundsCheck(Block.get(), Size);
  Check(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER);
  (void)sim::DevicePathToText(std::span<const uint8_t>(Block.get(), Size));

  if (!EndsInside(Block.get(), Size)) return;
  const UINTN Total = DevicePathTotalSize(Path);
  Check((Total != 0) == (DevicePathIsWellFormed(Path) != FALSE));
  Check(Total <= Size);
  const UINTN Within = DevicePathSizeWithinBound(Path, Size);
  Check(Within == 0 || Within <= Size);
  if (Total != 0) Check(Within == Total);
  CheckResultAndFree(JoinDevicePaths(Path, Path));
  // The node handed to AppendNodeToPath is the caller's own, whole: only when it fits.
  if (static_cast<size_t>(Block[2] | (Block[3] << 8)) <= Size) CheckResultAndFree(AppendNodeToPath(Path, Path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  sim::Platform &Platform = FuzzPlatform();
  Platform.Log().Clear();  // one input's trace at a time
  const uint8_t Mode = Data[0] % 3;
  ++Data;
  --Size;
  if (Mode == 0) {
    // 8-bit characters: the fuzzer finds node names quickly.
    std::u16string Text;
    for (size_t I = 0; I < Size; ++I) Text += Data[I] == 0 ? u'?' : static_cast<char16_t>(Data[I]);
    FuzzText(Text);
  } else if (Mode == 1) {
    std::u16string Text;
    for (size_t I = 0; I + 1 < Size; I += 2) {
      const char16_t C = static_cast<char16_t>(Data[I] | (Data[I + 1] << 8));
      Text += C == 0 ? u'?' : C;
    }
    FuzzText(Text);
  } else {
    FuzzBytes(Data, Size);
  }
  Check(Platform.Pool().Outstanding() == 0);
  Check(Platform.Log().Events().empty());  // no misuse
  return 0;
}
