/*
 * Polls a device's configuration space until it answers or stops answering, taking an all-ones
 * read as no device; comparing that result with the wanted state lets one loop serve both
 * directions.
 */
#include "thunderbolt/tbt_presence.h"

#include "hw_access.h"
#include "lib/firmware_helpers.h"
#include "platform_hw/pci_express.h"

namespace {

constexpr UINTN kRevisionClassRegister = 0x08;
constexpr UINTN kCommandRegister = 0x04;
constexpr UINT32 kAbsent32 = 0xFFFFFFFF;
constexpr UINT16 kAbsent16 = 0xFFFF;

}  // namespace

EFI_STATUS TbtWaitForDevicePresence(UINT8 Bus, UINTN TimeoutMs, BOOLEAN Present) {
  // Rounds down: 250 ms gives 2 samples.
  const UINTN Samples = TimeoutMs / TBT_PRESENCE_STEP_MS;
  for (UINTN Sample = 0; Sample < Samples; ++Sample) {
    gBS->Stall(TBT_PRESENCE_STEP_MS * 1000);
    const BOOLEAN Answers = MmioRead32(PciExpressAddress(Bus, 0, 0, kRevisionClassRegister)) != kAbsent32;
    if (Answers == (Present != FALSE)) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

BOOLEAN TbtWaitForCommandRegister(UINT8 Bus, BOOLEAN UntilGone) {
  for (UINT32 Reads = 0; Reads < TBT_COMMAND_WAIT_READS; ++Reads) {
    const BOOLEAN Gone = MmioRead16(PciExpressAddress(Bus, 0, 0, kCommandRegister)) == kAbsent16;
    if (Gone == (UntilGone != FALSE)) return TRUE;
    // Stalls after the read, so a condition already met costs no delay, unlike the wait above.
    gBS->Stall(TBT_COMMAND_WAIT_STALL_US);
  }
  return FALSE;
}
