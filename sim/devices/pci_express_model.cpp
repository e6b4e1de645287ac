#include "sim/devices/pci_express_model.h"

#include <cstdio>

#include "sim/devices/device_events.h"

namespace sim {
namespace {

constexpr const char *kWindowName = "PCI Express window";

// Width is in bytes throughout these classes; only texts show bits.
std::string Bits(unsigned Width) { return std::to_string(8 * Width) + "-bit"; }

}  // namespace

std::string PciLocationText(const PciLocation &L) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "%02X:%02X.%u", L.Bus, L.Device, L.Function);
  return Buf;
}

// ---- PciFunction -----------------------------------------------------------------------------

PciFunction::PciFunction(HardwareContext &P, std::string Name) : P_(P), Name_(std::move(Name)) {}

// Defining an offset again replaces the earlier register. Width must not exceed 4, since
// Overlapping looks no further back than that.
void PciFunction::DefineRegister(uint32_t Offset, unsigned Width, std::string Name, bool ReadOnly, ReadHandler Read,
                                 WriteHandler Write) {
  Registers_[Offset] = Register{Width, std::move(Name), ReadOnly, std::move(Read), std::move(Write)};
}

// Stores little-endian and ignores read-only marks and handlers: Poke(0x00, 2, 0x8086) puts 0x86
// at 0 and 0x80 at 1. Bytes past the end of the space are dropped, and Peek reads them as 0.
void PciFunction::Poke(uint32_t Offset, unsigned Width, uint32_t Value) {
  for (unsigned I = 0; I < Width && Offset + I < Space_.size(); ++I) Space_[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
}

uint32_t PciFunction::Peek(uint32_t Offset, unsigned Width) const {
  uint32_t Value = 0;
  for (unsigned I = 0; I < Width && Offset + I < Space_.size(); ++I) Value |= static_cast<uint32_t>(Space_[Offset + I]) << (8 * I);
  return Value;
}

// Returns the first declared register that shares a byte with the access, or null for plain bytes.
// A 1-byte access at 0xD7 starts the search at 0xD4 and hits a 4-byte register there, because 0xD4
// + 4 is above 0xD7.
const std::pair<const uint32_t, PciFunction::Register> *PciFunction::Overlapping(uint32_t Offset, unsigned Width) const {
  // Registers are at most 4 bytes wide, so one starting 3 bytes below the access is the
  // farthest that can reach into it.
  for (auto It = Registers_.lower_bound(Offset >= 3 ? Offset - 3 : 0); It != Registers_.end() && It->first < Offset + Width; ++It) {
    if (It->first + It->second.Width > Offset) return &*It;
  }
  return nullptr;
}

// Null passes, as undeclared bytes may be accessed at any width. For a declared register both
// start and width must match; otherwise the misuse is recorded and the caller decides what the
// access still does.
bool PciFunction::Checked(const std::pair<const uint32_t, Register> *R, uint32_t Offset, unsigned Width, const char *What) {
  if (R == nullptr || (R->first == Offset && R->second.Width == Width)) return true;
  char Buf[160];
  std::snprintf(Buf, sizeof(Buf), "%s %s of 0x%X; %s is %u bits at 0x%X", Bits(Width).c_str(), What, Offset,
                R->second.Name.c_str(), 8 * R->second.Width, R->first);
  RecordMisuse(P_, Name_, Buf);
  return false;
}

uint32_t PciFunction::Read(const PciLocation &At, uint32_t Offset, unsigned Width) {
  // Set before any handler runs, so that Location() is right inside it.
  Location_ = At;
  const auto *R = Overlapping(Offset, Width);
  // A mismatched read is recorded but still returns the stored bytes, without running the handler.
  // Side effects such as counting therefore happen only for exact reads.
  if (!Checked(R, Offset, Width, "read") || R == nullptr || !R->second.Read) return Peek(Offset, Width);
  return R->second.Read();
}

void PciFunction::Write(const PciLocation &At, uint32_t Offset, unsigned Width, uint32_t Value) {
  Location_ = At;
  const auto *R = Overlapping(Offset, Width);
  // Unlike a mismatched read, a mismatched write has no effect beyond the record.
  if (!Checked(R, Offset, Width, "write")) return;
  if (R == nullptr) {
    Poke(Offset, Width, Value);
    return;
  }
  if (R->second.ReadOnly) {
    RecordMisuse(P_, Name_, "write of " + HexValue(Value) + " to the read-only " + R->second.Name);
    return;
  }
  // A write handler takes the place of storing: it must Poke the value itself if Peek or a read
  // without a handler is to see it.
  if (R->second.Write) {
    R->second.Write(Value);
  } else {
    Poke(Offset, Width, Value);
  }
}

// ---- PciRootPort -----------------------------------------------------------------------------

PciRootPort::PciRootPort(HardwareContext &P, PciLocation At, uint32_t VendorDeviceId)
    : PciFunction(P, "root port " + PciLocationText(At)), At_(At) {
  Poke(0x00, 4, VendorDeviceId);
  DefineRegister(0x00, 4, "vendor and device id", true);
  for (const uint32_t Offset : {0x19u, 0x1Au}) {
    const bool Secondary = Offset == 0x19;
    DefineRegister(Offset, 1, Secondary ? "secondary bus number" : "subordinate bus number", false, nullptr,
                   [this, Offset, Secondary](uint32_t Value) {
                     Poke(Offset, 1, Value);
                     RecordDevice(P_, Name(), "root_port_bus",
                                  Name() + ": " + (Secondary ? "secondary" : "subordinate") + " bus = " + HexValue(Value & 0xFF, 2),
                                  {{"register", Offset}, {"value", Value & 0xFF}});
                   });
  }
}

// For set-up: goes past the write handlers, so no root_port_bus event is recorded.
void PciRootPort::SetBuses(uint8_t Secondary, uint8_t Subordinate) {
  Poke(0x19, 1, Secondary);
  Poke(0x1A, 1, Subordinate);
}

// ---- PciExpressModel -------------------------------------------------------------------------

PciExpressModel::PciExpressModel(HardwareContext &P) : P_(P) {
  HwDevice Window;
  Window.Name = kWindowName;
  Window.Decoded = true;
  Window.Read = [this](uint64_t Offset, unsigned Width) { return Read(Offset, Width); };
  Window.Write = [this](uint64_t Offset, unsigned Width, uint64_t Value) { Write(Offset, Width, Value); };
  P.Bus().Claim(Space::Mmio, kBase, kSize, std::move(Window));
}

// The inverse of the decoding in Read and Write. For 00:1F.1, register 0xD0: 0x1F × 0x8000 +
// 0x1000 + 0xD0 = 0xF90D0, giving 0xF00F90D0.
uint64_t PciExpressModel::Address(const PciLocation &L, uint32_t Register) {
  return kBase + L.Bus * 0x100000ULL + L.Device * 0x8000ULL + L.Function * 0x1000ULL + Register;
}

// Attaching to an occupied slot replaces its function. Root ports should come in through
// AddRootPort, because a port attached only here is not searched for other buses.
void PciExpressModel::Attach(uint8_t Device, uint8_t Function, std::shared_ptr<PciFunction> F) {
  Bus0_[static_cast<uint16_t>(Device * 8 + Function)] = std::move(F);
}

std::shared_ptr<PciRootPort> PciExpressModel::AddRootPort(uint8_t Device, uint8_t Function, uint32_t VendorDeviceId) {
  auto Port = std::make_shared<PciRootPort>(P_, PciLocation{0, Device, Function}, VendorDeviceId);
  Attach(Device, Function, Port);
  RootPorts_.push_back(Port);
  return Port;
}

PciRootPort *PciExpressModel::RootPort(uint8_t Device, uint8_t Function) const {
  for (const auto &Port : RootPorts_) {
    if (Port->At().Device == Device && Port->At().Function == Function) return Port.get();
  }
  return nullptr;
}

// Presence is not checked for the function returned, so callers must do that, and Downstream may
// be null.
PciFunction *PciExpressModel::Find(const PciLocation &L) const {
  if (L.Bus == 0) {
    auto It = Bus0_.find(static_cast<uint16_t>(L.Device * 8 + L.Function));
    return It == Bus0_.end() ? nullptr : It->second.get();
  }
  for (const auto &Port : RootPorts_) {
    const uint8_t Secondary = Port->SecondaryBus();
    // A secondary number of 0 means the port is not set up yet and forwards nothing. Otherwise the
    // first present port whose range holds the bus decides, even if the answer is null: with
    // secondary 1 and subordinate 3, 01:00.0 reaches Downstream, while 02:00.0 finds nothing and
    // no later port is tried.
    if (!Port->Present() || Secondary == 0 || L.Bus < Secondary || L.Bus > Port->SubordinateBus()) continue;
    if (L.Bus == Secondary && L.Device == 0 && L.Function == 0) return Port->Downstream.get();
    return nullptr;
  }
  return nullptr;
}

bool PciExpressModel::Valid(uint64_t Offset, unsigned Width, const char *What) {
  // Alignment also ensures that an access never crosses from one function's 4096 bytes into the
  // next. The width test comes first, which keeps a width of 0 out of the modulo.
  if ((Width == 1 || Width == 2 || Width == 4) && Offset % Width == 0) return true;
  RecordMisuse(P_, kWindowName, Bits(Width) + " " + What + " at " + HexValue(kBase + Offset) + " (configuration accesses are aligned 8, 16 or 32 bits)");
  return false;
}

uint64_t PciExpressModel::Read(uint64_t Offset, unsigned Width) {
  if (!Valid(Offset, Width, "read")) return ~0ULL;
  const PciLocation L{static_cast<uint8_t>(Offset >> 20), static_cast<uint8_t>((Offset >> 15) & 0x1F),
                      static_cast<uint8_t>((Offset >> 12) & 0x7)};
  PciFunction *F = Find(L);
  // Reads ask Answers, which can refuse single registers, while Write asks only Present. A
  // function that is coming up can thus accept a write to a register that still reads all ones.
  if (F == nullptr || !F->Answers(static_cast<uint32_t>(Offset & 0xFFF))) return ~0ULL;
  return F->Read(L, static_cast<uint32_t>(Offset & 0xFFF), Width);
}

void PciExpressModel::Write(uint64_t Offset, unsigned Width, uint64_t Value) {
  if (!Valid(Offset, Width, "write")) return;
  const PciLocation L{static_cast<uint8_t>(Offset >> 20), static_cast<uint8_t>((Offset >> 15) & 0x1F),
                      static_cast<uint8_t>((Offset >> 12) & 0x7)};
  PciFunction *F = Find(L);
  if (F == nullptr || !F->Present()) return;
  F->Write(L, static_cast<uint32_t>(Offset & 0xFFF), Width, static_cast<uint32_t>(Value));
}

}  // namespace sim
