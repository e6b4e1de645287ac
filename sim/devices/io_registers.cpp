/*
 * Provides simple port-mapped registers, either an index/data pair or a single read-only value,
 * and lets a scenario set them up through its "io_ports" field. The field is registered during
 * static initialisation with two callbacks, one that checks the JSON and one that installs the
 * devices and fills them. The Install functions can also be called directly; each creates its
 * device through the platform, and the device's constructor claims the ports.
 */
#include "sim/devices/io_registers.h"

#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

// JSON object keys are strings, so the index goes through ScenarioNumber just as the value does.
// The results are dropped here; PutRegisters converts them again.
void CheckRegisters(const nlohmann::json &Values, const std::string &Path) {
  if (!Values.is_object()) throw ScenarioError(Path + ": expected an object of register indexes and byte values");
  for (const auto &[Index, Value] : Values.items()) {
    ScenarioNumber(Index, Path + "." + Index, 0xFF);
    ScenarioNumber(Value, Path + "." + Index, 0xFF);
  }
}

void PutRegisters(IndexedRegisterFile &File, const nlohmann::json &Values) {
  for (const auto &[Index, Value] : Values.items()) {
    // Only the listed registers are set; the others keep the value they already have.
    File.Registers[ScenarioNumber(Index, Index, 0xFF)] = static_cast<uint8_t>(ScenarioNumber(Value, Index, 0xFF));
  }
}

// The variable exists only for the side effect of its initialiser, hence maybe_unused.
[[maybe_unused]] const bool kRegistered = [] {
  RegisterBootField("io_ports",
                    {[](const nlohmann::json &V, const std::string &Path) {
                       ScenarioOnlyKeys(V, Path, {"index_data_15ec", "port_406", "cmos_72_73"});
                       if (V.contains("index_data_15ec")) CheckRegisters(V.at("index_data_15ec"), Path + ".index_data_15ec");
                       if (V.contains("cmos_72_73")) CheckRegisters(V.at("cmos_72_73"), Path + ".cmos_72_73");
                       if (V.contains("port_406")) ScenarioNumber(V.at("port_406"), Path + ".port_406", 0xFFFF);
                     },
                     [](Platform &P, const nlohmann::json &V) {
                       // A device is installed only if its key is present, so an absent key adds
                       // no claim. An empty object still installs the ports, with no register set.
                       if (V.contains("index_data_15ec")) PutRegisters(InstallIndexDataPorts15EC(P), V.at("index_data_15ec"));
                       if (V.contains("cmos_72_73")) PutRegisters(InstallExtendedCmos(P), V.at("cmos_72_73"));
                       if (V.contains("port_406")) InstallStatusPort406(P).Value = ScenarioNumber(V.at("port_406"), "port_406");
                     }});
  return true;
}();

uint64_t Mask(unsigned Width) { return Width >= 8 ? ~0ULL : (1ULL << (8 * Width)) - 1; }

}  // namespace

IndexedRegisterFile::IndexedRegisterFile(Platform &P, uint16_t IndexPort, uint16_t DataPort, const std::string &Name) {
  // The index stays as written until the next index write, and data accesses do not advance it:
  // after 0x10 is written to the index port, every data access reaches register 0x10. The
  // callbacks hold this, so the object must stay at its address while the bus can call them.
  P.Bus().Claim(Space::Io, IndexPort, 1,
                {Name + " index", [this](uint64_t, unsigned) { return Index; },
                 [this](uint64_t, unsigned, uint64_t V) { Index = static_cast<uint8_t>(V); }});
  P.Bus().Claim(Space::Io, DataPort, 1,
                {Name + " data", [this](uint64_t, unsigned) { return Registers[Index]; },
                 [this](uint64_t, unsigned, uint64_t V) { Registers[Index] = static_cast<uint8_t>(V); }});
}

PortRegister::PortRegister(Platform &P, uint16_t Port, unsigned Width, const std::string &Name) {
  P.Bus().Claim(Space::Io, Port, Width,
                {Name, [this](uint64_t Offset, unsigned W) { return (Value >> (8 * Offset)) & Mask(W); }, nullptr});
}

IndexedRegisterFile &InstallIndexDataPorts15EC(Platform &P) {
  return P.Make<IndexedRegisterFile>(P, 0x15EC, 0x15EE, "index/data pair 0x15EC/0x15EE");
}

IndexedRegisterFile &InstallExtendedCmos(Platform &P) {
  return P.Make<IndexedRegisterFile>(P, 0x72, 0x73, "extended CMOS 0x72/0x73");
}

// Claims two bytes, so 0x406 and 0x407 both reach this register.
PortRegister &InstallStatusPort406(Platform &P) { return P.Make<PortRegister>(P, 0x406, 2, "status port 0x406"); }

}  // namespace sim
