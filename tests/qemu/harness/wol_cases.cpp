#include "cases.h"
#include "checks.h"
#include "console.h"
#include "core/platform_variables.h"
#include "harness.h"
#include "hook_call.h"
#include "stand_in_siblings.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kWhere = u"Wake-on-LAN";
constexpr const CHAR16 kDefaultText[] = u"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)";
constexpr UINTN kTextCharacters = sizeof(kDefaultText) / sizeof(CHAR16) - 1;  // 56
constexpr UINTN kDefaultPathSize = 4 + 2 * (kTextCharacters + 1) + 4;       // 122
// The path starts at offset 8, so 8 of the 16 extra bytes come before it and 8 follow it. The
// trailing ones stay zero.
constexpr UINTN kDefaultRecordSize = 16 + kDefaultPathSize;                   // 138

// The default record, byte by byte.
VOID BuildDefaultRecord(UINT8 (&Record)[kDefaultRecordSize]) {
  for (UINT8 &B : Record) B = 0;
  // One byte is enough for the length because 122 is below 256; a longer text would need the next
  // byte as well.
  Record[0] = static_cast<UINT8>(kDefaultPathSize);
  UINT8 *Path = Record + 8;
  Path[0] = 0x04;
  Path[1] = 0x04;
  // The node's length covers its 4-byte header and the text with its terminator, but not the end
  // node: 122 - 4 = 118.
  WriteUnaligned16(Path + 2, static_cast<UINT16>(kDefaultPathSize - 4));
  for (UINTN I = 0; I < kTextCharacters; ++I) WriteUnaligned16(Path + 4 + 2 * I, kDefaultText[I]);
  UINT8 *End = Path + kDefaultPathSize - 4;
  End[0] = 0x7F;
  End[1] = 0xFF;
  End[2] = 0x04;
}

// The state the driver must find: bit 2 of register 0x26 behind the port pair (the virtual
// machine leaves these ports unclaimed, so they read all ones).
UINT8 PortState() {
  const UINT16 Index = 0x15EC, Data = 0x15EE;
  UINT8 Value = 0x26;
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Index));
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Data));
  // With unclaimed ports the read gives 0xFF, and (0xFF >> 2) & 1 is 1.
  return (Value >> 2) & 1;
}

bool SameBytes(const UINT8 *A, const UINT8 *B, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I) {
    if (A[I] != B[I]) return false;
  }
  return true;
}

VOID CheckVariables(const UINT8 (&Expected)[kDefaultRecordSize], UINT8 State) {
  // The 16 spare bytes let a record that is slightly too long still be read, so it shows up as a
  // wrong size and not as a failed read.
  UINT8 Buffer[kDefaultRecordSize + 16] = {};
  UINT32 Attributes = 0;
  UINTN Size = sizeof(Buffer);
  if (CheckSuccess(kWhere, u"reading LWO", gRT->GetVariable(kLwoName, &gPlatformVariableGuid, &Attributes, &Size, Buffer))) {
    CheckEqualDecimal(kWhere, u"LWO size", kDefaultRecordSize, Size);
    CheckEqual(kWhere, u"LWO attributes", 7, Attributes);
    CheckReported(kWhere, u"LWO bytes", Size == kDefaultRecordSize && SameBytes(Buffer, Expected, kDefaultRecordSize),
                  u"the 138 default bytes", u"other bytes");
  }
  // GetVariable overwrote Size with the length of the first variable, so the full capacity is set
  // again.
  Size = sizeof(Buffer);
  if (CheckSuccess(kWhere, u"reading MorvatWolInfo",
                   gRT->GetVariable(kWolInfoName, &gWolInfoVariableGuid, &Attributes, &Size, Buffer))) {
    CheckEqualDecimal(kWhere, u"MorvatWolInfo size", 1, Size);
    CheckEqual(kWhere, u"MorvatWolInfo attributes", 7, Attributes);
    CheckEqual(kWhere, u"MorvatWolInfo state", State, Buffer[0]);
  }
}
}  // namespace

VOID RunWolCases(const PLATFORM_HOOK_PROTOCOL &Hook) {
  // From absent variables, whatever an earlier boot of this machine left.
  gRT->SetVariable(kLwoName, &gPlatformVariableGuid, 0, 0, nullptr);
  // A size of zero deletes the variable. The status is ignored because the variable may already be
  // absent.
  gRT->SetVariable(kWolInfoName, &gWolInfoVariableGuid, 0, 0, nullptr);
  if (!CheckSuccess(kWhere, u"installing the boot-option service stand-in", InstallBootOptionServiceStandIn())) return;
  const UINT8 State = PortState();

  CheckEqual(u"Wake-on-LAN phase 1", u"result", 1, CallHookAt(Hook, 0x10030, 1, TPL_APPLICATION).Result);
  // The count is taken between the phases so that a call made in phase 2 is not mistaken for one
  // from phase 1.
  const UINTN CallsAfterPhase1 = BootOptionCallCount();
  CheckEqual(u"Wake-on-LAN phase 2", u"result", 1, CallHookAt(Hook, 0x10030, 2, TPL_APPLICATION).Result);
  CheckEqualDecimal(u"Wake-on-LAN phase 2", u"new service calls", 0, BootOptionCallCount() - CallsAfterPhase1);

  UINT8 Expected[kDefaultRecordSize];
  BuildDefaultRecord(Expected);
  CheckVariables(Expected, State);
  CheckEqualDecimal(kWhere, u"service calls", State == 1 ? 1 : 0, BootOptionCallCount());
  // Without a recorded call there are no arguments to compare; the count check above has already
  // covered that case.
  if (BootOptionCallCount() != 0) {
    const BootOptionCall &Call = FirstBootOptionCall();
    CheckEqualDecimal(kWhere, u"device path size", kDefaultPathSize, Call.DevicePathSize);
    CheckReported(kWhere, u"device path", Call.DevicePathSize == kDefaultPathSize && SameBytes(Call.DevicePath, Expected + 8, kDefaultPathSize),
                  u"the default file path node and end node", u"other bytes");
    CheckEqual(kWhere, u"second argument", 0, Call.Reserved);
    CheckEqual(kWhere, u"optional data pointer", 0, reinterpret_cast<UINTN>(Call.OptionalData));
    CheckEqualDecimal(kWhere, u"optional data size", 0, Call.OptionalDataSize);
    CheckEqual(kWhere, u"fifth argument", 0, Call.Reserved2);
  }
  UninstallBootOptionServiceStandIn();
}

}  // namespace hook_harness
