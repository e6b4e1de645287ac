// The platform's index/data I/O port pair 0x15EC/0x15EE: a byte written to 0x15EC selects a
// register, 0x15EE reads or writes it. A 256-byte register file; unset registers read 0.
// Scenario boot section "index_data_ports": {"0x26": "0x04"}. Without the model the ports are
// unclaimed and read all ones, as on the virtual machine.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class HardwareBus;

class IndexDataPorts {
 public:
  static constexpr uint16_t kIndexPort = 0x15EC;
  static constexpr uint16_t kDataPort = 0x15EE;
  // Claims the two ports on Bus; the model must outlive the bus's use of it.
  void Attach(HardwareBus &Bus);

  std::array<uint8_t, 256> Registers{};
  uint8_t Index = 0;
};

}  // namespace sim
