// The handle database's strict rules: OpenProtocol's parameter rules and CloseProtocol only of
// what was opened, UninstallProtocolInterface of an interface a driver still holds BY_DRIVER,
// a call through an interface after its uninstallation, and an open the driver never closed.
#include <gtest/gtest.h>

#include "ec_access.h"
#include "platform_guids.h"
#include "sim/firmware/platform.h"
#include "uefi/pci_io.h"

namespace sim {
namespace {

// Runs the simulator's protocol services against one small interface on one handle, and compares
// both the status returned and the misuses logged. The fixture installs the interface and makes
// two agent handles, which the tests use as rival drivers. Opens last until they are closed, so
// within a test the order of calls decides the later answers. The log also grows through a test
// unless it is cleared, so a later count includes the earlier misuses.
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;

// A protocol with one member, as a sibling driver publishes it.
struct OneMember {
  EFI_STATUS(EFIAPI *Member)(OneMember *This);
  UINT64 Data;
};
// Ignores its argument and succeeds, so another status from Member shows that the call no longer
// reached this function.
EFI_STATUS EFIAPI Answer(OneMember *) { return EFI_SUCCESS; }

class ProtocolRulesTest : public ::testing::Test {
 protected:
  // The names given here turn up in the rule texts, such as "by an agent" and "on controller". The
  // size tells the platform how many bytes the interface has.
  void SetUp() override {
    Controller = P.InstallProtocol(gEcAccessProtocolGuid, &Interface, "controller", sizeof(Interface));
    Agent = P.Handles().NewHandle("an agent");
    Other = P.Handles().NewHandle("another agent");
  }
  // Gives the misuses as "service: rule" in log order, without removing them from the log.
  std::vector<std::string> Rules() const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : P.Log().OfKind("misuse")) Out.push_back(E.Data["service"].get<std::string>() + ": " + E.Data["rule"].get<std::string>());
    return Out;
  }
  // Without Out, the result goes to a local, so the service does not see a NULL Interface. Tests
  // of a NULL Interface must therefore call OpenProtocol directly.
  EFI_STATUS Open(EFI_HANDLE A, EFI_HANDLE C, UINT32 Attributes, VOID **Out = nullptr) {
    VOID *Found = nullptr;
    return P.BootServices()->OpenProtocol(Controller, &gEcAccessProtocolGuid, Out ? Out : &Found, A, C, Attributes);
  }
  Platform P;
  OneMember Interface{Answer, 7};
  EFI_HANDLE Controller = nullptr, Agent = nullptr, Other = nullptr;
};

