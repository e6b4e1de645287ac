// A two-controller Thunderbolt platform on the device models, for the configuration and the
// sync hook: controller 0 behind PCH root port 5 (00:1C.4, secondary bus 0, so bus 0x70 is
// lent), powered by pad GPP_B5; controller 1 behind root port kind 2 number 1 (00:01.0, buses
// 0x3A-0x6F), powered by pad GPP_E3. Both pads start low, the PM1 power-button event enabled,
// EC register 0x01 = 0x02. Setup enables both with a 1000 ms presence time-out.
#pragma once

#include <algorithm>
#include <cctype>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/devices/device_events.h"
#include "sim/firmware/pci_io_handles.h"
#include "sim/scenario/record_layouts.h"
#include "tests/support/hardware_test.h"
#include "thunderbolt/tbt_info_hob.h"

namespace sim::testing {

class TbtPlatformTest : public HardwareTest {
 public:
  // Open to the tables of cases that arrange the platform.
  using DriverTest::Platform;
  using HardwareTest::Hw;
  static constexpr uint32_t kPad0 = 0x03010005;  // GPP_B5, series 1
  static constexpr uint32_t kPad1 = 0x03040003;  // GPP_E3
  static constexpr uint16_t kPm1Found = 0x0121;
  static constexpr uint8_t kEcFound = 0x02;

  struct ControllerInfo {
    uint8_t Kind, Number;
    uint32_t Pad;
    uint8_t ForcePowerLevel;
  };

  void SetUp() override {
    Platform.AttachDriverGlobals();
    // Waits are hundreds of thousands of timer reads at the model's default cost: a read
    // costing 100 us keeps them few, and the models' own events say what each access meant.
    Hw.Pm.ReadCostNs = 100000;
    Platform.Log().RecordDecodedHardware = false;
    Hw.Pm.Pm1Enable = kPm1Found;
    Hw.Ec.Registers[0x01] = kEcFound;
    // An EC that takes each byte at once, so its events fall in the order of the writes.
    Hw.Ec.AcceptUs = 0;
    Platform.Bus().AddObserver([this](const HwAccess &) { Hw.Ec.Settle(); });
    Hw.Pch.RootPortFunctionMap[1] = 0x7654;  // ports 5 to 8 are functions 4 to 7 of 00:1C
    Port0 = &Hw.AddRootPort(0x1C, 4);
    Port1 = &Hw.AddRootPort(0x01, 0, 0x3A, 0x6F);
    Ctrl0 = &Hw.AddThunderbolt(*Port0, kPad0);
    Ctrl1 = &Hw.AddThunderbolt(*Port1, kPad1);
    Ctrl0->SecurityLevel = 1;
    Ctrl1->SecurityLevel = 2;
    Info = {ControllerInfo{1, 5, kPad0, 1}, ControllerInfo{2, 1, kPad1, 1}};
    PutSetup({{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 1}, {"TbtController1Enable", 1}});
  }

  // Builds the HOB from Info, publishes the HOB list (or removes it) and the PCI I/O handles, and forgets
  // what the set-up put in the trace.
  void Publish() {
    nlohmann::json Controllers = nlohmann::json::array();
    for (const ControllerInfo &C : Info) {
      Controllers.push_back({{"RootPortKind", C.Kind}, {"RootPortNumber", C.Number}, {"ForcePowerPad", C.Pad},
                             {"ForcePowerLevel", C.ForcePowerLevel}});
    }
    if (!Info.empty()) {
      Platform.Hobs().AddGuidHob(gTbtInfoHobGuid, BuildRecord(*FindHobLayout(gTbtInfoHobGuid), {{"Controllers", Controllers}}, {}));
    }
    if (HobList) {
      Platform.PublishHobList();
    } else {
      Platform.RemoveConfigurationTable(gEfiHobListGuid);
    }
    PublishPciIoHandles(Pci, Hw.Pci);
    Platform.Log().Clear();
    Hw.Pm.Flush();
    PmWaitsBefore = Hw.Pm.Waits().size();
  }

