/*
 * Models a byte-wide register file behind an index port and a data port and hooks it up to a
 * scenario's boot section. The section is registered during static initialisation with two
 * callbacks: one only parses, to reject bad input, the other fills the registers and then claims
 * the ports. Both use the same parser, so they accept the same sections.
 */
#include "sim/index_data_ports.h"

#include <memory>

#include "sim/platform.h"
#include "sim/scenario.h"
#include "sim/scenario_fields.h"

namespace sim {
namespace {

// 0xFF is both the last index of the 256-byte register file and the largest byte value; the
// applying callback indexes and narrows with no check of its own.
std::map<uint64_t, uint64_t> ParseSection(const nlohmann::json &Section) { return FieldNumberMap(Section, "", 0xFF, 0xFF); }

const bool kRegistered = [] {
  RegisterBootSection("index_data_ports", BootSection{
                                              [](const nlohmann::json &V) { ParseSection(V); },
                                              [](Platform &P, const nlohmann::json &V) {
                                                // The port handlers capture the model's address, so
                                                // the platform takes ownership instead of the model
                                                // dying with this callback.
                                                IndexDataPorts &Ports = P.Keep(std::make_unique<IndexDataPorts>());
                                                for (const auto &[Register, Value] : ParseSection(V)) {
                                                  Ports.Registers[Register] = static_cast<uint8_t>(Value);
                                                }
                                                Ports.Attach(P.Bus());
                                              },
                                          });
  return true;
}();

}  // namespace

// The selected index persists between accesses and does not advance: after 0x26 is written to the
// index port, each data access hits Registers[0x26] until another index is written.
void IndexDataPorts::Attach(HardwareBus &Bus) {
  Bus.Claim(Space::Io, kIndexPort, 1,
            HwDevice{"index port", [this](uint64_t, unsigned) { return uint64_t{Index}; },
                     [this](uint64_t, unsigned, uint64_t Value) { Index = static_cast<uint8_t>(Value); }});
  Bus.Claim(Space::Io, kDataPort, 1,
            HwDevice{"data port", [this](uint64_t, unsigned) { return uint64_t{Registers[Index]}; },
                     [this](uint64_t, unsigned, uint64_t Value) { Registers[Index] = static_cast<uint8_t>(Value); }});
}

}  // namespace sim
