// The memory type record and its fold, in real firmware: the Id 6 callback and the trigger
// protocol's installation, each checked against what the firmware itself publishes, its
// memory type statistics table and its MemoryTypeInformation HOB. The expected arrays are
// computed here, independently of the driver, from the rules the driver follows: HOB and
// variables read to their terminator or their end, the statistics table (which has no length)
// to its first Type of EfiMaxMemoryType or above, at most one entry per memory type.
#include "boot_manager_callback.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "core/platform_variables.h"
#include "fake_registry.h"
#include "harness.h"
#include "platform_guids.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kWhere = u"memory type";
constexpr UINT32 kMaxType = 15;
constexpr UINTN kRecordEntries = 100;
constexpr UINTN kStatisticsBound = 16;
constexpr UINTN kBufferEntries = 128;

struct Entry {
  UINT32 Type;
  UINT32 Pages;
};

const VOID *ConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, Guid)) return gST->ConfigurationTable[I].VendorTable;
  }
  return nullptr;
}

// The data of the first MemoryTypeInformation GUID HOB, as whole entries.
bool FindMemoryTypeHob(const UINT8 **Data, UINTN *Entries) {
  const UINT8 *Hob = static_cast<const UINT8 *>(ConfigurationTable(gEfiHobListGuid));
  if (Hob == nullptr) return false;
  for (;;) {
    const UINT16 Type = ReadUnaligned16(Hob), Length = ReadUnaligned16(Hob + 2);
    if (Type == 0xFFFF || Length < 8) return false;
    if (Type == 4 && Length >= 24 && GuidBytesEqual(Hob + 8, gEfiMemoryTypeInformationGuid)) {
      *Data = Hob + 24;
      *Entries = (Length - 24u) / 8u;
      return true;
    }
    Hob += Length;
  }
}

Entry At(const UINT8 *Array, UINTN Index) {
  return {ReadUnaligned32(Array + 8 * Index), ReadUnaligned32(Array + 8 * Index + 4)};
}

// What the record must hold, from this moment's statistics table. Returns the entry count,
// terminator included.
UINTN ExpectedRecord(const UINT8 *Hob, UINTN HobEntries, const UINT8 *Statistics, Entry *Out) {
  UINTN Count = 0;
  for (UINTN I = 0; I < HobEntries && At(Hob, I).Type != kMaxType && Count < kRecordEntries - 1; ++I) {
    for (UINTN J = 0; J < kStatisticsBound && At(Statistics, J).Type < kMaxType; ++J) {
      if (At(Statistics, J).Type == At(Hob, I).Type) {
        Out[Count++] = At(Statistics, J);
        break;
      }
    }
  }
  Out[Count++] = {kMaxType, 0};
  return Count;
}

// Reads Name into Buffer (kBufferEntries entries); the size in bytes, 0 when absent.
UINTN ReadArray(const CHAR16 *Name, const EFI_GUID &Guid, UINT8 *Buffer, UINT32 *Attributes) {
  UINTN Size = kBufferEntries * 8;
  *Attributes = 0;
  if (EFI_ERROR(gRT->GetVariable(Name, &Guid, Attributes, &Size, Buffer))) return 0;
  return Size;
}

VOID CheckArray(const CHAR16 *Variable, const UINT8 *Seen, UINTN SeenSize, const Entry *Expected, UINTN Count) {
  TextLine Where;
  Where.Append(kWhere).Append(u", ").Append(Variable);
  if (!CheckEqualDecimal(Where.Text(), u"size", Count * 8, SeenSize)) return;
  for (UINTN I = 0; I < Count; ++I) {
    TextLine What;
    What.Append(u"entry ").AppendDec(I).Append(u" Type");
    CheckEqualDecimal(Where.Text(), What.Text(), Expected[I].Type, At(Seen, I).Type);
    TextLine Pages;
    Pages.Append(u"entry ").AppendDec(I).Append(u" NumberOfPages");
    CheckEqual(Where.Text(), Pages.Text(), Expected[I].Pages, At(Seen, I).Pages);
  }
}

const CallbackRegistration *FindRegistration(UINTN Id) {
  for (UINTN I = 0; I < RegistrationCount(); ++I) {
    if (Registration(I).Id == Id) return &Registration(I);
  }
  return nullptr;
}

constinit UINT8 mRecord[kBufferEntries * 8] = {};
constinit UINT8 mBins[kBufferEntries * 8] = {};
constinit Entry mExpected[kRecordEntries] = {};
constinit UINT64 mTriggerInterface = 0;
}  // namespace

VOID RunMemoryTypeCases() {
  const UINT8 *Statistics = static_cast<const UINT8 *>(ConfigurationTable(gEfiMemoryTypeInformationGuid));
  const UINT8 *Hob = nullptr;
  UINTN HobEntries = 0;
  if (!CheckNotNull(kWhere, u"memory type statistics table", Statistics)) return;
  if (!CheckEqualDecimal(kWhere, u"MemoryTypeInformation HOB found", 1, FindMemoryTypeHob(&Hob, &HobEntries))) return;
  const CallbackRegistration *Id6 = FindRegistration(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE);
  if (!CheckNotNull(kWhere, u"Id 6 registration", Id6)) return;

  UINT32 Attributes = 0;
  CheckEqualDecimal(kWhere, u"LastMemoryMapInfomation before the callback", 0,
                    ReadArray(kLastMemoryMapInfoName, gPlatformVariableGuid, mRecord, &Attributes));
  UINT64 Slots[4] = {};
  VOID *const Args[4] = {&Slots[0], &Slots[1], &Slots[2], &Slots[3]};
  RunRegisteredCallback(Id6->Callback, Args);
  // The statistics as the callback saw them: read them at once.
  const UINTN Count = ExpectedRecord(Hob, HobEntries, Statistics, mExpected);
  const UINTN RecordSize = ReadArray(kLastMemoryMapInfoName, gPlatformVariableGuid, mRecord, &Attributes);
  CheckArray(kLastMemoryMapInfoName, mRecord, RecordSize, mExpected, Count);
  CheckEqualDecimal(kWhere, u"LastMemoryMapInfomation attributes", 3, Attributes);

  // The fold: each recorded count raised to the largest bin of its type in the HOB, written
  // with the attributes MemoryTypeInformation had (3 when it had none).
  UINT32 BinAttributes = 0;
  const bool HadBins = ReadArray(kMemoryTypeInformationName, gEfiMemoryTypeInformationGuid, mBins, &BinAttributes) != 0;
  const UINT32 ExpectedAttributes = HadBins ? BinAttributes : 3;
  for (UINTN I = 0; I + 1 < Count; ++I) {
    for (UINTN J = 0; J < HobEntries && At(Hob, J).Type != kMaxType; ++J) {
      if (At(Hob, J).Type == mExpected[I].Type && At(Hob, J).Pages > mExpected[I].Pages) mExpected[I].Pages = At(Hob, J).Pages;
    }
  }
  EFI_HANDLE Trigger = nullptr;
  CheckSuccess(kWhere, u"installing the trigger protocol",
               gBS->InstallProtocolInterface(&Trigger, &gMemoryInfoTriggerProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &mTriggerInterface));
  const UINTN BinsSize = ReadArray(kMemoryTypeInformationName, gEfiMemoryTypeInformationGuid, mBins, &BinAttributes);
  CheckArray(kMemoryTypeInformationName, mBins, BinsSize, mExpected, Count);
  CheckEqualDecimal(kWhere, u"MemoryTypeInformation attributes", ExpectedAttributes, BinAttributes);
}

}  // namespace hook_harness
