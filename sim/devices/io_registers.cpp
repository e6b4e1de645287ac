/*
 * Claims I/O ports with callbacks that capture this, so a register object must keep its address
 * for as long as the bus can call it.
 */
#include "sim/devices/io_registers.h"

namespace sim {
namespace {

// Shifting a 64-bit value by 64 is undefined, hence the separate case from 8 bytes up; width 2
// gives 0xFFFF.
uint64_t Mask(unsigned Width) { return Width >= 8 ? ~0ULL : (1ULL << (8 * Width)) - 1; }

}  // namespace

IndexedRegisterFile::IndexedRegisterFile(HardwareContext &P, uint16_t IndexPort, uint16_t DataPort, const std::string &Name) {
  P.Bus().Claim(Space::Io, IndexPort, 1,
                {Name + " index", [this](uint64_t, unsigned) { return Index; },
                 [this](uint64_t, unsigned, uint64_t V) { Index = static_cast<uint8_t>(V); }});
  P.Bus().Claim(Space::Io, DataPort, 1,
                {Name + " data", [this](uint64_t, unsigned) { return Registers[Index]; },
                 [this](uint64_t, unsigned, uint64_t V) { Registers[Index] = static_cast<uint8_t>(V); }});
}

PortRegister::PortRegister(HardwareContext &P, uint16_t Port, unsigned Width, const std::string &Name) {
  // Offset counts bytes: with Value 0x1234, a one-byte read at offset 1 gives 0x12.
  P.Bus().Claim(Space::Io, Port, Width,
                {Name, [this](uint64_t Offset, unsigned W) { return (Value >> (8 * Offset)) & Mask(W); }, nullptr});
}

}  // namespace sim
