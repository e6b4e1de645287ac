// Driver#### options in real firmware: an option on the harness's own disk naming
// TestOptionDriver.efi, launched by the Id 5 callback with its optional data as the image's
// LoadOptions, DriverOrder pruned of an entry without an option; and, in a boot of its own,
// an option whose driver adds to BootOrder, which must restart the machine warm.
#include "boot_manager_callback.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "core/platform_variables.h"
#include "driver_loader.h"
#include "fake_registry.h"
#include "harness.h"
#include "tests/qemu/option_driver/option_driver_record.h"

namespace hook_harness {
namespace {
using namespace option_driver;

constexpr const CHAR16 *kWhere = u"driver options";
constexpr const CHAR16 *kDriverFile = u"\\TestOptionDriver.efi";
constexpr const CHAR16 kDescription[] = u"Test option driver";
constexpr UINT8 kOptionalData[] = {'O', 'P', 'T', 'S', '-', '1', '2', '3'};
// No case here writes Driver0BEE, so this DriverOrder entry is the one to be pruned.
constexpr UINT16 kMissingOption = 0x0BEE;
constexpr UINTN kMaxOption = 512;

constinit UINT8 mOption[kMaxOption] = {};

// Driver<Number> naming \TestOptionDriver.efi on the harness's disk, active, with Optional.
EFI_STATUS PutDriverOption(const CHAR16 *Name, const UINT8 *Optional, UINTN OptionalSize) {
  // The option is laid out in mOption as attributes (4 bytes), path length (2), description, path
  // and optional data. The description is 18 characters and a terminator, 38 bytes, so the path
  // starts at offset 44.
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_STATUS Status = OwnDeviceFilePath(kDriverFile, &Path);
  if (EFI_ERROR(Status)) return Status;
  UINTN PathSize = 0;
  // The end node is added before the loop breaks, so PathSize covers it, as the option's path
  // length field must.
  for (const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);; Node += DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node))) {
    PathSize += DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node));
    if (IsDevicePathEndEntire(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node))) break;
  }
  const UINTN Size = 6 + sizeof(kDescription) + PathSize + OptionalSize;
  // Checked before the first write, since mOption is a fixed buffer of 512 bytes.
  if (Size > kMaxOption) {
    gBS->FreePool(Path);
    return EFI_BUFFER_TOO_SMALL;
  }
  WriteUnaligned32(mOption, 1);  // LOAD_OPTION_ACTIVE
  WriteUnaligned16(mOption + 4, static_cast<UINT16>(PathSize));
  for (UINTN I = 0; I < sizeof(kDescription) / sizeof(CHAR16); ++I) WriteUnaligned16(mOption + 6 + 2 * I, kDescription[I]);
  gBS->CopyMem(mOption + 6 + sizeof(kDescription), Path, PathSize);
  gBS->CopyMem(mOption + 6 + sizeof(kDescription) + PathSize, const_cast<UINT8 *>(Optional), OptionalSize);
  gBS->FreePool(Path);
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 7, Size, mOption);
}

EFI_STATUS PutDriverOrder(const UINT16 *Entries, UINTN Count) {
  // Size 0 deletes the old variable, so its attributes cannot conflict with those of the write
  // below. The status is ignored because there may be nothing to delete.
  gRT->SetVariable(kDriverOrderName, &gEfiGlobalVariableGuid, 0, 0, nullptr);
  return gRT->SetVariable(kDriverOrderName, &gEfiGlobalVariableGuid, 7, Count * sizeof(UINT16), const_cast<UINT16 *>(Entries));
}

// The loop has no break, so the last recorded match wins; the result is nullptr when there is
// none, which both callers check.
BOOT_MANAGER_CALLBACK LatestId5Callback() {
  BOOT_MANAGER_CALLBACK Callback = nullptr;
  for (UINTN I = 0; I < RegistrationCount(); ++I) {
    if (Registration(I).Id == BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS) Callback = Registration(I).Callback;
  }
  return Callback;
}

// Gives the callback four separate zeroed slots, so each argument points to valid memory; their
// contents are not examined afterwards.
EFI_STATUS RunId5(BOOT_MANAGER_CALLBACK Callback) {
  UINT64 Slots[4] = {};
  VOID *const Args[4] = {&Slots[0], &Slots[1], &Slots[2], &Slots[3]};
  return RunRegisteredCallback(Callback, Args);
}

