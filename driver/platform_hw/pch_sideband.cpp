/*
 * Sends one message at a time through the bridge's configuration registers, by polling.
 * PchSbiExecute checks its arguments and the bridge, waits for an idle interface, fills in target,
 * opcode, routing and data, sets the busy bit and waits for it to clear.
 */
#include "platform_hw/pch_sideband.h"

#include "hw_access.h"
#include "platform_hw/pci_express.h"

namespace {

constexpr UINTN P2sbRegister(UINT16 Register) { return PciExpressAddress(0, 31, 1, Register); }
static_assert(P2sbRegister(0) == 0xF00F9000);

constexpr UINTN kVendorId = P2sbRegister(0x00);       // 16 bits
constexpr UINTN kTarget = P2sbRegister(0xD0);         // 32: port id 31-24, register 15-0
constexpr UINTN kData = P2sbRegister(0xD4);           // 32
constexpr UINTN kStatus = P2sbRegister(0xD8);         // 16: busy 0, response 2-1, opcode 15-8
constexpr UINTN kRouting = P2sbRegister(0xDA);        // 16
constexpr UINTN kTargetHigh = P2sbRegister(0xDC);     // 32: upper 16 bits of the offset
constexpr UINT16 kBusy = 0x0001;
constexpr UINT16 kKeptStatusBits = 0x007F;
constexpr UINT16 kRoutingWord = 0xF000;

constexpr UINT8 kOpcodes[] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x07, PCH_SBI_OPCODE_GPIO_LOCK};

BOOLEAN OpcodeAllowed(UINT8 Opcode) {
  for (UINT8 Allowed : kOpcodes) {
    if (Allowed == Opcode) return TRUE;
  }
  return FALSE;
}

// Reads the status until the busy bit is clear; FALSE when it never was within the limit.
BOOLEAN WaitNotBusy(UINT16 *Status) {
  for (UINT32 Reads = 0; Reads < PCH_SBI_BUSY_READ_LIMIT; ++Reads) {
    *Status = MmioRead16(kStatus);
    if ((*Status & kBusy) == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

EFI_STATUS PchSbiExecute(UINT8 Port, UINT32 Offset, UINT32 *Data, UINT8 *Response, UINT8 Opcode) {
  if (!OpcodeAllowed(Opcode) || Data == nullptr || Response == nullptr) return EFI_INVALID_PARAMETER;
  if (MmioRead16(kVendorId) == 0xFFFF) return EFI_DEVICE_ERROR;
  UINT16 Status = 0;
  // Giving up here leaves *Response untouched, while a timeout after posting leaves it at 4.
  if (!WaitNotBusy(&Status)) return EFI_TIMEOUT;
  *Response = 4;
  // Port 0x80 with offset 0x1234 gives 0x80001234.
  MmioWrite32(kTarget, (static_cast<UINT32>(Port) << 24) | (Offset & 0xFFFF));
  MmioWrite32(kTargetHigh, Offset >> 16);
  // Bits 6-0 are kept and the opcode replaces the upper byte.
  MmioWrite16(kStatus, static_cast<UINT16>((MmioRead16(kStatus) & kKeptStatusBits) | (Opcode << 8)));
  MmioWrite16(kRouting, kRoutingWord);
  MmioWrite32(kData, *Data);
  // Busy goes in last because it starts the message, so target, opcode and data must already be in
  // place.
  MmioWrite16(kStatus, static_cast<UINT16>(MmioRead16(kStatus) | kBusy));
  if (!WaitNotBusy(&Status)) return EFI_TIMEOUT;
  *Response = static_cast<UINT8>((Status >> 1) & 0x3);
  // A final status of 0x1302 gives response 1, hence a device error.
  return *Response != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
