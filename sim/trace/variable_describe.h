// Decodes the variables the driver reads and writes into text a person can check: lists for
// DriverOrder and BootOrder, the memory type arrays as tables, records by field. Variables
// with no decoder print as hex.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim {

std::string DescribeVariableData(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<uint8_t> &Data);

using VariableDecoder = std::function<std::string(const std::vector<uint8_t> &)>;
// Adds a decoder for one variable (name and vendor GUID).
void RegisterVariableDecoder(const std::u16string &Name, const EFI_GUID &Guid, VariableDecoder Decoder);
// Adds a decoder for a family of variables of one vendor GUID (Driver####, Boot####); a
// decoder registered for the exact name wins.
using VariableNameMatcher = std::function<bool(const std::u16string &)>;
void RegisterVariableDecoder(VariableNameMatcher Matches, const EFI_GUID &Guid, VariableDecoder Decoder);

}  // namespace sim
