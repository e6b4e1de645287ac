/*
 * Answers the driver's accesses to the PCH by looking registers up in a map that Layout builds for
 * the current series. Window reads and writes go through ReadPcr and WritePcr; a message posted on
 * the P2SB bridge waits there until a status read completes it and runs PchModel::Sideband. Both
 * paths act on the same pads, so a lock set by a message decides what a later DW0 write does. Pad
 * references and register entries hold only until the next SetLpcDeviceId, which rebuilds them
 * all.
 */
#include "sim/devices/pch_model.h"

#include <stdexcept>

#include "sim/devices/device_events.h"

namespace sim {
namespace {

constexpr const char *kPcrName = "PCH private registers";
constexpr const char *kSidebandName = "P2SB sideband";
constexpr uint8_t kGpioLockOpcode = 0x13;
constexpr uint16_t kRoutingWord = 0xF000;
constexpr uint8_t kFirstRootPortController = 0x80;

// A read-only 16-bit id register.
class LpcBridge : public PciFunction {
 public:
  LpcBridge(HardwareContext &P, uint64_t &Reads) : PciFunction(P, "LPC bridge 00:1F.0") {
    Poke(0x00, 2, 0x8086);
    DefineRegister(0x00, 2, "vendor id", true);
    // Reads refers to the counter in PchModel, so only reads that come through this handler count;
    // LpcDeviceId uses Peek and leaves the counter alone.
    DefineRegister(0x02, 2, "device id", true, [this, &Reads] {
      ++Reads;
      return Peek(0x02, 2);
    });
  }
};

// Used for trace text only: of these opcodes Sideband carries out just the GPIO lock and answers
// the others with response 1.
std::string OpcodeName(uint8_t Opcode) {
  switch (Opcode) {
    case 0x00: return "memory read";
    case 0x01: return "memory write";
    case 0x04: return "configuration read";
    case 0x05: return "configuration write";
    case 0x06: return "private register read";
    case 0x07: return "private register write";
    case kGpioLockOpcode: return "GPIO lock";
    default: return "opcode " + HexValue(Opcode, 2);
  }
}

}  // namespace

// ---- P2SB --------------------------------------------------------------------------------

P2sbBridge::P2sbBridge(HardwareContext &P, Executor Execute) : PciFunction(P, "P2SB 00:1F.1"), Execute_(std::move(Execute)) {
  Poke(0x00, 2, 0x8086);
  DefineRegister(0x00, 2, "vendor id", true);
  DefineRegister(0xD0, 4, "sideband target", false);
  DefineRegister(0xD4, 4, "sideband data", false);
  DefineRegister(0xD8, 2, "sideband status and opcode", false, [this] { return ReadStatus(); },
                 [this](uint32_t V) { WriteStatus(V); });
  DefineRegister(0xDA, 2, "sideband routing", false);
  DefineRegister(0xDC, 4, "sideband upper offset", false);
}

// Time on this interface is counted in reads, not microseconds. With BusyReads = 1 the first read
// after a post shows busy and the second completes the message. Reads used up by InitialBusyReads
// do not count towards a posted message.
uint32_t P2sbBridge::ReadStatus() {
  ++StatusReads_;
  if (AlwaysBusy) return Status_ | 1u;
  if (InitialBusyReads > 0) {
    --InitialBusyReads;
    return Status_ | 1u;
  }
  if (Posted_) {
    if (NeverCompletes || BusyLeft_ > 0) {
      if (BusyLeft_ > 0) --BusyLeft_;
      return Status_ | 1u;
    }
    Posted_ = false;
    SidebandMessage &M = Messages_.back();
    // The message takes effect only here, at the read that finds it complete; a driver that posts
    // and never polls changes no pad. A forced response skips the execution, so the pads stay as
    // they were. The last entry is the one in flight, since WriteStatus refuses a second post.
    M.Response = ForcedResponse ? *ForcedResponse : Execute_(M);
    // Clears busy and the old response, then puts the new one in bits 2-1: status 0x1300 with
    // response 1 becomes 0x1302.
    Status_ = static_cast<uint16_t>((Status_ & ~0x7u) | ((M.Response & 0x3u) << 1));
    RecordDevice(P_, kSidebandName, "sideband",
                 std::string(kSidebandName) + ": " + OpcodeName(M.Opcode) + " to port " + HexValue(M.Port, 2) + " register " +
                     HexValue(M.Offset, 4) + ", data " + HexValue(M.Data, 8) + " -> " +
                     (M.Response == 0 ? "success" : "response " + std::to_string(M.Response)),
                 {{"port", M.Port}, {"offset", M.Offset}, {"opcode", M.Opcode}, {"data", M.Data}, {"response", M.Response}});
  }
  return Status_;
}

void P2sbBridge::WriteStatus(uint32_t Value) {
  const bool Busy = AlwaysBusy || InitialBusyReads > 0 || Posted_;
  // Without the start bit the word is just stored, even while busy, and a message in flight goes
  // on. Bit 0 is never kept in Status_; ReadStatus adds it.
  if ((Value & 1u) == 0) {
    Status_ = static_cast<uint16_t>(Value & ~1u);
    return;
  }
  if (Busy) {
    RecordMisuse(P_, Name(), "message posted while the interface was busy; it is lost");
    return;
  }
  SidebandMessage M;
  // The registers are copied at the post, so later writes to them do not alter this message.
  // Target 0x12000080 with upper offset 0 gives port 0x12, register 0x0080.
  M.Port = static_cast<uint8_t>(Peek(0xD0, 4) >> 24);
  M.Offset = (Peek(0xDC, 4) << 16) | (Peek(0xD0, 4) & 0xFFFF);
  M.Opcode = static_cast<uint8_t>(Value >> 8);
  M.Data = Peek(0xD4, 4);
  M.Routing = static_cast<uint16_t>(Peek(0xDA, 2));
  M.StatusWritten = Status_;
  M.StartWritten = static_cast<uint16_t>(Value);
  Messages_.push_back(M);
  Status_ = static_cast<uint16_t>(Value & ~1u);
  // Stays set until a status read completes the message, so a driver that posts again without
  // polling loses the second one.
  Posted_ = true;
  BusyLeft_ = BusyReads;
}

// ---- PCH ---------------------------------------------------------------------------------

PchModel::PchModel(HardwareContext &P, PciExpressModel &Pci) : P_(P) {
  Lpc_ = std::make_shared<LpcBridge>(P, LpcReads_);
  Pci.Attach(31, 0, Lpc_);
  P2sb_ = std::make_shared<P2sbBridge>(P, [this](const SidebandMessage &M) { return Sideband(M); });
  Pci.Attach(31, 1, P2sb_);
  HwDevice Window;
  Window.Name = kPcrName;
  Window.Decoded = true;
  Window.Read = [this](uint64_t Offset, unsigned Width) { return ReadPcr(Offset, Width); };
  Window.Write = [this](uint64_t Offset, unsigned Width, uint64_t Value) { WritePcr(Offset, Width, Value); };
  P.Bus().Claim(Space::Mmio, kPcrBase, kPcrSize, std::move(Window));
  // Comes last because it pokes the LPC bridge created above; 0xA305 selects layout A and fills
  // the pad list.
  SetLpcDeviceId(0xA305);
}

void PchModel::SetLpcDeviceId(uint16_t DeviceId) {
  Lpc_->Poke(0x02, 2, DeviceId);
  // The mask drops the low five bits, so ids 0x9D80 to 0x9D9F count as series B.
  SeriesB_ = (DeviceId & 0xFFE0) == 0x9D80;
  Layout();
}

uint16_t PchModel::LpcDeviceId() const { return static_cast<uint16_t>(Lpc_->Peek(0x02, 2)); }

// Rebuilds pads and register map from nothing, so ownership, locks and external levels set earlier
// are lost. RootPortFunctionMap keeps its values.
void PchModel::Layout() {
  Pads_.clear();
  GroupFirstPad_.clear();
  Registers_.clear();
  const auto &Groups = GpioLayout(SeriesB_);
  for (size_t G = 0; G < Groups.size(); ++G) {
    const GpioGroupLayout &L = Groups[G];
    GroupFirstPad_.push_back(Pads_.size());
    for (uint16_t N = 0; N < L.PadCount; ++N) {
      Pad Pad;
      Pad.Name = std::string(L.Name) + std::to_string(N);
      // Group 1, pad 5 of layout A gets id 0x03010005.
      Pad.Id = (static_cast<uint32_t>(GpioChipsetId(SeriesB_)) << 24) | (static_cast<uint32_t>(G) << 16) | N;
      Pad.Port = L.Port;
      Pad.Dw0Register = static_cast<uint16_t>(L.PadConfigBase + N * 16);
      for (unsigned D = 0; D < 4; ++D) {
        // Pads_.size() is this pad's own index, as it is appended only after the loop.
        Registers_[L.Port * 0x10000u + Pad.Dw0Register + 4 * D] = {Kind::PadDword, G, Pads_.size(), D};
      }
      Pads_.push_back(Pad);
    }
    // Both counts round up: 20 pads need 3 ownership registers and 1 TX-lock register.
    for (size_t K = 0; K < (L.PadCount + 7u) / 8u; ++K) Registers_[L.Port * 0x10000u + L.OwnershipBase + 4 * K] = {Kind::Ownership, G, K, 0};
    for (size_t K = 0; K < (L.PadCount + 31u) / 32u; ++K) Registers_[L.Port * 0x10000u + L.TxLockBase + 8 * K] = {Kind::TxLock, G, K, 0};
  }
  for (size_t C = 0; C < RootPortFunctionMap.size(); ++C) {
    Registers_[(kFirstRootPortController + C) * 0x10000u] = {Kind::RootPortMap, C, 0, 0};
  }
}

PchModel::Pad &PchModel::PadById(uint32_t Id) {
  for (Pad &P : Pads_) {
    if (P.Id == Id) return P;
  }
  throw std::invalid_argument("no GPIO pad " + HexValue(Id, 8) + " on this PCH series");
}

void PchModel::SetAllOwnership(uint8_t Ownership) {
  for (Pad &P : Pads_) P.Ownership = Ownership;
}

// Register must fit in 16 bits: 0x10000 on port 0x80 would give the key of register 0 on port
// 0x81.
const PchModel::RegisterRef *PchModel::Find(uint8_t Port, uint32_t Register) const {
  auto It = Registers_.find(Port * 0x10000u + Register);
  return It == Registers_.end() ? nullptr : &It->second;
}

// Returns the pads in bit order, which the callers rely on when they step through the fields. It
// stops at the group's end: with 20 pads, ownership register 2 covers pads 16 to 19 and its upper
// 16 bits read 0.
std::vector<PchModel::Pad *> PchModel::PadsOf(const RegisterRef &R) {
  const GpioGroupLayout &L = GpioLayout(SeriesB_)[R.Group];
  const size_t PerRegister = R.What == Kind::Ownership ? 8 : 32;
  std::vector<Pad *> Out;
  for (size_t N = R.Index * PerRegister; N < L.PadCount && N < (R.Index + 1) * PerRegister; ++N) {
    Out.push_back(&Pads_[GroupFirstPad_[R.Group] + N]);
  }
  return Out;
}

std::string PchModel::Where(uint8_t Port, uint32_t Register) const {
  return "port " + HexValue(Port, 2) + " register " + HexValue(Register, 4);
}

uint64_t PchModel::ReadPcr(uint64_t Offset, unsigned Width) {
  const uint8_t Port = static_cast<uint8_t>(Offset >> 16);
  const uint32_t Register = static_cast<uint32_t>(Offset & 0xFFFF);
  if (Width != 4 || Register % 4 != 0) {
    RecordMisuse(P_, kPcrName, std::to_string(8 * Width) + "-bit read of " + Where(Port, Register) + " (only aligned 32-bit accesses)");
    return ~0ULL;
  }
  const RegisterRef *R = Find(Port, Register);
  if (R == nullptr) {
    RecordMisuse(P_, kPcrName, "read of " + Where(Port, Register) + ", which the PCH does not have");
    return ~0ULL;
  }
  uint32_t Value = 0;
  switch (R->What) {
    case Kind::Ownership: {
      unsigned Shift = 0;
      for (const Pad *Pad : PadsOf(*R)) {
        Value |= static_cast<uint32_t>(Pad->Ownership & 0xF) << Shift;
        Shift += 4;
      }
      return Value;
    }
    case Kind::TxLock: {
      unsigned Bit = 0;
      for (const Pad *Pad : PadsOf(*R)) Value |= static_cast<uint32_t>(Pad->TxLocked) << Bit++;
      return Value;
    }
    case Kind::PadDword: {
      const Pad &Pad = Pads_[R->Index];
      if (R->Dword != 0) return Pad.Dw[R->Dword - 1];
      // The input bit is worked out at each read and never stored. With DW0 0x44000201 and no
      // external level the read gives 0x44000203; an external low gives 0x44000201.
      const bool Rx = Pad.ExternalInput ? *Pad.ExternalInput : Pad.Tx();
      return (Pad.Dw0 & ~2u) | (Rx ? 2u : 0u);
    }
    case Kind::RootPortMap:
      return RootPortFunctionMap[R->Group];
  }
  return Value;
}

void PchModel::WritePcr(uint64_t Offset, unsigned Width, uint64_t Value) {
  const uint8_t Port = static_cast<uint8_t>(Offset >> 16);
  const uint32_t Register = static_cast<uint32_t>(Offset & 0xFFFF);
  if (Width != 4 || Register % 4 != 0) {
    RecordMisuse(P_, kPcrName, std::to_string(8 * Width) + "-bit write to " + Where(Port, Register) + " (only aligned 32-bit accesses)");
    return;
  }
  const RegisterRef *R = Find(Port, Register);
  if (R == nullptr) {
    RecordMisuse(P_, kPcrName, "write to " + Where(Port, Register) + ", which the PCH does not have");
    return;
  }
  switch (R->What) {
    case Kind::Ownership:
      RecordMisuse(P_, kPcrName, "write to the read-only ownership register at " + Where(Port, Register));
      return;
    case Kind::TxLock:
      RecordMisuse(P_, kPcrName, "write to the TX-lock register at " + Where(Port, Register) +
                                     " through the window; it takes writes only as sideband messages (dropped)");
      return;
    case Kind::RootPortMap:
      RecordMisuse(P_, kPcrName, "write to the read-only root-port function map at " + Where(Port, Register));
      return;
    case Kind::PadDword: {
      Pad &Pad = Pads_[R->Index];
      // Ownership guards all four dwords, whereas the TX lock checked in WriteDw0 holds only the
      // output bit.
      if (Pad.Ownership != 0) {
        RecordMisuse(P_, kPcrName, "host write to " + Pad.Name + ", a pad the host does not own (ownership " +
                                       std::to_string(Pad.Ownership) + "); dropped");
        return;
      }
      if (R->Dword != 0) {
        Pad.Dw[R->Dword - 1] = static_cast<uint32_t>(Value);
        return;
      }
      WriteDw0(Pad, static_cast<uint32_t>(Value));
      return;
    }
  }
}

// A locked pad drops only the change of output; the other bits are still stored. With the output
// at 1 and the lock set, writing 0x44000200 stores 0x44000201.
void PchModel::WriteDw0(Pad &Pad, uint32_t Value) {
  const bool OldTx = Pad.Tx();
  bool NewTx = (Value & 1u) != 0;
  const bool Ignored = Pad.TxLocked && NewTx != OldTx;
  if (Ignored) NewTx = OldTx;
  Pad.Dw0 = (Value & ~3u) | (NewTx ? 1u : 0u);
  const std::string Text = "GPIO " + Pad.Name + " (" + Where(Pad.Port, Pad.Dw0Register) + ") DW0 = " + HexValue(Value, 8) +
                           (Ignored ? ": TX lock set, output stays " + std::to_string(OldTx) : ": TX " + std::to_string(NewTx));
  RecordDevice(P_, kPcrName, "gpio_dw0", Text, {{"pad", Pad.Id}, {"value", Value}, {"tx", NewTx}, {"ignored", Ignored}});
  // Writing the same level again must not move TxSinceUs, since a controller powered by this pad
  // takes its power-on time from it.
  if (NewTx == OldTx) return;
  Pad.TxSinceUs = P_.NowUs();
  // Listeners run after DW0 and the time are updated, so they see the new state. They must not
  // change the LPC device id, which would destroy the pad they were handed.
  for (const auto &Listener : OnTxChange) Listener(Pad);
}

uint8_t PchModel::Sideband(const SidebandMessage &M) {
  if (M.Routing != kRoutingWord) {
    RecordDevice(P_, kSidebandName, "sideband_unrouted", std::string(kSidebandName) + ": routing word " + HexValue(M.Routing, 4) +
                                                             " instead of 0xF000; the message reaches nothing");
    return 1;
  }
  // Find would take a larger offset for a register of another port, so it is refused first.
  const RegisterRef *R = M.Offset > 0xFFFF ? nullptr : Find(M.Port, M.Offset);
  if (M.Opcode != kGpioLockOpcode || R == nullptr || R->What != Kind::TxLock) {
    RecordDevice(P_, kSidebandName, "sideband_unsupported",
                 std::string(kSidebandName) + ": " + OpcodeName(M.Opcode) + " to " + Where(M.Port, M.Offset) +
                     " is not a TX-lock write; unsuccessful");
    return 1;
  }
  unsigned Bit = 0;
  // One message sets the lock of every pad the register covers: data 0x20 locks the sixth and
  // unlocks the others.
  for (Pad *Pad : PadsOf(*R)) {
    Pad->TxLocked = ((M.Data >> Bit++) & 1u) != 0;
  }
  const std::vector<Pad *> Covered = PadsOf(*R);
  // Covered has a first and a last pad because Layout creates a TX-lock register only where at
  // least one pad falls in it.
  RecordDevice(P_, kPcrName, "gpio_tx_lock",
               "GPIO TX lock " + Covered.front()->Name + ".." + Covered.back()->Name + " = " + HexValue(M.Data, 8),
               {{"port", M.Port}, {"register", M.Offset}, {"value", M.Data}});
  return 0;
}

}  // namespace sim
