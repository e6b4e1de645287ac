// The simulated device tree and LocateDevicePath: longest-prefix lookup, children created one
// level per connect, and the scenario fields that declare devices and port registers.
#include <gtest/gtest.h>

#include "platform_guids.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"

namespace sim {
namespace {

// Drives the simulated device tree through the boot services a driver would call, and compares
// device paths as text. The fixture's helpers turn text into binary paths, make the call and turn
// the resulting handles back into text. Devices declared as not present exist only once a connect
// creates them, and a disconnect destroys them again, so the order of connects and disconnects
// decides what a lookup finds. The last test is separate: it feeds malformed scenario JSON to the
// parser and checks the error text.
EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<uint8_t> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

class DeviceTreeTest : public ::testing::Test {
 protected:
  // Gives the matched handle and how many bytes of the path it covered, or the status name on an
  // error. LocateDevicePath moves Remaining to the first node it did not match, so its distance
  // from the start of the buffer is the length of the match: "PciRoot(0x0) @12" means the root
  // matched and the rest starts at byte 12.
  std::string Locate(const std::string &Text) {
    std::vector<uint8_t> Path = DevicePathFromText(Text).value();
    EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(Path);
    EFI_HANDLE Handle = nullptr;
    const EFI_STATUS Status = P.BootServices()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
    if (EFI_ERROR(Status)) return StatusName(Status);
    const size_t Offset = reinterpret_cast<uint8_t *>(Remaining) - Path.data();
    return P.HandleText(Handle) + " @" + std::to_string(Offset);
  }
  // Lists the handles that carry a device path, in the order the handle database returns them.
  // Tests compare whole vectors, so that order counts as well.
  std::vector<std::string> Existing() {
    std::vector<std::string> Out;
    for (EFI_HANDLE H : P.Handles().Handles(&gEfiDevicePathProtocolGuid)) Out.push_back(P.HandleText(H));
    return Out;
  }
  // A null Remaining passes no remaining path, which asks for every child; an empty string is
  // different and passes an end node alone. A device that Find does not know is passed on as a
  // null handle.
  EFI_STATUS Connect(const std::string &Device, const char *Remaining, bool Recursive) {
    std::vector<uint8_t> Rest;
    // Text that yields no path becomes a bare end node: type 0x7F, subtype 0xFF, length 4 in two
    // little-endian bytes. Rest lives in this function's scope so that the pointer stays valid
    // during the call.
    if (Remaining != nullptr) Rest = DevicePathFromText(Remaining).value_or(std::vector<uint8_t>{0x7F, 0xFF, 4, 0});
    const DeviceTree::Device *D = P.Devices().Find(Device);
    return P.BootServices()->ConnectController(D ? D->Handle : nullptr, nullptr, Remaining ? AsPath(Rest) : nullptr,
                                               Recursive ? TRUE : FALSE);
  }

  Platform P;
};

TEST_F(DeviceTreeTest, LocateDevicePathFindsTheLongestPrefix) {
  P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)");
  P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)");
  // Declared but not present, so it has no handle yet and a lookup of it has to stop at its
  // parent: 12 + 6 + 6 = 24 bytes.
  P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x2,0x0)", false);
  // A handle without a device path is in the database too, and the lookup has to pass over it.
  P.InstallMarkerProtocol(gEfiLoadedImageProtocolGuid, "no device path");
  // PciRoot 12 bytes, each Pci node 6.
  EXPECT_EQ(Locate("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x2,0x0)"), "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0) @24");
  // An exact match uses up every node, 12 + 3 * 6 = 30, and leaves Remaining on the end node.
  EXPECT_EQ(Locate("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)"),
            "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0) @30");
  // The function number differs, so the second node does not match and only the 12 bytes of the
  // root are covered.
  EXPECT_EQ(Locate("PciRoot(0x0)/Pci(0x1C,0x1)"), "PciRoot(0x0) @12");
  // With a different root not even the first node matches, which is an error and not a match of
  // length zero.
  EXPECT_EQ(Locate("PciRoot(0x1)/Pci(0x1C,0x0)"), "EFI_NOT_FOUND");
  // A handle whose path is longer than the one asked for is no match.
  EXPECT_EQ(Locate("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"), "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0) @24");
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(P.BootServices()->LocateDevicePath(&gEfiDevicePathProtocolGuid, nullptr, &Handle), EFI_INVALID_PARAMETER);
}

