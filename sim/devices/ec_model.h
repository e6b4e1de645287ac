// An embedded controller behind ports 0x1600 (data) and 0x1604 (status on read, command on
// write) that follows the ACPI EC command protocol: a byte written sets input-buffer-full
// (status bit 1) until the EC takes it AcceptUs later; a read command (0x80) followed by an
// address puts the register's value in the output buffer (status bit 0) AnswerUs after the
// address was taken; a write command (0x81) takes an address and a value. A byte written
// while the input buffer is still full replaces the one not yet taken (it is lost), as on the
// hardware, so a driver that skips a handshake gets a wrong result. Both ports are 8 bits.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "sim/devices/hardware_context.h"

namespace sim {

class EcModel {
 public:
  static constexpr uint16_t kDataPort = 0x1600;
  static constexpr uint16_t kCommandPort = 0x1604;
  enum class Fault {
    None,
    NeverTakesByte,  // input-buffer-full stays set after the first byte; nothing is processed
    NeverAnswers,    // a read command is taken but no value ever reaches the output buffer
    StatusAllOnes,   // status and data read 0xFF, writes go nowhere (as an absent EC)
  };

  explicit EcModel(HardwareContext &P);
  EcModel(const EcModel &) = delete;
  EcModel &operator=(const EcModel &) = delete;

  // ---- settings ----
  std::array<uint8_t, 256> Registers{};
  Fault Faults = Fault::None;
  uint64_t AcceptUs = 2;
  uint64_t AnswerUs = 5;
  std::deque<uint8_t> PendingOutput;  // bytes another user left for the host to read
  uint8_t DataLatch = 0x00;           // what the data port reads while the output buffer is empty

  // Back to the state after power-on, settings included.
  void Reset();
  // Lets the EC do what it has had time for by now (take a byte, answer); the register file
  // is then up to date.
  void Settle() { Sync(); }

  // ---- observation ----
  uint64_t LostBytes() const { return LostBytes_; }
  uint64_t StatusReads() const { return StatusReads_; }
  uint64_t DataReads() const { return DataReads_; }

 private:
  enum class State { Idle, ReadAddress, WriteAddress, WriteValue };
  uint8_t ReadStatus();
  uint8_t ReadData();
  void WriteByte(uint8_t Value, bool Command);
  void Sync();
  void Take(uint8_t Value, bool Command, uint64_t AtUs);
  void Output(uint8_t Value, bool Answer);

  HardwareContext &P_;
  State State_ = State::Idle;
  uint8_t Address_ = 0;
  bool InputFull_ = false;
  bool InputIsCommand_ = false;
  uint8_t Input_ = 0;
  uint64_t TakeAtUs_ = 0;
  bool AnswerPending_ = false;
  uint64_t AnswerAtUs_ = 0;
  bool OutputFull_ = false;
  bool OutputIsAnswer_ = false;
  bool LastWasCommand_ = false;
  uint64_t LostBytes_ = 0, StatusReads_ = 0, DataReads_ = 0;
};

}  // namespace sim
