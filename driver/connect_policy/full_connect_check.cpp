// IsFullConnectRequired: the hardware status bits, the MorvatWmaSupport record and the WMA
// requests it carries.
#include "connect_policy/fast_boot_policy.h"
#include "core/platform_variables.h"
#include "hw_access.h"
#include "lib/firmware_helpers.h"
#include "platform_hw/index_data_port.h"
#include "wma_support.h"

namespace {
// Status bit A: port 0x406, bit 0.
constexpr UINT16 kStatusPortA = 0x406;
constexpr UINT16 kStatusBitA = 0x0001;
// CMOS flag B: index 0x3D of the extended RTC CMOS bank 0x72/0x73, bit 2.
constexpr UINT16 kCmosIndexPort = 0x72;
constexpr UINT16 kCmosDataPort = 0x73;
constexpr UINT8 kCmosFlagIndex = 0x3D;
constexpr UINT8 kCmosFlagB = 0x04;

bool CmosFlagB() {
  IoWrite8(kCmosIndexPort, kCmosFlagIndex);
  return (IoRead8(kCmosDataPort) & kCmosFlagB) != 0;
}

// Whether the status bits force a full connect: A or B set while C is clear. CMOS is read only
// when A is clear.
bool StatusBitsForceFullConnect() {
  const bool C = (ReadIndexDataRegister(INDEX_DATA_STATUS_REGISTER) & INDEX_DATA_STATUS_BIT_C) != 0;
  const bool A = (IoRead16(kStatusPortA) & kStatusBitA) != 0;
  const bool B = !A && CmosFlagB();
  return (A || B) && !C;
}

// Reads MorvatWmaSupport into Record and checks its CRC. The buffer is cleared first so that
// a shorter stored record leaves no undefined bytes behind; its CRC then decides.
bool ReadWmaSupportRecord(UINT8 (&Record)[WMA_SUPPORT_SIZE]) {
  ZeroMem(Record, sizeof(Record));
  UINTN Size = sizeof(Record);
  if (EFI_ERROR(gRT->GetVariable(kWmaSupportName, &gWmaSupportVariableGuid, nullptr, &Size, Record))) return false;
  UINT32 Crc = 0;
  if (EFI_ERROR(gBS->CalculateCrc32(Record, WMA_SUPPORT_CRC_COVERED_SIZE, &Crc))) return false;
  return Crc == ReadUnaligned32(Record + WMA_SUPPORT_CRC_OFFSET);
}

VOID SendRequest(WMA_SUPPORT_PROTOCOL *Wma, UINT32 Mode, UINT32 Value, UINT32 Extra) {
  WMA_REQUEST_DATA Request = {Value, Extra};
  Wma->WmaRequest(Wma, Mode, &Request);
}

// The requests in their fixed order: mode 1 or 2, then 3, then 0; each only when its value is
// non-zero and its enable byte of MorvatSecurityConfig is set. Results are not examined.
VOID SendWmaRequests(WMA_SUPPORT_PROTOCOL *Wma, const UINT8 (&Record)[WMA_SUPPORT_SIZE],
                     const MORVAT_SECURITY_CONFIG &Config) {
  const UINT32 Mode12Value = ReadUnaligned32(Record + WMA_SUPPORT_MODE12_VALUE_OFFSET);
  const UINT32 Mode3Value = ReadUnaligned32(Record + WMA_SUPPORT_MODE3_VALUE_OFFSET);
  const UINT32 Mode0Value = ReadUnaligned32(Record + WMA_SUPPORT_MODE0_VALUE_OFFSET);
  const UINT32 Mode12Select = ReadUnaligned32(Record + WMA_SUPPORT_MODE12_SELECT_OFFSET);
  if (Mode12Value != 0 && Config.NetworkCardCheckEnable != 0) {
    if (Mode12Select == 2) {
      SendRequest(Wma, 2, Mode12Value, WMA_REQUEST_NO_EXTRA);
    } else if (Mode12Select == 1) {
      SendRequest(Wma, 1, Mode12Value, ReadUnaligned32(Record + WMA_SUPPORT_MODE1_EXTRA_OFFSET));
    }
  }
  if (Mode3Value != 0 && Config.WmaMode3Enable != 0) SendRequest(Wma, 3, Mode3Value, WMA_REQUEST_NO_EXTRA);
  if (Mode0Value != 0 && Config.WmaMode0Enable != 0) {
    SendRequest(Wma, 0, Mode0Value, ReadUnaligned32(Record + WMA_SUPPORT_MODE0_EXTRA_OFFSET));
  }
}
}  // namespace

BOOLEAN IsFullConnectRequired() {
  // An unreadable MorvatSecurityConfig leaves the enable flag as it was and counts as every
  // setting 0, so that no request is sent on the strength of undefined bytes.
  MORVAT_SECURITY_CONFIG Config;
  if (EFI_ERROR(ReadSecurityConfig(&Config, nullptr))) {
    ZeroMem(&Config, sizeof(Config));
  } else {
    mNetworkCardCheckEnabled = Config.NetworkCardCheckEnable != 0;
  }

  if (StatusBitsForceFullConnect()) return TRUE;

  UINT8 Record[WMA_SUPPORT_SIZE];
  if (!ReadWmaSupportRecord(Record)) return TRUE;

  WMA_SUPPORT_PROTOCOL *Wma = LocateSibling(&gWmaSupportProtocolGuid, &WMA_SUPPORT_PROTOCOL::WmaRequest);
  if (Wma == nullptr) return TRUE;
  SendWmaRequests(Wma, Record, Config);
  return FALSE;
}
