// UEFI variables with GetVariable/GetNextVariableName/SetVariable semantics. Non-volatile
// variables survive into the next boot of a scenario; volatile ones do not.
//
// SetVariable follows the UEFI rules on attributes: a stored variable keeps the attributes it
// was stored with, so rewriting or deleting it with other attributes is refused with
// EFI_INVALID_PARAMETER and changes nothing, except a deletion with no access attributes
// (attributes 0), which deletes whatever it was stored with; runtime access without
// boot-service access is refused; a variable whose name and data together exceed
// MaxVariableSize is refused with EFI_INVALID_PARAMETER, as a variable driver does, and one
// that does not fit in what is left of NonVolatileCapacity with EFI_OUT_OF_RESOURCES. Each
// refusal but the last (a full store is no caller's fault) is also reported to OnMisuse.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/trace/guid_names.h"
#include "uefi/base.h"

namespace sim {

struct Variable {
  UINT32 Attributes = 0;
  std::vector<uint8_t> Data;
  bool ReadOnly = false;  // SetVariable answers EFI_WRITE_PROTECTED
};

using VariableKey = std::pair<std::u16string, EFI_GUID>;
// Name first, then the GUID's bytes: a stable order for GetNextVariableName.
struct VariableKeyLess {
  bool operator()(const VariableKey &A, const VariableKey &B) const {
    if (A.first != B.first) return A.first < B.first;
    return sim::operator<(A.second, B.second);
  }
};

class VariableStore {
 public:
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) const;
  EFI_STATUS GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const;
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data);

  // Direct access for scenarios and tests.
  void Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, std::vector<uint8_t> Data,
           bool ReadOnly = false);
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  void Erase(const std::u16string &Name, const EFI_GUID &Guid) { Vars_.erase({Name, Guid}); }
  const std::map<VariableKey, Variable, VariableKeyLess> &All() const { return Vars_; }
  // What the next boot sees: the non-volatile variables only.
  void DropVolatile();
  // Bytes of names and data of the non-volatile variables.
  UINTN NonVolatileBytes() const;

  // When false, SetVariable answers EFI_NOT_READY (no variable-write architectural protocol).
  bool WritesReady = true;
  // The store's limits: bytes of one variable's name (its terminator included) and data, and
  // bytes of names and data of all non-volatile variables.
  UINTN MaxVariableSize = 0x8000;
  UINTN NonVolatileCapacity = 0x40000;
  // Told the rule a refused SetVariable broke.
  std::function<void(const std::string &Rule)> OnMisuse;
  uint64_t NonVolatileWrites = 0;  // flash writes and erases
  // Of those, the writes that stored the attributes and bytes already stored: on a flash store,
  // which is a log, each still appends a record and brings the next reclaim closer.
  uint64_t IdenticalNonVolatileWrites = 0;

  // The store as a JSON value with binary members (for CBOR, not for printing as JSON text).
  nlohmann::json ToJson() const;
  static VariableStore FromJson(const nlohmann::json &Json);

 private:
  std::map<VariableKey, Variable, VariableKeyLess> Vars_;
};

}  // namespace sim
