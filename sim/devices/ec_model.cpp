/*
 * Plays a controller behind a data port and a command/status port, with one byte of buffer in each
 * direction. It has no timer of its own: port accesses call Sync, which catches up with whatever
 * fell due on the simulated clock since the last one. Host bytes go through WriteByte into the
 * input buffer, and Take later feeds them to a small state machine for register reads and writes.
 * Answers and queued bytes come back through Output and ReadData.
 */
#include "sim/devices/ec_model.h"

#include "sim/devices/device_events.h"

namespace sim {
namespace {

constexpr const char *kName = "EC";
constexpr uint8_t kOutputFull = 0x01;
constexpr uint8_t kInputFull = 0x02;
constexpr uint8_t kCommandByte = 0x08;
constexpr uint8_t kReadCommand = 0x80;
constexpr uint8_t kWriteCommand = 0x81;

}  // namespace

EcModel::EcModel(HardwareContext &P) : P_(P) {
  for (const bool Command : {false, true}) {
    HwDevice Port;
    Port.Name = Command ? "EC command/status" : "EC data";
    Port.Decoded = true;
    Port.Read = [this, Command](uint64_t, unsigned Width) -> uint64_t {
      // A read of the wrong width is reported but still served, side effects included; a write of
      // the wrong width is dropped.
      if (Width != 1) RecordMisuse(P_, kName, std::to_string(8 * Width) + "-bit read of an 8-bit port");
      return Command ? ReadStatus() : ReadData();
    };
    Port.Write = [this, Command](uint64_t, unsigned Width, uint64_t Value) {
      if (Width != 1) {
        RecordMisuse(P_, kName, std::to_string(8 * Width) + "-bit write to an 8-bit port");
        return;
      }
      WriteByte(static_cast<uint8_t>(Value), Command);
    };
    P.Bus().Claim(Space::Io, Command ? kCommandPort : kDataPort, 1, std::move(Port));
  }
}

// Also restores the fault and delay settings, so a test must configure them after this call.
// Input_ and the two due times can stay stale because they are used only while InputFull_ or
// AnswerPending_ is set.
void EcModel::Reset() {
  Registers = {};
  Faults = Fault::None;
  AcceptUs = 2;
  AnswerUs = 5;
  PendingOutput.clear();
  DataLatch = 0;
  State_ = State::Idle;
  Address_ = 0;
  InputFull_ = InputIsCommand_ = AnswerPending_ = OutputFull_ = OutputIsAnswer_ = LastWasCommand_ = false;
  LostBytes_ = StatusReads_ = DataReads_ = 0;
}

// The input step comes first because taking an address can start an answer that is already due.
// With the default delays, an address written at 100 us is taken at 102 and answered at 107, so
// one call at 110 does both.
void EcModel::Sync() {
  const uint64_t Now = P_.NowUs();
  if (InputFull_ && Faults != Fault::NeverTakesByte && Now >= TakeAtUs_) {
    InputFull_ = false;
    // Passes the due time, not Now, so that a host that polls rarely does not push the answer
    // back.
    Take(Input_, InputIsCommand_, TakeAtUs_);
  }
  if (AnswerPending_ && Now >= AnswerAtUs_) {
    AnswerPending_ = false;
    Output(Registers[Address_], true);
  }
  // Queued bytes wait until the buffer is empty, so an answer delivered just above goes ahead of
  // them.
  if (!OutputFull_ && !PendingOutput.empty()) {
    Output(PendingOutput.front(), false);
    PendingOutput.pop_front();
  }
}

void EcModel::Output(uint8_t Value, bool Answer) {
  DataLatch = Value;
  OutputFull_ = true;
  OutputIsAnswer_ = Answer;
}

void EcModel::Take(uint8_t Value, bool Command, uint64_t AtUs) {
  // A command byte abandons a half-finished sequence: after 0x81 and an address, another 0x80
  // starts a read and nothing is written.
  if (Command) {
    if (Value == kReadCommand) {
      State_ = State::ReadAddress;
    } else if (Value == kWriteCommand) {
      State_ = State::WriteAddress;
    } else {
      State_ = State::Idle;
      RecordDevice(P_, kName, "ec_unknown_command", "EC: unknown command " + HexValue(Value, 2) + " ignored", {{"value", Value}});
    }
    return;
  }
  switch (State_) {
    case State::ReadAddress:
      Address_ = Value;
      State_ = State::Idle;
      // The address is consumed as usual, but no answer is scheduled, so this read never fills the
      // output buffer.
      if (Faults == Fault::NeverAnswers) {
        RecordDevice(P_, kName, "ec_no_answer", "EC: read of reg " + HexValue(Value, 2) + " taken, no answer will come",
                     {{"register", Value}});
        return;
      }
      AnswerPending_ = true;
      AnswerAtUs_ = AtUs + AnswerUs;
      return;
    case State::WriteAddress:
      Address_ = Value;
      State_ = State::WriteValue;
      return;
    case State::WriteValue:
      // Not traced here, because WriteByte already recorded the write when the host handed over
      // the value.
      Registers[Address_] = Value;
      State_ = State::Idle;
      return;
    case State::Idle:
      RecordDevice(P_, kName, "ec_stray_data", "EC: data byte " + HexValue(Value, 2) + " without a command, ignored",
                   {{"value", Value}});
      return;
  }
}

uint8_t EcModel::ReadStatus() {
  ++StatusReads_;
  if (Faults == Fault::StatusAllOnes) return 0xFF;
  Sync();
  // The command bit tells what the host wrote last and outlives the taking of the byte: after a
  // command the status is 0x0A, then 0x08 once it is taken.
  return static_cast<uint8_t>((OutputFull_ ? kOutputFull : 0) | (InputFull_ ? kInputFull : 0) |
                              (LastWasCommand_ ? kCommandByte : 0));
}

uint8_t EcModel::ReadData() {
  ++DataReads_;
  if (Faults == Fault::StatusAllOnes) return 0xFF;
  Sync();
  // Copied before the second Sync, which may overwrite the latch. The latch keeps its byte after a
  // drain, so a read of the empty buffer returns the old value.
  const uint8_t Value = DataLatch;
  if (!OutputFull_) {
    RecordDevice(P_, kName, "ec_read_empty", "EC: data port read with the output buffer empty: " + HexValue(Value, 2),
                 {{"value", Value}});
    return Value;
  }
  OutputFull_ = false;
  if (OutputIsAnswer_) {
    RecordDevice(P_, kName, "ec_read", "EC read reg " + HexValue(Address_, 2) + " -> " + HexValue(Value, 2),
                 {{"register", Address_}, {"value", Value}});
  } else {
    RecordDevice(P_, kName, "ec_drain", "EC: host drained " + HexValue(Value, 2) + " left in the output buffer", {{"value", Value}});
  }
  Sync();
  return Value;
}

void EcModel::WriteByte(uint8_t Value, bool Command) {
  if (Faults == Fault::StatusAllOnes) return;
  // Takes a byte that is already due, so it does not count as overrun. With AcceptUs at 2, a byte
  // written at 100 us is lost to a write at 101 but not to one at 102.
  Sync();
  if (InputFull_) {
    ++LostBytes_;
    RecordDevice(P_, kName, "ec_overrun",
                 "EC: " + HexValue(Value, 2) + " written with the input buffer still full; " + HexValue(Input_, 2) + " is lost",
                 {{"value", Value}, {"lost", Input_}});
  }
  // The host has handed over a whole write: shown now, though the EC takes the value a little
  // later (and an overrun before that is shown as well).
  if (!Command && !InputFull_ && State_ == State::WriteValue) {
    RecordDevice(P_, kName, "ec_write", "EC write reg " + HexValue(Address_, 2) + " = " + HexValue(Value, 2),
                 {{"register", Address_}, {"value", Value}});
  }
  Input_ = Value;
  InputIsCommand_ = Command;
  LastWasCommand_ = Command;
  InputFull_ = true;
  // An overrunning byte replaces the old one and starts the accept delay afresh.
  TakeAtUs_ = P_.NowUs() + AcceptUs;
}

}  // namespace sim
