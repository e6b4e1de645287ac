// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL as the firmware provides it, backed by the driver's own
// converter (lib/device_path_text.h), so that the result is a pool buffer the caller frees.
// Texts in Refused convert to NULL, as a converter that cannot build them would. Every call is
// recorded. Scenario: {"guid": "gEfiDevicePathFromTextProtocolGuid", "config": {"refuse":
// ["PciRoot(0)/Pci(0x14,3)"]}}.
#pragma once

#include <set>
#include <string>

#include "uefi/device_path_from_text.h"

namespace sim {

class Platform;

class DevicePathFromTextFake {
 public:
  explicit DevicePathFromTextFake(Platform &P);
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *Interface() { return &Iface_.Protocol; }

  std::set<std::u16string> Refused;

 private:
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI NodeThunk(const CHAR16 *Text);
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI PathThunk(const CHAR16 *Text);
  static EFI_DEVICE_PATH_PROTOCOL *Convert(const CHAR16 *Text, bool Node);
  struct Iface {
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL Protocol;
    DevicePathFromTextFake *Owner;
  } Iface_{};
  Platform &P_;
};

// Makes a fake kept by the platform and installs it on a new handle.
DevicePathFromTextFake &InstallDevicePathFromText(Platform &P);

}  // namespace sim