// BootOrder must exist for the launch to happen; a firmware without one gets a single entry.
VOID EnsureBootOrder() {
  UINT16 Order[64];
  UINTN Size = sizeof(Order);
  // Only a missing variable leads to a write: a BootOrder of more than 64 entries gives
  // EFI_BUFFER_TOO_SMALL, which still shows that it exists.
  if (gRT->GetVariable(kBootOrderName, &gEfiGlobalVariableGuid, nullptr, &Size, Order) == EFI_NOT_FOUND) {
    const UINT16 First = 0;
    gRT->SetVariable(kBootOrderName, &gEfiGlobalVariableGuid, 7, sizeof(First), const_cast<UINT16 *>(&First));
  }
}
}  // namespace

// Relies on an Id 5 registration already in the record; in RunAllCases the earlier dispatch cases
// make it by calling hook 0x10022 in phase 1. A setup step that fails ends the case before the
// callback runs.
VOID RunDriverOptionCases() {
  const BOOT_MANAGER_CALLBACK Callback = LatestId5Callback();
  if (!CheckNotNull(kWhere, u"Id 5 registration", reinterpret_cast<const VOID *>(Callback))) return;
  EnsureBootOrder();
  if (!CheckSuccess(kWhere, u"writing Driver0001", PutDriverOption(u"Driver0001", kOptionalData, sizeof(kOptionalData)))) return;
  const UINT16 Order[] = {0x0001, kMissingOption};
  if (!CheckSuccess(kWhere, u"writing DriverOrder", PutDriverOrder(Order, 2))) return;

  CheckSuccess(kWhere, u"Id 5 callback", RunId5(Callback));
  CheckEqualDecimal(kWhere, u"TPL after the callback", TPL_APPLICATION, CurrentTpl());

  // The record holds the LoadOptionsSize in 4 bytes and then the data, so 12 bytes are expected
  // for the 8 bytes of optional data.
  UINT8 Record[4 + kMaxRecorded];
  UINTN Size = sizeof(Record);
  const EFI_STATUS Status = gRT->GetVariable(kOptionDriverRecordName, &gOptionDriverRecordGuid, nullptr, &Size, Record);
  if (CheckSuccess(kWhere, u"the option's driver ran (its record)", Status)) {
    CheckEqualDecimal(kWhere, u"LoadOptionsSize the driver saw", sizeof(kOptionalData), ReadUnaligned32(Record));
    // The size is compared first: on a mismatch the loop is skipped, so bytes of Record that were
    // never filled are not compared.
    bool Same = Size == 4 + sizeof(kOptionalData);
    for (UINTN I = 0; Same && I < sizeof(kOptionalData); ++I) Same = Record[4 + I] == kOptionalData[I];
    CheckReported(kWhere, u"LoadOptions the driver saw", Same, u"the option's 8 bytes of optional data", u"other bytes");
  }
  // Has room for 8 entries, so an unpruned order still fits and shows up as size 4 instead of a
  // failed read.
  UINT16 Pruned[8] = {};
  UINTN PrunedSize = sizeof(Pruned);
  if (CheckSuccess(kWhere, u"reading DriverOrder",
                   gRT->GetVariable(kDriverOrderName, &gEfiGlobalVariableGuid, nullptr, &PrunedSize, Pruned))) {
    CheckEqualDecimal(kWhere, u"DriverOrder size after the prune", 2, PrunedSize);
    CheckEqual(kWhere, u"DriverOrder entry kept", 0x0001, Pruned[0]);
  }
}

// Driver0002 carries kAppendBootOrder as its optional data and is listed alone, so DriverOrder
// does not name Driver0001 here.
VOID RunBootOrderResetCase() {
  const BOOT_MANAGER_CALLBACK Callback = LatestId5Callback();
  if (!CheckNotNull(kWhere, u"Id 5 registration", reinterpret_cast<const VOID *>(Callback))) return;
  EnsureBootOrder();
  if (!CheckSuccess(kWhere, u"writing Driver0002", PutDriverOption(u"Driver0002", kAppendBootOrder, sizeof(kAppendBootOrder)))) return;
  const UINT16 Order[] = {0x0002};
  if (!CheckSuccess(kWhere, u"writing DriverOrder", PutDriverOrder(Order, 1))) return;
  // The reset ends the run: what was checked so far is summed up first.
  PrintCheckSummary();
  PrintLine(u"HookHarness: the next driver option changes BootOrder; a warm reset must end the run now");
  RunId5(Callback);
  // Reached only if no reset happened, so the check is a fixed failure; the entry point then
  // prints a second summary that includes it.
  CheckReported(kWhere, u"after a driver changed BootOrder", false, u"a warm reset", u"the callback returned");
}

}  // namespace hook_harness
