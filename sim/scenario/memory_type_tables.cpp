#include "sim/scenario/memory_type_tables.h"

#include <cstdio>

#include "core/platform_variables.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace sim {
namespace {

// The position in this list is the type's number, so the order must stay as it is.
const char *const kNames[] = {
    "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",           "EfiBootServicesCode",
    "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData",  "EfiConventionalMemory",
    "EfiUnusableMemory",     "EfiACPIReclaimMemory",   "EfiACPIMemoryNVS",        "EfiMemoryMappedIO",
    "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory",     "EfiMaxMemoryType",
};
// Must equal the position of EfiMaxMemoryType in kNames.
constexpr uint32_t kTerminator = 15;

uint32_t Get32(const std::vector<uint8_t> &B, size_t At) {
  return static_cast<uint32_t>(B[At]) | (static_cast<uint32_t>(B[At + 1]) << 8) |
         (static_cast<uint32_t>(B[At + 2]) << 16) | (static_cast<uint32_t>(B[At + 3]) << 24);
}

[[maybe_unused]] const bool kRegistered = [] {
  // The lambda supplies the default Indent, which a plain pointer to DescribeMemoryTypes would not
  // carry.
  RegisterVariableDecoder(kLastMemoryMapInfoName, gPlatformVariableGuid,
                          [](const std::vector<uint8_t> &D) { return DescribeMemoryTypes(D); });
  RegisterVariableDecoder(kMemoryTypeInformationName, gEfiMemoryTypeInformationGuid,
                          [](const std::vector<uint8_t> &D) { return DescribeMemoryTypes(D); });
  return true;
}();

}  // namespace

// (9, 16) becomes 09 00 00 00 10 00 00 00. An empty list gives no bytes at all.
std::vector<uint8_t> EncodeMemoryTypes(const MemoryTypeEntries &Entries) {
  std::vector<uint8_t> Out;
  for (const auto &[Type, Pages] : Entries) {
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(Type >> (8 * I)));
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(Pages >> (8 * I)));
  }
  return Out;
}

std::string MemoryTypeName(uint32_t Type) {
  if (Type < std::size(kNames)) return kNames[Type];
  return "type " + std::to_string(Type);
}

// The match is exact, including case, and a miss returns nullopt so that the caller can try a
// number instead.
std::optional<uint32_t> MemoryTypeFromName(const std::string &Name) {
  for (uint32_t I = 0; I < std::size(kNames); ++I) {
    if (Name == kNames[I]) return I;
  }
  return std::nullopt;
}

// Lists entries after a terminator too, and marks only the first one as the end. For 20 bytes it
// shows 2 entries and reports 4 stray bytes.
std::string DescribeMemoryTypes(const std::vector<uint8_t> &Data, const std::string &Indent) {
  const size_t Entries = Data.size() / 8;
  std::string Out = std::to_string(Entries) + (Entries == 1 ? " entry" : " entries");
  bool Terminated = false;
  for (size_t I = 0; I < Entries; ++I) {
    const uint32_t Type = Get32(Data, 8 * I), Pages = Get32(Data, 8 * I + 4);
    char Line[96];
    std::snprintf(Line, sizeof(Line), "%-28s %#10x pages", MemoryTypeName(Type).c_str(), Pages);
    Out += "\n" + Indent + Line;
    if (Type == kTerminator) {
      Out += Terminated ? "" : "  (end)";
      Terminated = true;
    }
  }
  if (!Terminated) Out += "\n" + Indent + "(no EfiMaxMemoryType terminator)";
  if (Data.size() % 8 != 0) Out += "\n" + Indent + std::to_string(Data.size() % 8) + " stray bytes";
  return Out;
}

}  // namespace sim
