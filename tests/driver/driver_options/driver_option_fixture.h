// What the driver option tests share: UINT16 orders, option names, device paths of given
// nodes, and marking the records of mDriverOptionList resident (they live for the whole boot).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver_options/driver_option.h"
#include "sim/trace/guid_names.h"
#include "sim/scenario/load_option.h"
#include "sim/firmware/pool_ledger.h"
#include "sim/firmware/resident_records.h"

namespace sim::testing {

using Bytes = std::vector<uint8_t>;
using Numbers = std::vector<uint16_t>;

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}
inline Bytes Order(const Numbers &N) {
  Bytes Out;
  for (uint16_t V : N) {
    Out.push_back(static_cast<uint8_t>(V));
    Out.push_back(static_cast<uint8_t>(V >> 8));
  }
  return Out;
}
inline std::u16string OptionName(uint16_t Number) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "Driver%04X", Number);
  return StringToUtf16(Buf);
}

// A device path of these nodes, ended by END_ENTIRE.
inline Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out = Cat(Nodes);
  const Bytes End = EndNode();
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

inline Numbers Listed() {
  Numbers Out;
  for (const PLATFORM_DRIVER_OPTION *O = mDriverOptionList; O != nullptr; O = O->Next) Out.push_back(O->OptionNumber);
  return Out;
}
inline void MarkListResident(PoolLedger &Pool) { MarkResidentRecords(Pool); }

}  // namespace sim::testing