  void PutSetup(const nlohmann::json &Fields, UINT32 Attributes = 3) {
    Platform.Variables().Put(kSetupName, gSetupVariableGuid, Attributes,
                             BuildRecord(*FindVariableLayout(kSetupName, gSetupVariableGuid), Fields, {}));
  }

  // Runs Fn whenever the driver writes Value to a controller's mailbox command register 0x54C.
  void OnMailboxCommand(uint32_t Value, std::function<void()> Fn) {
    Platform.Bus().AddObserver([=](const HwAccess &A) {
      if (A.Op == "mmio_write" && (A.Address & 0xFFF) == 0x54C && A.Value == Value) Fn();
    });
  }

  // What the step changed on the platform, in order: pads driven, bus numbers, PM1 enable and
  // the EC register, as "pad GPP_B5 = 1", "00:1C.4 secondary = 0x70", "PM1 = 0x0021", "EC = 0x12".
  std::vector<std::string> PlatformChanges() {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().OfKind("device")) {
      const std::string Op = E.Data.value("op", "");
      if (Op == "gpio_dw0") {
        Out.push_back("pad " + PadName(E.Data["pad"]) + " = " + (E.Data["tx"].get<bool>() ? "1" : "0"));
      } else if (Op == "root_port_bus") {
        const std::string Device = E.Data["device"];
        Out.push_back(Device.substr(Device.size() - 7) + (E.Data["register"] == 0x19 ? " secondary = " : " subordinate = ") +
                      HexValue(E.Data["value"], 2));
      } else if (Op == "pm1_enable") {
        Out.push_back("PM1 = " + HexValue(E.Data["value"], 4));
      } else if (Op == "ec_write") {
        Out.push_back("EC = " + HexValue(E.Data["value"], 2));
      }
    }
    return Out;
  }

  std::string PadName(uint32_t Id) { return Hw.Pch.PadById(Id).Name; }

  // The platform is as the set-up left it: pads low, bus numbers, power button and EC flag.
  void ExpectAsFound(const std::vector<uint32_t> &PadsHigh = {}) {
    for (uint32_t Pad : {kPad0, kPad1}) {
      const bool High = std::find(PadsHigh.begin(), PadsHigh.end(), Pad) != PadsHigh.end();
      EXPECT_EQ(Hw.Pch.PadById(Pad).Tx(), High) << PadName(Pad);
    }
    EXPECT_EQ(Port0->SecondaryBus(), 0);
    EXPECT_EQ(Port0->SubordinateBus(), 0);
    EXPECT_EQ(Port1->SecondaryBus(), 0x3A);
    EXPECT_EQ(Port1->SubordinateBus(), 0x6F);
    EXPECT_EQ(Hw.Pm.Pm1Enable, kPm1Found);
    Hw.Ec.Settle();
    EXPECT_EQ(Hw.Ec.Registers[0x01], kEcFound);
  }

  // Stall time in the trace, and the PM-timer waits of 100 ms (the mailbox polls) since Publish.
  uint64_t StalledUs() const {
    uint64_t Us = 0;
    for (const TraceEvent &E : Platform.Log().Ops("time", "stall")) Us += E.Data["us"].get<uint64_t>();
    return Us;
  }
  size_t MailboxPollDelays() {
    Hw.Pm.Flush();
    size_t N = 0;
    for (size_t I = PmWaitsBefore; I < Hw.Pm.Waits().size(); ++I) N += Hw.Pm.Waits()[I].Us() >= 100000 ? 1 : 0;
    return N;
  }

  PciRootPort *Port0 = nullptr, *Port1 = nullptr;
  TbtControllerModel *Ctrl0 = nullptr, *Ctrl1 = nullptr;
  std::vector<ControllerInfo> Info;  // the HOB's records; none: no HOB
  bool HobList = true;
  PciIoHandles Pci{Platform};
  size_t PmWaitsBefore = 0;
};

// Test names and printed parameters from a case's What.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &Info) {
  std::string Name;
  for (const char *P = Info.param.What; *P != 0; ++P) Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
  return Name;
}
#define TBT_PRINT_CASE(Case) \
  [[maybe_unused]] void PrintTo(const Case &C, std::ostream *Os) { *Os << C.What; }

}  // namespace sim::testing
