// EFI_MEMORY_TYPE_INFORMATION arrays as scenarios give them and as a person reads them: the
// memory type statistics table, the MemoryTypeInformation HOB and the two variables holding
// such arrays (LastMemoryMapInfomation, MemoryTypeInformation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using MemoryTypeEntries = std::vector<std::pair<uint32_t, uint32_t>>;  // (Type, NumberOfPages)

// The entries as they lie in memory, 8 bytes each; no terminator is added.
std::vector<uint8_t> EncodeMemoryTypes(const MemoryTypeEntries &Entries);
// "EfiACPIReclaimMemory" for 9, "EfiMaxMemoryType" for 15, "type 16" beyond.
std::string MemoryTypeName(uint32_t Type);
// The type a name stands for ("EfiLoaderData"), if it is one.
std::optional<uint32_t> MemoryTypeFromName(const std::string &Name);
// A table of type and pages, one entry per line, each line starting with Indent; the
// terminator and bytes beyond whole entries are named.
std::string DescribeMemoryTypes(const std::vector<uint8_t> &Data, const std::string &Indent = "    ");

}  // namespace sim
