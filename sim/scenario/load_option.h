// EFI_LOAD_OPTION bytes for scenarios and tests, and their decoding for a person (Driver####
// and Boot#### variables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim {

// Attributes, FilePathListLength = FilePathList's size, the description with its terminator,
// the FilePathList and the optional data, in the EFI_LOAD_OPTION layout.
std::vector<uint8_t> BuildLoadOption(UINT32 Attributes, const std::u16string &Description,
                                     const std::vector<uint8_t> &FilePathList,
                                     const std::vector<uint8_t> &OptionalData = {});

// "active, force-reconnect; "Description"; file path <text or hex>; 6 bytes of optional data:
// .." or, for bytes that are no valid load option, what is wrong and the hex.
std::string DescribeLoadOption(const std::vector<uint8_t> &Data);

// A device path as text, "<malformed at N>" where its bytes stop making sense.
std::string DescribeDevicePath(const std::vector<uint8_t> &Path);

// Device path nodes: a node of Type/SubType with Payload, and the END_ENTIRE node.
std::vector<uint8_t> DevicePathNode(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Payload = {});
std::vector<uint8_t> EndNode();

}  // namespace sim
