/*
 * Holds UEFI variables in one map keyed by name and GUID, and answers get, enumerate and set calls
 * on it with UEFI status codes. Set does its checks before it touches the map, and reports some of
 * its refusals through OnMisuse as well. Put writes to the map without those checks, and FromJson
 * uses it to restore what ToJson saved. The map's key order is also the order in which GetNextName
 * walks the variables, so no cursor is kept between calls.
 */
#include "sim/firmware/variable_store.h"

#include <cstring>

namespace sim {
namespace {
// Bits 0 to 6; Set refuses attributes with any higher bit.
constexpr UINT32 kKnownAttributes = 0x7F;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  const Variable *V = Find(Name, *Guid);
  if (V == nullptr) return EFI_NOT_FOUND;
  // Written before the size test, so a caller whose buffer is too small learns the attributes
  // along with the size.
  if (Attributes != nullptr) *Attributes = V->Attributes;
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Null Data is an error just when the offered size would do; with a size of 0 the caller is
  // asking for the length and has been answered above. An empty variable needs no buffer. Set
  // cannot create one, since size 0 deletes there, but Put can.
  if (Data == nullptr && !V->Data.empty()) return EFI_INVALID_PARAMETER;
  if (!V->Data.empty()) std::memcpy(Data, V->Data.data(), V->Data.size());
  *DataSize = V->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  // The input name must be terminated within the NameSize bytes the caller offers.
  const UINTN Offered = *NameSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Offered && Name[Length] != 0) ++Length;
  // No terminator was found. With 8 bytes offered there are 4 units, so a name of 3 characters
  // passes and one of 4 does not; a size of 0 or 1 offers no unit and is refused too.
  if (Length == Offered) return EFI_INVALID_PARAMETER;
  auto It = Vars_.begin();
  // An empty name starts the walk at the first variable; any other must match a stored key, and
  // the walk goes on behind it. Deleting the variable just returned therefore breaks off an
  // enumeration that passes its name back in.
  if (Length != 0) {
    It = Vars_.find({std::u16string(Name, Length), *Guid});
    if (It == Vars_.end()) return EFI_INVALID_PARAMETER;  // the input is not an existing variable
    ++It;
  }
  if (It == Vars_.end()) return EFI_NOT_FOUND;
  // In bytes, with the terminator: "BootOrder" has 9 characters and needs (9 + 1) * 2 = 20.
  const UINTN Needed = (It->first.first.size() + 1) * sizeof(CHAR16);
  // Name and Guid stay untouched here, so the caller can repeat the call with the same name in a
  // larger buffer.
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, It->first.first.c_str(), Needed);
  *Guid = It->first.second;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                              const VOID *Data) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr) return EFI_INVALID_PARAMETER;
  if (!WritesReady) return EFI_NOT_READY;
  if ((Attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  // For calls that break a rule worth reporting; the plain argument errors return without it.
  // OnMisuse may be unset, and the status is the same either way.
  const auto Refuse = [this](const std::string &Rule) {
    if (OnMisuse) OnMisuse(Rule);
    return EFI_INVALID_PARAMETER;
  };
  const UINT32 Access = Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  if (Access == EFI_VARIABLE_RUNTIME_ACCESS) {
    return Refuse("attributes " + std::to_string(Attributes) + " give runtime access without boot-service access");
  }
  const VariableKey Key{std::u16string(Name), *Guid};
  auto It = Vars_.find(Key);
  // Tested before the deletion branch, so a read-only variable can be neither rewritten nor
  // deleted through Set.
  if (It != Vars_.end() && It->second.ReadOnly) return EFI_WRITE_PROTECTED;
  // A stored variable keeps its attributes; only a deletion without access attributes may
  // name others.
  if (It != Vars_.end() && Access != 0 && It->second.Attributes != Attributes) {
    return Refuse(std::string(DataSize == 0 ? "deletes" : "rewrites") + " \"" + Utf16ToString(Key.first) +
                  "\" with attributes " + std::to_string(Attributes) + ", stored with " +
                  std::to_string(It->second.Attributes));
  }

  // A variable stored with attributes 7 is deleted by size 0 with attributes 7, or by attributes 0
  // whatever the size. Size 0 with attributes 3 was refused above.
  if (DataSize == 0 || Access == 0) {
    if (It == Vars_.end()) return EFI_NOT_FOUND;
    // A deletion counts as a non-volatile write too. The attributes are read before the erase,
    // which invalidates It.
    if ((It->second.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) ++NonVolatileWrites;
    Vars_.erase(It);
    return EFI_SUCCESS;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  // The name counts toward the limit, terminator included: "Lang" with 3 bytes of data takes (4 +
  // 1) * 2 + 3 = 13.
  const UINTN Size = (Key.first.size() + 1) * sizeof(CHAR16) + DataSize;
  if (Size > MaxVariableSize) {
    return Refuse("\"" + Utf16ToString(Key.first) + "\" with " + std::to_string(DataSize) + " bytes of data exceeds the " +
                  std::to_string(MaxVariableSize) + "-byte limit of a variable");
  }
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    // A rewrite frees the old copy's room. The attributes are known to match by now, so the old
    // copy is part of NonVolatileBytes and the subtraction cannot wrap. With 1000 bytes used,
    // replacing 100 by 150 is tested as 1050.
    const UINTN Replaced = It == Vars_.end() ? 0 : (Key.first.size() + 1) * sizeof(CHAR16) + It->second.Data.size();
    if (NonVolatileBytes() - Replaced + Size > NonVolatileCapacity) return EFI_OUT_OF_RESOURCES;
    ++NonVolatileWrites;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  // Has to come before the assignment below, which overwrites the old data. An identical write
  // still counts in NonVolatileWrites.
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 && It != Vars_.end() && It->second.Attributes == Attributes &&
      It->second.Data.size() == DataSize && std::memcmp(It->second.Data.data(), Bytes, DataSize) == 0) {
    ++IdenticalNonVolatileWrites;
  }
  Vars_[Key] = Variable{Attributes, std::vector<uint8_t>(Bytes, Bytes + DataSize), false};
  return EFI_SUCCESS;
}

UINTN VariableStore::NonVolatileBytes() const {
  UINTN Total = 0;
  for (const auto &[Key, V] : Vars_) {
    if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) Total += (Key.first.size() + 1) * sizeof(CHAR16) + V.Data.size();
  }
  return Total;
}

void VariableStore::Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, std::vector<uint8_t> Data,
                        bool ReadOnly) {
  // Replaces whatever is stored, read-only variables included, and leaves the write counters
  // alone.
  Vars_[{Name, Guid}] = Variable{Attributes, std::move(Data), ReadOnly};
}

const Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto It = Vars_.find({Name, Guid});
  // The pointer leads into the map: a rewrite changes what it shows, and erasing the variable
  // leaves it dangling.
  return It == Vars_.end() ? nullptr : &It->second;
}

void VariableStore::DropVolatile() {
  for (auto It = Vars_.begin(); It != Vars_.end();) {
    // erase returns the following element, so the loop header has no increment; stepping there as
    // well would skip one. Read-only variables get no exception.
    It = (It->second.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? std::next(It) : Vars_.erase(It);
  }
}

// The data and the name's UCS-2 code units go as binary values: a megabyte of data is one
// value, not a million numbers, and a name with any characters comes back as it was.
nlohmann::json VariableStore::ToJson() const {
  nlohmann::json Out = nlohmann::json::array();
  for (const auto &[Key, V] : Vars_) {
    std::vector<uint8_t> Name;
    // Low byte first on any host: 0x0041 becomes 41 00, and FromJson joins the pairs in the same
    // order.
    for (char16_t C : Key.first) Name.insert(Name.end(), {static_cast<uint8_t>(C), static_cast<uint8_t>(C >> 8)});
    Out.push_back({{"name", nlohmann::json::binary(std::move(Name))},
                   {"guid", GuidToString(Key.second)},
                   {"attributes", V.Attributes},
                   {"read_only", V.ReadOnly},
                   {"data", nlohmann::json::binary(V.Data)}});
  }
  return Out;
}

VariableStore VariableStore::FromJson(const nlohmann::json &Json) {
  VariableStore Store;
  for (const auto &V : Json) {
    const std::vector<uint8_t> &NameBytes = V.at("name").get_binary();
    std::u16string Name;
    // Stops before a lone last byte, so 5 bytes give 2 characters.
    for (size_t I = 0; I + 1 < NameBytes.size(); I += 2) Name += static_cast<char16_t>(NameBytes[I] | (NameBytes[I + 1] << 8));
    Store.Put(Name, *ParseGuid(V.at("guid").get<std::string>()), V.at("attributes").get<UINT32>(), V.at("data").get_binary(),
              V.at("read_only").get<bool>());
  }
  return Store;
}

}  // namespace sim
