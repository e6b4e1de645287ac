// I/O port register models on the hardware bus: an index/data pair in front of a file of byte
// registers, and a plain port register. The bus records every access. The platform has three:
// the register file behind 0x15EC (index) / 0x15EE (data), the extended RTC CMOS bank behind
// 0x72/0x73, and the 16-bit status register at 0x406. Without a model a port reads all ones.
// Scenario boot field: "io_ports": {"index_data_15ec": {"0x26": 1}, "port_406": 1,
// "cmos_72_73": {"0x3D": 4}}; registers not given read 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {

class Platform;

class IndexedRegisterFile {
 public:
  IndexedRegisterFile(Platform &P, uint16_t IndexPort, uint16_t DataPort, const std::string &Name);
  std::array<uint8_t, 256> Registers{};
  uint8_t Index = 0;  // the last value written to the index port
};

class PortRegister {
 public:
  PortRegister(Platform &P, uint16_t Port, unsigned Width, const std::string &Name);
  uint64_t Value = 0;  // read-only to the driver: writes are recorded and dropped
};

// The three models the fast-boot policy reads, made, kept and claimed on the bus.
IndexedRegisterFile &InstallIndexDataPorts15EC(Platform &P);
IndexedRegisterFile &InstallExtendedCmos(Platform &P);
PortRegister &InstallStatusPort406(Platform &P);

}  // namespace sim