TEST_F(DeviceTreeTest, DriversCreateChildrenOneLevelPerConnect) {
  const auto Declare = [this] {
    // The second argument says whether the device is there from the start. The parents
    // PciRoot(0x0) and Pci(0x1C,0x0) are not declared by themselves, yet they appear in Start
    // below: declaring a device brings its undeclared parents into being.
    P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", false);
    P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x1)", false);
    P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)", false);
    // Present from the start but without a driver, which is why connecting it fails further down.
    P.Devices().Declare("PciRoot(0x0)/Pci(0x14,0x0)", true, false);
  };
  Declare();
  const std::vector<std::string> Start = {"PciRoot(0x0)", "PciRoot(0x0)/Pci(0x1C,0x0)", "PciRoot(0x0)/Pci(0x14,0x0)"};
  EXPECT_EQ(Existing(), Start);

  // The end node alone starts the driver without children; a remaining path names one child.
  EXPECT_EQ(Connect("PciRoot(0x0)/Pci(0x1C,0x0)", "", false), EFI_SUCCESS);
  EXPECT_EQ(Existing(), Start);
  // The first node of the remaining path picks the child. Pci(0x9,0x0) is declared nowhere, and
  // the connect still succeeds because without Recursive it goes one level only.
  EXPECT_EQ(Connect("PciRoot(0x0)/Pci(0x1C,0x0)", "Pci(0x0,0x1)/Pci(0x9,0x0)", false), EFI_SUCCESS);
  EXPECT_TRUE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x1)"));
  EXPECT_FALSE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"));
  // No remaining path: every child, and with Recursive their children too.
  EXPECT_EQ(Connect("PciRoot(0x0)/Pci(0x1C,0x0)", nullptr, true), EFI_SUCCESS);
  // This device is two levels below the connected one and its parent did not exist either, so the
  // recursive connect had to create the parent first and then connect it.
  EXPECT_TRUE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)"));
  // A device without a driver, and a handle outside the tree, take no connection.
  EXPECT_EQ(Connect("PciRoot(0x0)/Pci(0x14,0x0)", nullptr, true), EFI_NOT_FOUND);
  EXPECT_EQ(P.BootServices()->ConnectController(P.ImageHandle(), nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  const auto Created = P.Log().Ops("device", "driver");
  ASSERT_FALSE(Created.empty());
  // The first creation in the log belongs to the connect that named Pci(0x0,0x1), which also shows
  // that the end-node connect before it created nothing.
  EXPECT_EQ(Created[0].Text, "the driver of PciRoot(0x0)/Pci(0x1C,0x0) creates PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x1)");
}

// DisconnectController stops the device's driver: the children it created are disconnected in
// turn and destroyed, deepest first, their handles refused from then on; a later connect
// creates them again.
TEST_F(DeviceTreeTest, DisconnectStopsTheDriverAndDestroysTheChildrenItCreated) {
  P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", false);
  P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)", false);
  P.Devices().Declare("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x2)");  // present from the start
  ASSERT_EQ(Connect("PciRoot(0x0)/Pci(0x1C,0x0)", nullptr, true), EFI_SUCCESS);
  // Both handles are saved now, because the tests below need the child's old handle after the
  // child has been destroyed.
  const EFI_HANDLE Child = P.Devices().Find("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)")->Handle;
  const EFI_HANDLE Port = P.Devices().Find("PciRoot(0x0)/Pci(0x1C,0x0)")->Handle;
  // Drops the events of the connect, so that the notes compared below come from the disconnect
  // alone.
  P.Log().Clear();

  EXPECT_EQ(P.BootServices()->DisconnectController(Port, nullptr, nullptr), EFI_SUCCESS);
  std::vector<std::string> Notes;
  for (const TraceEvent &E : P.Log().Ops("device", "driver")) Notes.push_back(E.Text);
  // Each child's own driver stops before the parent destroys that child, and the parent's driver
  // stops last. Pci(0x0,0x2) appears in no note: it was there from the start, so the driver did
  // not create it and does not destroy it.
  EXPECT_EQ(Notes, (std::vector<std::string>{
                       "the driver of PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0) stops",
                       "the driver of PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0) destroys PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)",
                       "the driver of PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0) stops",
                       "the driver of PciRoot(0x0)/Pci(0x1C,0x0) destroys PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)",
                       "the driver of PciRoot(0x0)/Pci(0x1C,0x0) stops"}));
  EXPECT_FALSE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"));
  EXPECT_TRUE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x2)"));
  EXPECT_FALSE(P.Handles().IsHandle(Child));

  // The destroyed child's handle is refused (a caller holding an old handle list meets this);
  // a device nobody manages, or a driver that is not the one managing it, leaves all as it is.
  EXPECT_EQ(P.BootServices()->DisconnectController(Child, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.BootServices()->ConnectController(Child, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
  // The first disconnect already stopped the driver, so there is nothing left to stop, and that
  // counts as success.
  EXPECT_EQ(P.BootServices()->DisconnectController(Port, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Connect("PciRoot(0x0)/Pci(0x1C,0x0)", nullptr, false), EFI_SUCCESS);
  // The image handle stands for a driver that does not manage the port. The call succeeds but
  // changes nothing, so the child created by the connect just above must still exist.
  EXPECT_EQ(P.BootServices()->DisconnectController(Port, P.ImageHandle(), nullptr), EFI_SUCCESS);
  EXPECT_TRUE(P.Devices().Exists("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"));
  // A handle that used to be valid is refused without being logged as misuse, unlike the pointer
  // at the end of this test that never was a handle.
  EXPECT_TRUE(P.Log().OfKind("misuse").empty());
  // The log has not been cleared since the first disconnect, so the newest entry is the one to
  // look at.
  const auto Last = P.Log().Ops("connect", "disconnect").back();
  EXPECT_EQ(Last.Text, "DisconnectController(PciRoot(0x0)/Pci(0x1C,0x0), a driver) = EFI_SUCCESS, no driver manages it");

  // Created again by the next connect, on a new handle; a pointer that never was a handle is
  // a misuse.
  EXPECT_NE(P.Devices().Find("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)")->Handle, nullptr);
  int NotAHandle = 0;
  EXPECT_EQ(P.BootServices()->DisconnectController(&NotAHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.Log().OfKind("misuse").size(), 1u);
}

// A path declared at once declares every ancestor, root first, each the parent of the next.
TEST_F(DeviceTreeTest, ADeepPathDeclaresItsAncestorsRootFirst) {
  std::string Text = "PciRoot(0x0)";
  for (int I = 0; I < 300; ++I) Text += "/Pci(0x1,0x0)";
  const DeviceTree::Device &Leaf = P.Devices().Declare(Text, false);
  EXPECT_EQ(Leaf.Handle, nullptr);
  size_t Depth = 0;
  for (const DeviceTree::Device *D = &Leaf; D->Parent != nullptr; D = D->Parent) {
    ASSERT_EQ(D->Parent->Children, std::vector<DeviceTree::Device *>{const_cast<DeviceTree::Device *>(D)});
    ASSERT_EQ(D->Parent->Path.size() + 6, D->Path.size());
    ASSERT_NE(D->Parent->Handle, nullptr) << "an undeclared ancestor exists from the start";
    ++Depth;
  }
  EXPECT_EQ(Depth, 300u);
  EXPECT_EQ(Existing().size(), 300u);
  // Declared again, the device is the one there, now present.
  EXPECT_EQ(&P.Devices().Declare(Text), &Leaf);
  EXPECT_NE(Leaf.Handle, nullptr);
}

TEST_F(DeviceTreeTest, BadScenarioFieldsNameTheFieldAndWhatWasExpected) {
  std::string Deep = "PciRoot(0x0)";
  for (int I = 0; I < 64; ++I) Deep += "/Pci(0x1,0x0)";
  const std::string TooDeep = R"({"devices": [")" + Deep + R"("]})";
  const struct {
    const char *Json;
    const char *Expected;
  } Cases[] = {
      {TooDeep.c_str(), "f.json: (top).devices[0]: a device path of at most 64 nodes, got 65"},
      {R"J({"devices": "PciRoot(0x0)"})J", "f.json: (top).devices: expected an array"},
      {R"J({"devices": [{"path": "PciRoot(0x0)", "present": 1}]})J", "devices[0].present: expected true or false"},
      {R"J({"devices": [{"text": "PciRoot(0x0)"}]})J", "devices[0].text: unknown field"},
      {R"J({"devices": [""]})J", "devices[0]: expected a device path text of at least one node"},
      {R"J({"io_ports": {"port_406": "0x10000"}})J", "io_ports.port_406: expected a number of at most 65535"},
      {R"J({"io_ports": {"index_data_15ec": {"0x100": 1}}})J", "io_ports.index_data_15ec.0x100: expected a number of at most 255"},
      {R"J({"io_ports": {"port_80": 1}})J", "io_ports.port_80: unknown field"},
      {R"J({"protocols": [{"guid": "gPlatformStateProtocolGuid", "config": {"states": [1]}}]})J",
       "protocols[0].config.kind: expected the instance's kind"},
      {R"J({"protocols": [{"guid": "gPlatformStateProtocolGuid", "config": {"kind": "E"}}]})J",
       "protocols[0].config.kind: unknown GUID name"},
      {R"J({"steps": [{"install": "gWmaSupportProtocolGuid", "config": {"status": "EFI_BAD"}}]})J",
       "steps[0].config.status: unknown status \"EFI_BAD\""},
      {R"J({"protocols": [{"guid": "gPcdProtocolGuid", "config": {"bool": {"270": 1}}}]})J",
       "protocols[0].config.bool.270: expected true or false"},
      {R"J({"protocols": [{"guid": "gPlatformDataProtocolGuid", "config": {"u32": {"4094": 1}}}]})J",
       "protocols[0].config.u32.4094: expected an offset inside the block"},
      {R"J({"protocols": [{"guid": "gEfiDevicePathFromTextProtocolGuid", "config": {"refuse": "x"}}]})J",
       "protocols[0].config.refuse: expected an array"},
  };
  for (const auto &C : Cases) {
    try {
      ParseScenario(nlohmann::json::parse(C.Json), "f.json");
      ADD_FAILURE() << "accepted: " << C.Json;
    } catch (const ScenarioError &E) {
      EXPECT_NE(std::string(E.what()).find(C.Expected), std::string::npos) << E.what();
    }
  }
}

}  // namespace
}  // namespace sim
