// UEFI variables with GetVariable/GetNextVariableName/SetVariable semantics. Non-volatile
// variables survive into the next boot of a scenario; volatile ones do not.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/report/guid_names.h"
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

  // When false, SetVariable answers EFI_NOT_READY (no variable-write architectural protocol).
  bool WritesReady = true;
  uint64_t NonVolatileWrites = 0;  // flash writes and erases

  // The store as a JSON value with binary members (for CBOR, not for printing as JSON text).
  nlohmann::json ToJson() const;
  static VariableStore FromJson(const nlohmann::json &Json);

 private:
  std::map<VariableKey, Variable, VariableKeyLess> Vars_;
};

}  // namespace sim
