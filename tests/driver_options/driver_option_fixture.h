// What the driver option tests share: UINT16 orders, option names, device paths built node by
// node, and marking the records of mDriverOptionList resident (they live for the whole boot).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver_options/driver_option.h"
#include "sim/guid_names.h"
#include "sim/load_option.h"
#include "sim/pool_ledger.h"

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

// Device path nodes: PciRoot(Uid), Pci(Device,Function), a controller node and a file name.
inline Bytes PciRootNode(uint32_t Uid = 0) {
  return DevicePathNode(0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, static_cast<uint8_t>(Uid), 0, 0, 0});
}
inline Bytes PciNode(uint8_t Device, uint8_t Function = 0) { return DevicePathNode(0x01, 0x01, {Function, Device}); }
inline Bytes ControllerNode(uint8_t N) { return DevicePathNode(0x01, 0x05, {N, 0, 0, 0}); }
inline Bytes FileNode(const std::string &Name) {
  Bytes Payload;
  for (char C : Name) {
    Payload.push_back(static_cast<uint8_t>(C));
    Payload.push_back(0);
  }
  Payload.push_back(0);
  Payload.push_back(0);
  return DevicePathNode(0x04, 0x04, Payload);
}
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
inline void MarkListResident(PoolLedger &Pool) {
  for (const PLATFORM_DRIVER_OPTION *O = mDriverOptionList; O != nullptr; O = O->Next) {
    const VOID *Buffers[] = {O, O->Description, O->FilePathList, O->OptionalData, O->Variable};
    for (const VOID *B : Buffers) {
      if (B != nullptr) Pool.MarkResident(B);
    }
  }
}

}  // namespace sim::testing