// The cases share one platform and their order matters: the first BY_DRIVER open stays in force,
// so the same agent then gets EFI_ALREADY_STARTED and the other agent EFI_ACCESS_DENIED. Those two
// refusals are ordinary answers, not misuses.
TEST_F(ProtocolRulesTest, OpenProtocolParametersFollowTheOpenMode) {
  const struct {
    const char *What;
    EFI_HANDLE Agent, Controller;
    // The rule text prints this in decimal, so 0x40 appears as 64.
    UINT32 Attributes;
    EFI_STATUS Status;
    const char *Rule;  // nullptr: a lawful call
  } Cases[] = {
      {"BY_HANDLE_PROTOCOL needs no agent", nullptr, nullptr, kByHandle, EFI_SUCCESS, nullptr},
      {"BY_DRIVER without an agent", nullptr, nullptr, kByDriver, EFI_INVALID_PARAMETER, "OpenProtocol: BY_DRIVER without a valid AgentHandle"},
      {"BY_DRIVER without a controller", Agent, nullptr, kByDriver, EFI_INVALID_PARAMETER,
       "OpenProtocol: BY_DRIVER without a valid ControllerHandle"},
      {"BY_CHILD_CONTROLLER of the handle itself", Agent, Controller, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER,
       EFI_INVALID_PARAMETER, "OpenProtocol: BY_CHILD_CONTROLLER with ControllerHandle equal to the handle itself"},
      {"no open mode", Agent, Controller, 0x40, EFI_INVALID_PARAMETER, "OpenProtocol: attributes 64 are none of the open modes"},
      {"BY_DRIVER", Agent, Controller, kByDriver, EFI_SUCCESS, nullptr},
      {"BY_DRIVER again by the same driver", Agent, Controller, kByDriver, EFI_ALREADY_STARTED, nullptr},
      {"BY_DRIVER by another driver", Other, Controller, kByDriver, EFI_ACCESS_DENIED, nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    // Clears only the events; opens made by earlier cases remain.
    P.Log().Clear();
    EXPECT_EQ(Open(C.Agent, C.Controller, C.Attributes), C.Status);
    EXPECT_EQ(Rules(), C.Rule ? std::vector<std::string>{C.Rule} : std::vector<std::string>{});
  }
  P.Log().Clear();
  // A NULL Interface is lawful for TEST_PROTOCOL, which only asks whether the protocol is there,
  // but not for BY_HANDLE_PROTOCOL. The single rule expected below covers both calls.
  EXPECT_EQ(P.BootServices()->OpenProtocol(Controller, &gEcAccessProtocolGuid, nullptr, Agent, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(P.BootServices()->OpenProtocol(Controller, &gEcAccessProtocolGuid, nullptr, Agent, nullptr, kByHandle),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rules(), (std::vector<std::string>{"OpenProtocol: Interface is NULL with BY_HANDLE_PROTOCOL"}));
}

TEST_F(ProtocolRulesTest, CloseProtocolClosesOnlyWhatThatAgentOpenedForThatController) {
  ASSERT_EQ(Open(Agent, nullptr, kByHandle), EFI_SUCCESS);
  // The wrong agent's close must leave Agent's open in place, or the next close would fail. That
  // one uses the open up, so repeating it is refused.
  EXPECT_EQ(P.BootServices()->CloseProtocol(Controller, &gEcAccessProtocolGuid, Other, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(P.BootServices()->CloseProtocol(Controller, &gEcAccessProtocolGuid, Agent, nullptr), EFI_SUCCESS);
  EXPECT_EQ(P.BootServices()->CloseProtocol(Controller, &gEcAccessProtocolGuid, Agent, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(P.BootServices()->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, Agent, nullptr), EFI_NOT_FOUND);
  const auto Found = Rules();
  ASSERT_EQ(Found.size(), 3u);
  EXPECT_EQ(Found[0], "CloseProtocol: closes " + GuidName(gEcAccessProtocolGuid) + " on controller, which that agent never opened for that controller");
  // The text says "that agent" without its name, so the wrong agent and the repeated close read
  // the same.
  EXPECT_EQ(Found[1], Found[0]);
  EXPECT_EQ(Found[2], "CloseProtocol: closes " + GuidName(gEfiPciIoProtocolGuid) + ", which controller does not carry");
}

TEST_F(ProtocolRulesTest, AnInterfaceStillOpenedByDriverStaysInstalled) {
  ASSERT_EQ(Open(Agent, Controller, kByDriver), EFI_SUCCESS);
  EXPECT_EQ(P.BootServices()->UninstallProtocolInterface(Controller, &gEcAccessProtocolGuid, &Interface), EFI_ACCESS_DENIED);
  ASSERT_EQ(Rules().size(), 1u);
  EXPECT_EQ(Rules()[0], "UninstallProtocolInterface: uninstalls " + GuidName(gEcAccessProtocolGuid) + ", still opened BY_DRIVER by an agent");
  VOID *Found = nullptr;
  // The refused uninstallation must not have removed the interface: a lookup still finds it.
  EXPECT_EQ(P.Handles().HandleProtocol(Controller, gEcAccessProtocolGuid, &Found), EFI_SUCCESS);
  // Closed, it goes; the handle goes with its last protocol.
  ASSERT_EQ(P.BootServices()->CloseProtocol(Controller, &gEcAccessProtocolGuid, Agent, Controller), EFI_SUCCESS);
  EXPECT_EQ(P.BootServices()->UninstallProtocolInterface(Controller, &gEcAccessProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_FALSE(P.Handles().IsHandle(Controller));
  // Still only the refusal; the lawful close and uninstallation added nothing.
  EXPECT_EQ(Rules().size(), 1u);
}

// Unlike an agent that merely holds the interface, the device tree's driver can be stopped. The
// uninstallation then succeeds, takes the device behind the port with it and logs no misuse.
TEST_F(ProtocolRulesTest, ADriverOfTheDeviceTreeStopsWhenItsInterfaceIsUninstalled) {
  P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", false);
  // Only the longer path was declared; the port is found by the leading part of that path.
  const DeviceTree::Device *Port = P.Devices().Find("PciRoot(0x0)/Pci(0x1C,0x0)");
  // TRUE connects recursively, so the device below the port is reached too.
  ASSERT_EQ(P.BootServices()->ConnectController(Port->Handle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_TRUE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"));
  // An uninstallation must name the installed interface pointer, here the port's own path bytes.
  // The cast is needed because the service takes a non-const pointer.
  EXPECT_EQ(P.BootServices()->UninstallProtocolInterface(Port->Handle, &gEfiDevicePathProtocolGuid,
                                                         const_cast<uint8_t *>(Port->Path.data())),
            EFI_SUCCESS);
  EXPECT_FALSE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"));
  EXPECT_TRUE(Rules().empty());
}

TEST_F(ProtocolRulesTest, ACallThroughAnUninstalledInterfaceIsAMisuseUntilItIsInstalledAgain) {
  OneMember *Kept = &Interface;  // what a driver that cached the pointer holds
  ASSERT_EQ(P.UninstallProtocol(gEcAccessProtocolGuid), EFI_SUCCESS);
  // Kept points at the fixture's own structure, so getting EFI_UNSUPPORTED instead of Answer's
  // success shows that uninstalling changed the member in place.
  EXPECT_EQ(Kept->Member(Kept), EFI_UNSUPPORTED);
  ASSERT_EQ(Rules().size(), 1u);
  EXPECT_EQ(Rules()[0], GuidName(gEcAccessProtocolGuid) + ": a member of the interface was called after its uninstallation");
  // The data is overwritten as well, so a stale read does not see the old 7.
  EXPECT_NE(Kept->Data, 7u);
  // Installing the same address again brings back both the function and the data, and the call
  // that follows adds no misuse.
  P.InstallProtocol(gEcAccessProtocolGuid, &Interface, "again", sizeof(Interface));
  EXPECT_EQ(Kept->Member(Kept), EFI_SUCCESS);
  EXPECT_EQ(Kept->Data, 7u);
  EXPECT_EQ(Rules().size(), 1u);
}

TEST_F(ProtocolRulesTest, AnOpenByTheDriverThatWantsACloseIsReportedAtTheEndOfTheBoot) {
  // Opened in the name of the driver's image handle, since the report is about the driver's own
  // opens.
  ASSERT_EQ(Open(P.ImageHandle(), Controller, kByDriver), EFI_SUCCESS);
  ASSERT_EQ(Open(P.ImageHandle(), nullptr, kByHandle), EFI_SUCCESS);  // needs no close
  P.CheckEndOfBoot();
  EXPECT_EQ(Rules(), (std::vector<std::string>{"OpenProtocol: " + GuidName(gEcAccessProtocolGuid) +
                                               " on controller opened by the driver and never closed"}));
}

}  // namespace
}  // namespace sim
