// What a boot changed in the variable store, for a person: each variable created, changed or
// deleted, with what changed in it rather than its whole value: the fields of a record that
// changed, the memory type bins whose pages changed, an option list before and after. The
// summary and the end of the trace print these rows; --json gives them with the whole values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/firmware/variable_store.h"

namespace hooksim {

struct VariableChangeRow {
  char Mark = '~';           // '+' created, '-' deleted, '~' changed
  std::string Name;          // "BootOrder", "Boot0002"
  std::string Guid;          // its GUID's name
  std::string Attributes;    // "NV+BS+RT" (after; before for a deleted one; "NV+BS -> NV+BS+RT")
  std::string Before, After; // the whole value, in one line: efibootmgr-like for boot options and orders, else decoded
  std::string Change;        // what a person reads: for '~' only what changed, for '+' the value, for '-' what it was
};
std::vector<VariableChangeRow> VariableChanges(const sim::VariableStore &Before, const sim::VariableStore &After);

// "[0001,0002]" for a BootOrder or DriverOrder.
std::string OrderText(const std::vector<uint8_t> &Data);
// "NV+BS+RT" for 7.
std::string AttributeNames(uint32_t Attributes);

}  // namespace hooksim
