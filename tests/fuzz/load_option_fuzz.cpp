// libFuzzer target for Driver#### validation and the records built from it: arbitrary bytes,
// in a heap block of exactly their size so that AddressSanitizer sees any read past it,
// through IsValidLoadOption and ParseDriverOption. A record must hold exact copies of the
// parts the layout gives, and the pool must balance once it is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver_options/driver_option.h"
#include "lib/firmware_helpers.h"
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

bool Same(const VOID *Copy, const uint8_t *Original, size_t Size) { return std::memcmp(Copy, Original, Size) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Platform &Platform = FuzzPlatform();
  Platform.Log().Clear();
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size != 0) std::memcpy(Block.get(), Data, Size);

  const BOOLEAN Valid = IsValidLoadOption(Block.get(), Size);
  PLATFORM_DRIVER_OPTION *Option = nullptr;
  const EFI_STATUS Status = ParseDriverOption(Size, Block.get(), 0x1234, &Option);
  Check((Status == EFI_SUCCESS) == (Valid != FALSE && Size != 0));
  if (Status != EFI_SUCCESS) {
    Check(Option == nullptr && Platform.Pool().Outstanding() == 0);
    return 0;
  }
  const size_t D = Option->DescriptionSize;
  const size_t PathAt = 6 + D;
  Check(PathAt + Option->FilePathListLength <= Size);
  Check(Option->OptionNumber == 0x1234 && Option->Kind == 2 && Option->Next == nullptr);
  Check(ReadUnaligned32(Block.get()) == Option->Attributes && ReadUnaligned16(Block.get() + 4) == Option->FilePathListLength);
  Check(Option->Description[D / 2 - 1] == 0 && Same(Option->Description, Block.get() + 6, D));
  Check(Same(Option->FilePathList, Block.get() + PathAt, Option->FilePathListLength));
  Check(Option->OptionalDataSize == Size - PathAt - Option->FilePathListLength);
  Check((Option->OptionalData == nullptr) == (Option->OptionalDataSize == 0));
  if (Option->OptionalData != nullptr) {
    Check(Same(Option->OptionalData, Block.get() + PathAt + Option->FilePathListLength, Option->OptionalDataSize));
  }
  Check(Option->VariableSize == Size && Same(Option->Variable, Block.get(), Size));
  Check(Option->DevicePathCount <= Option->FilePathListLength / 4u);
  FreeDriverOption(Option);
  Check(Platform.Pool().Outstanding() == 0);
  Check(Platform.Log().Events().empty());  // no misuse
  return 0;
}
