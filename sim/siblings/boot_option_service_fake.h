// A stand-in for the sibling driver behind BOOT_OPTION_SERVICE_PROTOCOL. Its word-2 function
// records each call: the device path it was given (copied node by node up to its end node, so
// that a path running past its buffer shows up under the sanitizers), the optional data (as
// many bytes as the size says) and the other arguments. Words 0 and 1 record a misuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boot_option_service.h"

namespace sim {

class Platform;

class BootOptionServiceFake {
 public:
  BootOptionServiceFake();
  ~BootOptionServiceFake();
  BootOptionServiceFake(const BootOptionServiceFake &) = delete;
  BootOptionServiceFake &operator=(const BootOptionServiceFake &) = delete;

  BOOT_OPTION_SERVICE_PROTOCOL *Interface() { return &Protocol_; }
  void Install(Platform &P);

  struct Call {
    std::vector<uint8_t> DevicePath;  // end node included
    std::string DevicePathText;
    uint64_t Reserved = 0;
    bool OptionalDataNull = true;
    std::vector<uint8_t> OptionalData;
    uint32_t OptionalDataSize = 0;
    uint32_t Reserved2 = 0;
  };
  const std::vector<Call> &Calls() const { return Calls_; }
  EFI_STATUS Answer = EFI_SUCCESS;  // what word 2 returns

 private:
  static EFI_STATUS EFIAPI Word2(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Reserved, VOID *OptionalData,
                                 UINT32 OptionalDataSize, UINT32 Reserved2);
  static EFI_STATUS EFIAPI Word0();
  static EFI_STATUS EFIAPI Word1();

  BOOT_OPTION_SERVICE_PROTOCOL Protocol_{};
  std::vector<Call> Calls_;
};

// What a scenario sets of the service.
struct BootOptionServiceSettings {
  EFI_STATUS Answer = EFI_SUCCESS;  // what word 2 returns
};
// Makes a service the platform keeps, and installs it.
BootOptionServiceFake &InstallBootOptionService(Platform &P, const BootOptionServiceSettings &Settings);

}  // namespace sim
