// Device paths and their text on the host side: scenario files declare devices by text, and
// the trace shows every device path the driver hands over as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/device_path.h"

namespace sim {

class PoolLedger;

// The bytes of the device path Text names, end node included, made by the driver's own
// converter (lib/device_path_text.h) on a private pool, so that the platform's pool and trace
// see nothing of it; nullopt when it does not convert.
std::optional<std::vector<uint8_t>> DevicePathFromText(const std::string &Text);

// The size of the path at Path up to and including its end node, walking at most 64 KiB;
// 0 for NULL or when no end node is met within that. For paths the simulator made itself.
size_t DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The text of a path the driver handed over. Inside a pool buffer it is read up to the end of
// that buffer at most; elsewhere only its first node is printed, followed by "/...", since
// nothing tells how far it may be read.
std::string DriverDevicePathText(const PoolLedger &Pool, const EFI_DEVICE_PATH_PROTOCOL *Path);

}  // namespace sim
