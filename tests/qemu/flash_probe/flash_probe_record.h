// What FlashProbeDxe.efi leaves for the harness: a protocol whose interface is this record.
// The probe is put into the test's platform image just before PlatformHookDxe, so the DXE core
// starts it first; it records what the hook driver found when it started, which the harness,
// an application at boot-manager time, cannot see for itself.
#pragma once

#include "uefi/base.h"

namespace flash_probe {

inline constexpr EFI_GUID gFlashProbeProtocolGuid = {
    0x2F6B0D8E, 0x51C4, 0x4A7F, {0x9E, 0x13, 0x6D, 0xB2, 0x48, 0x0C, 0x75, 0xA9}};
constexpr UINT32 kFlashProbeSignature = 0x42525046;  // "FPRB"

struct FLASH_PROBE_RECORD {
  UINT32 Signature;
  // When the probe started: whether the hook protocol and variable writes were there.
  UINT8 HookBeforeProbe;
  UINT8 VariableWriteAtProbeStart;
  // When the hook driver installed its protocol (from inside its entry point): how often that
  // was seen, and whether variable writes and the callback registry were there then.
  UINT8 HookInstalls;
  UINT8 VariableWriteAtHookInstall;
  UINT8 RegistryAtHookInstall;
  // Installations of the variable-write protocol seen after the hook driver had started.
  UINT8 VariableWriteAfterHook;
  UINT8 Reserved[2];
  // The HOB list the DXE core published, and the copy the probe put in its place: the same
  // HOBs and a platform flags HOB asking for LastMemoryMapInfomation to be discarded, as a
  // platform's earlier phases would have built it. NULL when the probe could not make it.
  VOID *FirmwareHobList;
  VOID *HobListWithFlags;
};
static_assert(sizeof(FLASH_PROBE_RECORD) == 32);

}  // namespace flash_probe
