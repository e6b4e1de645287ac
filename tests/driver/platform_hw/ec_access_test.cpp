// EC register 0x01 through the ACPI EC handshakes, against the EC model: the values that
// arrive, the number of 30 µs waits and the simulated time, with each fault the model offers.
#include "platform_hw/ec_access.h"
#include "tests/support/hardware_test.h"

namespace sim::testing {
namespace {

class EcAccessTest : public HardwareTest {
 protected:
  // The PM-timer waits of the last call, each about 30 µs.
  size_t Waits() {
    Hw.Pm.Flush();
    return Hw.Pm.Waits().size();
  }
};

struct Outcome {
  uint8_t Read;        // EcReadRegister1's result
  uint8_t Register;    // register 0x01 after EcWriteRegister1(0x10)
  size_t ReadWaits;    // 30 µs delays of the read
  size_t WriteWaits;   // 30 µs delays of the write
  uint64_t LostBytes;  // bytes the EC lost to writes over a full input buffer
};

TEST_F(EcAccessTest, ReadAndWriteOfRegisterOneAgainstEachEcBehaviour) {
  struct Case {
    const char *What;
    EcModel::Fault Fault;
    uint64_t AcceptUs, AnswerUs;
    Outcome Expected;
  };
  // A waiting step ends after 33 delays; the read has two input waits and the output wait,
  // the write three input waits.
  const Case Cases[] = {
      {"immediate EC", EcModel::Fault::None, 0, 0, {0x5A, 0x10, 0, 0, 0}},
      {"EC taking 20 us per byte, answering 45 us later", EcModel::Fault::None, 20, 45, {0x5A, 0x10, 4, 2, 0}},
      // Each byte after the first goes over the one not taken: 0x80 lost, then 0x01, 0x81, 0x01.
      {"EC that never takes a byte", EcModel::Fault::NeverTakesByte, 20, 0, {0xEE, 0x5A, 66, 99, 4}},
      {"EC that never answers", EcModel::Fault::NeverAnswers, 0, 0, {0xEE, 0x10, 33, 0, 0}},
      {"status stuck at all ones", EcModel::Fault::StatusAllOnes, 0, 0, {0xFF, 0x5A, 66, 99, 0}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Hw.Ec.Reset();
    Hw.Ec.Faults = C.Fault;
    Hw.Ec.AcceptUs = C.AcceptUs;
    Hw.Ec.AnswerUs = C.AnswerUs;
    Hw.Ec.Registers[0x01] = 0x5A;
    Hw.Ec.DataLatch = 0xEE;  // what an unanswered read finds in the data port
    const size_t Before = Waits();
    EXPECT_EQ(EcReadRegister1(), C.Expected.Read);
    const size_t Middle = Waits();
    EcWriteRegister1(0x10);
    const size_t After = Waits();
    Platform.AdvanceUs(1000);
    Hw.Ec.Settle();
    EXPECT_EQ(Hw.Ec.Registers[0x01], C.Expected.Register);
    EXPECT_EQ(Middle - Before, C.Expected.ReadWaits);
    EXPECT_EQ(After - Middle, C.Expected.WriteWaits);
    EXPECT_EQ(Hw.Ec.LostBytes(), C.Expected.LostBytes);
    for (size_t I = Before; I < After; ++I) {
      EXPECT_GE(Hw.Pm.Waits()[I].Us(), 30u);
      EXPECT_LE(Hw.Pm.Waits()[I].Us(), 32u);
    }
  }
}

TEST_F(EcAccessTest, StaleOutputIsDrainedBeforeTheCommandAndTheDrainIsBounded) {
  struct Case {
    const char *What;
    std::deque<uint8_t> Pending;
    EcModel::Fault Fault;
    uint64_t DrainReads;  // data-port reads before the command
  };
  const Case Cases[] = {
      {"nothing waiting", {}, EcModel::Fault::None, 0},
      {"two bytes another user left", {0x11, 0x22}, EcModel::Fault::None, 2},
      {"absent EC, status reads 0xFF", {}, EcModel::Fault::StatusAllOnes, EC_DRAIN_LIMIT},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Hw.Ec.Reset();
    Hw.Ec.Faults = C.Fault;
    Hw.Ec.PendingOutput = C.Pending;
    Hw.Ec.Registers[0x01] = 0x3C;
    const uint8_t Value = EcReadRegister1();
    // The read's own data-port read comes after the drain.
    EXPECT_EQ(Hw.Ec.DataReads(), C.DrainReads + 1);
    EXPECT_EQ(Value, C.Fault == EcModel::Fault::None ? 0x3C : 0xFF);
  }
  EXPECT_EQ(Device("ec_drain").size(), 2u);
  EXPECT_EQ(Device("ec_read"), (std::vector<std::string>{"EC read reg 0x01 -> 0x3C", "EC read reg 0x01 -> 0x3C"}));
}

TEST_F(EcAccessTest, EachHandshakeStepWaitsAtMost33TimesThirtyMicroseconds) {
  // The slowest case: an EC that never takes a byte costs 66 waits on a read and 99 on a write.
  Hw.Ec.Faults = EcModel::Fault::NeverTakesByte;
  const uint64_t Start = Platform.NowUs();
  EcReadRegister1();
  const uint64_t ReadUs = Platform.NowUs() - Start;
  EcWriteRegister1(0x10);
  const uint64_t WriteUs = Platform.NowUs() - Start - ReadUs;
  EXPECT_GE(ReadUs, 66u * 30);
  EXPECT_LE(ReadUs, 66u * 32 + 10);
  EXPECT_GE(WriteUs, 99u * 30);
  EXPECT_LE(WriteUs, 99u * 32 + 10);
  RecordProperty("read_us", std::to_string(ReadUs));
  RecordProperty("write_us", std::to_string(WriteUs));
}

}  // namespace
}  // namespace sim::testing
