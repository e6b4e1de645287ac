// The handles at and below a root port: found by device path prefix in handle-buffer order, the
// root port's own handle included, every entry freed, nothing read past a device path's end.
#include <algorithm>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "sim/firmware/pci_io_handles.h"
#include "tests/support/driver_test.h"
#include "thunderbolt/tbt_device_list.h"

namespace sim::testing {
namespace {

class TbtDeviceListTest : public DriverTest {
 protected:
  void SetUp() override {
    Platform.AttachDriverGlobals();
    // Another root port and its device come first, so the buffer order is not the tree order.
    Other = &Pci.AddRoot(0x1C, 0);
    Pci.AddBelow(*Other, 3, 0, 0);
    Root = &Pci.AddRoot(0x1C, 4);
    Lpc = &Pci.AddRoot(0x1F, 0);
    Upstream = &Pci.AddBelow(*Root, 5, 0, 0);
    Downstream = &Pci.AddBelow(*Upstream, 6, 1, 0);
  }

  // The handles of the list, in list order; checks each entry's signature and path.
  std::vector<EFI_HANDLE> Collect(UINTN Device, UINTN Function, UINTN *Count = nullptr) {
    LIST_ENTRY Head;
    InitializeListHead(&Head);
    const UINTN N = TbtCollectDevicesBelowRootPort(&Head, Device, Function);
    if (Count != nullptr) *Count = N;
    std::vector<EFI_HANDLE> Out;
    while (!IsListEmpty(&Head)) {
      LIST_ENTRY *Link = Head.ForwardLink;
      auto *Entry = reinterpret_cast<TBT_DEVICE_ENTRY *>(reinterpret_cast<uint8_t *>(Link) - offsetof(TBT_DEVICE_ENTRY, Link));
      EXPECT_EQ(Entry->Signature, 0x6C707664u);
      const PciIoHandles::Function *F = Pci.Find(Entry->Handle);
      EXPECT_NE(F, nullptr);
      if (F != nullptr && F->Path.size() > 0) {
        VOID *Path = nullptr;
        Platform.Handles().HandleProtocol(Entry->Handle, gEfiDevicePathProtocolGuid, &Path);
        EXPECT_EQ(static_cast<VOID *>(Entry->DevicePath), Path);
      }
      Out.push_back(Entry->Handle);
      RemoveEntryList(Link);
      FreePool(Entry);
    }
    return Out;
  }

  PciIoHandles Pci{Platform};
  const PciIoHandles::Function *Other, *Root, *Lpc, *Upstream, *Downstream;
};

TEST_F(TbtDeviceListTest, RootPortAndEverythingBelowInBufferOrder) {
  UINTN Count = 0;
  EXPECT_EQ(Collect(0x1C, 4, &Count), (std::vector<EFI_HANDLE>{Root->Handle, Upstream->Handle, Downstream->Handle}));
  EXPECT_EQ(Count, 3u);
  // Both handle buffers were freed.
  EXPECT_EQ(Platform.Log().Ops("protocol", "locate_handle_buffer").size(), 2u);
}

TEST_F(TbtDeviceListTest, NothingWithoutTheRootPortsHandleOrPath) {
  struct Case {
    const char *What;
    UINTN Device, Function;
  };
  const Case Cases[] = {{"no PCI function at that location", 0x1D, 0}, {"a location on bus 0 only", 0, 0}};
  for (const Case &C : Cases) EXPECT_TRUE(Collect(C.Device, C.Function).empty()) << C.What;

  // The root port's handle without a device path, or whose GetLocation fails.
  PciIoHandles::Options NoPath;
  NoPath.DevicePath = false;
  Pci.AddRoot(0x1B, 0, NoPath);
  EXPECT_TRUE(Collect(0x1B, 0).empty());
  PciIoHandles::Options NoLocation;
  NoLocation.LocationStatus = EFI_DEVICE_ERROR;
  Pci.AddRoot(0x1B, 1, NoLocation);
  EXPECT_TRUE(Collect(0x1B, 1).empty());
}

class TbtDeviceListWithoutPciTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
};

TEST_F(TbtDeviceListWithoutPciTest, NoPciHandlesCollectNothing) {
  LIST_ENTRY Head;
  InitializeListHead(&Head);
  EXPECT_EQ(TbtCollectDevicesBelowRootPort(&Head, 0x1C, 4), 0u);
  EXPECT_TRUE(IsListEmpty(&Head));
  TbtDisconnectBelowRootPort(0x1C, 4);
  EXPECT_TRUE(Platform.Log().Ops("connect", "disconnect").empty());
}

TEST_F(TbtDeviceListTest, AFailedAllocationSkipsItsHandleOnly) {
  // Allocations: the two handle buffers, then one entry per handle below.
  Platform.Pool().FailNth(4);
  UINTN Count = 0;
  EXPECT_EQ(Collect(0x1C, 4, &Count), (std::vector<EFI_HANDLE>{Root->Handle, Downstream->Handle}));
  EXPECT_EQ(Count, 2u);
}

TEST_F(TbtDeviceListTest, PathsAreComparedOnlyWithinTheirOwnBytes) {
  // Shorter than the root port's prefix: comparing the prefix would read past its end.
  const PciIoHandles::Function &Short = Pci.AddWithPath(0, 0, 0, {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0}, {});
  // Malformed (a node of length 2), though it begins like the root port.
  std::vector<uint8_t> Malformed = Root->Path;
  Malformed.resize(Malformed.size() - 4);
  Malformed.insert(Malformed.end(), {0x01, 0x01, 2, 0});
  Pci.AddWithPath(5, 0, 1, Malformed, {});
  // A PCI I/O handle without a device path.
  PciIoHandles::Options NoPath;
  NoPath.DevicePath = false;
  Pci.AddBelow(*Root, 5, 0, 2, NoPath);
  const std::vector<EFI_HANDLE> Found = Collect(0x1C, 4);
  EXPECT_EQ(Found, (std::vector<EFI_HANDLE>{Root->Handle, Upstream->Handle, Downstream->Handle}));
  EXPECT_EQ(std::count(Found.begin(), Found.end(), Short.Handle), 0);
}

TEST_F(TbtDeviceListTest, ARootPortPathOfTheEndNodeAloneTakesEveryPath) {
  Pci.AddWithPath(0, 0x1D, 0, {0x7F, 0xFF, 4, 0}, {});
  EXPECT_EQ(Collect(0x1D, 0).size(), Pci.Functions().size());
}

TEST_F(TbtDeviceListTest, AMalformedRootPortPathTakesNothing) {
  Pci.AddWithPath(0, 0x1D, 0, {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 8, 0}, {});
  EXPECT_TRUE(Collect(0x1D, 0).empty());
}

TEST_F(TbtDeviceListTest, DisconnectsEveryEntryInListOrderAndFreesThem) {
  TbtDisconnectBelowRootPort(0x1C, 4);
  std::vector<std::string> Disconnected;
  for (const TraceEvent &E : Platform.Log().Ops("connect", "disconnect")) {
    EXPECT_FALSE(E.Data["driver"].get<bool>());
    EXPECT_FALSE(E.Data["child"].get<bool>());
    Disconnected.push_back(E.Data["device"]);
  }
  EXPECT_EQ(Disconnected, (std::vector<std::string>{Root->Text, Upstream->Text, Downstream->Text}));
  EXPECT_EQ(Disconnected[0], "PciRoot(0x0)/Pci(0x1C,0x4)");
}

}  // namespace
}  // namespace sim::testing
