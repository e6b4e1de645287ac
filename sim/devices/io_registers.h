// I/O port register models on the hardware bus: an index/data pair in front of a file of byte
// registers, and a plain port register. The bus records every access. The platform has three:
// the register file behind 0x15EC (index) / 0x15EE (data), the extended RTC CMOS bank behind
// 0x72/0x73, and the 16-bit status register at 0x406. Without a model a port reads all ones.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>

#include "sim/devices/hardware_context.h"

namespace sim {

class IndexedRegisterFile {
 public:
  IndexedRegisterFile(HardwareContext &P, uint16_t IndexPort, uint16_t DataPort, const std::string &Name);
  std::array<uint8_t, 256> Registers{};
  uint8_t Index = 0;  // the last value written to the index port
};

class PortRegister {
 public:
  PortRegister(HardwareContext &P, uint16_t Port, unsigned Width, const std::string &Name);
  uint64_t Value = 0;  // read-only to the driver: writes are recorded and dropped
};

// What a scenario sets of the three: the registers given (the others read 0), and the status
// port's value when it is there at all.
struct IoPortSettings {
  std::optional<std::array<uint8_t, 256>> IndexData15EC;
  std::optional<std::array<uint8_t, 256>> ExtendedCmos;
  std::optional<uint16_t> StatusPort406;
};

}  // namespace sim
