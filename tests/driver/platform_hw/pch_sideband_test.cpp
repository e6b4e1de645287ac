// Sideband messages through the P2SB model: the handshake, the registers as the bridge sees
// them when the message is posted, and each refusal.
#include "platform_hw/pch_sideband.h"
#include "sim/devices/device_events.h"
#include "tests/support/hardware_test.h"

namespace sim::testing {
namespace {

class PchSidebandTest : public HardwareTest {
 protected:
  P2sbBridge &P2sb() { return Hw.Pch.P2sb(); }
};

TEST_F(PchSidebandTest, MessageHandshake) {
  struct Case {
    const char *What;
    UINT8 Opcode;
    bool Hidden;
    uint32_t InitialBusyReads, BusyReads;
    std::optional<uint8_t> Response;
    EFI_STATUS Status;
    UINT8 ResponseOut;      // 0xAA: never written
    uint64_t StatusReads;   // of 0xD8
  };
  const Case Cases[] = {
      {"posted and completed", 0x13, false, 0, 1, std::nullopt, EFI_SUCCESS, 0, 1 + 1 + 1 + 2},
      {"waits for another user's message first", 0x13, false, 3, 1, std::nullopt, EFI_SUCCESS, 0, 4 + 1 + 1 + 2},
      {"slow completion", 0x13, false, 0, 40, std::nullopt, EFI_SUCCESS, 0, 1 + 1 + 1 + 41},
      {"unsuccessful response", 0x13, false, 0, 1, 1, EFI_DEVICE_ERROR, 1, 5},
      {"powered-down response", 0x13, false, 0, 1, 2, EFI_DEVICE_ERROR, 2, 5},
      {"hidden bridge", 0x13, true, 0, 1, std::nullopt, EFI_DEVICE_ERROR, 0xAA, 0},
      {"opcode 0x02 is refused before any access", 0x02, false, 0, 1, std::nullopt, EFI_INVALID_PARAMETER, 0xAA, 0},
      {"opcode 0x12", 0x12, false, 0, 1, std::nullopt, EFI_INVALID_PARAMETER, 0xAA, 0},
      {"opcode 0xFF", 0xFF, false, 0, 1, std::nullopt, EFI_INVALID_PARAMETER, 0xAA, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    P2sb().Hidden = C.Hidden;
    P2sb().InitialBusyReads = C.InitialBusyReads;
    P2sb().BusyReads = C.BusyReads;
    P2sb().ForcedResponse = C.Response;
    const uint64_t ReadsBefore = P2sb().StatusReads();
    const size_t Posted = P2sb().Messages().size();
    UINT32 Data = 0x00000020;
    UINT8 Response = 0xAA;
    EXPECT_EQ(PchSbiExecute(0x6E, 0x008C, &Data, &Response, C.Opcode), C.Status);
    EXPECT_EQ(Response, C.ResponseOut);
    EXPECT_EQ(P2sb().StatusReads() - ReadsBefore, C.StatusReads);
    EXPECT_EQ(P2sb().Messages().size() - Posted, C.StatusReads == 0 ? 0u : 1u);
  }
  EXPECT_EQ(Hw.Pch.PadById(0x03010005).TxLocked, true);  // the first message locked GPP_B5
}

TEST_F(PchSidebandTest, RegistersAsTheBridgeSeesThemWhenTheMessageIsPosted) {
  // Bits another user left in 0xD8: the response bits and bits 3-6 stay, bit 7 and the old
  // opcode go.
  P2sb().SetStatus(0xA5FE);
  UINT32 Data = 0xDEADBEEF;
  UINT8 Response = 0;
  EXPECT_EQ(PchSbiExecute(0xC5, 0x0001ABCD, &Data, &Response, 0x07), EFI_DEVICE_ERROR);
  ASSERT_EQ(P2sb().Messages().size(), 1u);
  const SidebandMessage &M = P2sb().Messages()[0];
  EXPECT_EQ(M.Port, 0xC5);
  EXPECT_EQ(M.Offset, 0x0001ABCDu);
  EXPECT_EQ(M.Opcode, 0x07);
  EXPECT_EQ(M.Data, 0xDEADBEEFu);
  EXPECT_EQ(M.Routing, 0xF000);
  EXPECT_EQ(M.StatusWritten, 0x077Eu);
  EXPECT_EQ(Data, 0xDEADBEEFu);
  // The model serves TX-lock messages only: this one was unsuccessful.
  EXPECT_EQ(Response, 1);
}

TEST_F(PchSidebandTest, TheStatusWritesKeepBits1To6AndReplaceTheOpcode) {
  // 0xD8 as another user left it: the opcode write keeps bits 1-6 and replaces bits 7-15, the
  // start write then keeps all of what that wrote. One row with the kept bits set and the
  // replaced ones clear, one the other way round.
  struct Case {
    uint16_t Found;
    uint16_t OpcodeWrite, StartWrite;
  };
  const Case Cases[] = {{0x007E, 0x077E, 0x077F}, {0xFF80, 0x0700, 0x0701}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(HexValue(C.Found, 4));
    P2sb().SetStatus(C.Found);
    UINT32 Data = 0;
    UINT8 Response = 0;
    PchSbiExecute(0x6E, 0x008C, &Data, &Response, 0x07);
    const SidebandMessage &M = P2sb().Messages().back();
    EXPECT_EQ(M.StatusWritten, C.OpcodeWrite);
    EXPECT_EQ(M.StartWritten, C.StartWrite);
  }
}

}  // namespace
}  // namespace sim::testing
