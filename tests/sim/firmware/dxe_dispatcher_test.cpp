// The DXE dispatcher model: the driver shipped in a volume is started by Dispatch, not by
// ProcessFirmwareVolume, only once its dependency expression holds, on an image handle whose
// loaded image names the volume and the file; and the driver comes up through its start-up
// notifications when the registry and variable writes arrive after it, as in the virtual
// machine's firmware.
#include <cstring>
#include <deque>

#include "core/platform_variables.h"
#include "host/firmware_volume/ffs_format.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "sim/siblings/callback_registry.h"
#include "tests/support/driver_test.h"
#include "tests/support/firmware_volume_samples.h"

namespace sim::testing {
namespace {

namespace fv = firmware_volume;
using fv::testing::kSampleFileGuid;
using fv::testing::kSampleVolumeGuid;
using fv::testing::SampleVolume;

// Hands sample firmware volumes to the simulated DXE services and checks when, and on which
// handle, the driver inside starts. A volume goes in through HandOver, Dispatch then starts what
// is ready, and HookInstalled tells whether the driver ran by looking for the protocol it
// installs. Installing further protocols afterwards runs waiting notifications or fulfils a
// dependency expression, so the order of installs and Dispatch calls is what the tests vary. The
// fixture keeps the bytes of volumes passed through HandOver until the test ends, and its path
// helpers build and read raw device paths for byte comparison.
class DxeDispatcherTest : public DriverTest {
 protected:
  // Finds the DXE services table by its GUID in the system's configuration table. The platform
  // must have published it, since the result is dereferenced without a check.
  DXE_SERVICES &Dxe() {
    VOID *Table = nullptr;
    for (UINTN I = 0; I < Platform.SystemTable()->NumberOfTableEntries; ++I) {
      const EFI_CONFIGURATION_TABLE &E = Platform.SystemTable()->ConfigurationTable[I];
      if (std::memcmp(&E.VendorGuid, &gEfiDxeServicesTableGuid, sizeof(EFI_GUID)) == 0) Table = E.VendorTable;
    }
    return *static_cast<DXE_SERVICES *>(Table);
  }
  // Passes the fixture's own copy of the volume, because the caller's vector is often a temporary
  // that is gone before Dispatch runs. A refused volume fails the test here, so this is only for
  // volumes that should be accepted.
  EFI_HANDLE HandOver(const std::vector<uint8_t> &Volume) {
    Volumes.push_back(Volume);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Dxe().ProcessFirmwareVolume(Volumes.back().data(), Volumes.back().size(), &Handle), EFI_SUCCESS);
    return Handle;
  }
  bool HookInstalled() { return Platform.Handles().Has(gPlatformHookProtocolGuid); }
  // Copies the device path installed on a handle, end node included, or returns an empty vector if
  // the handle lacks the protocol. The path carries no total length, so it is walked node by node;
  // it must have nonzero node lengths and an end node for the walk to finish.
  std::vector<uint8_t> DevicePathOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Platform.Handles().HandleProtocol(Handle, Protocol, &Interface))) return {};
    const auto *B = static_cast<const uint8_t *>(Interface);
    std::vector<uint8_t> Out;
    for (size_t At = 0;; ) {
      // Bytes 2 and 3 of a node hold its length, low byte first, header included: 20, 0 gives 20.
      const size_t Length = B[At + 2] | (B[At + 3] << 8);
      Out.insert(Out.end(), B + At, B + At + Length);
      if (B[At] == 0x7F) return Out;
      At += Length;
    }
  }
  // Builds a node that carries a GUID: 4 bytes of header and 16 of GUID, hence the length 20. It
  // adds no end node, so nodes can be chained before kEnd is appended.
  static std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, const EFI_GUID &Guid) {
    std::vector<uint8_t> N = {Type, SubType, 20, 0};
    const auto *G = reinterpret_cast<const uint8_t *>(&Guid);
    N.insert(N.end(), G, G + 16);
    return N;
  }
  // A deque leaves its existing elements in place on push_back, so the data pointers already
  // handed over stay valid when another volume is added.
  std::deque<std::vector<uint8_t>> Volumes;
};

// The node that ends a whole device path; it has a header only, so its length is 4.
const std::vector<uint8_t> kEnd = {0x7F, 0xFF, 4, 0};

TEST_F(DxeDispatcherTest, StartsTheDriverFromItsVolumeAndItComesUpThroughItsNotifications) {
  Platform.Hobs().AddGuidHob(gPlatformFlagsHobGuid, [] {
    std::vector<uint8_t> Data(32, 0);
    Data[24] = 0x04;  // discard LastMemoryMapInfomation
    return Data;
  }());
  Platform.PublishHobList();
  Platform.Variables().Put(kLastMemoryMapInfoName, gPlatformVariableGuid, 3, {1, 2, 3, 4});

  const EFI_HANDLE Volume = HandOver(SampleVolume());
  EXPECT_FALSE(HookInstalled()) << "ProcessFirmwareVolume starts nothing";
  const std::vector<uint8_t> VolumePath = DevicePathOn(Volume, gEfiDevicePathProtocolGuid);
  std::vector<uint8_t> Expected = Node(4, 7, kSampleVolumeGuid);
  Expected.insert(Expected.end(), kEnd.begin(), kEnd.end());
  EXPECT_EQ(VolumePath, Expected);

  EXPECT_EQ(Dxe().Dispatch(), EFI_SUCCESS);
  ASSERT_TRUE(HookInstalled());
  const auto &Drivers = Platform.Dispatcher().Drivers();
  ASSERT_EQ(Drivers.size(), 1u);
  const EFI_HANDLE Image = Drivers[0].Image;
  EXPECT_EQ(gImageHandle, Image);
  EXPECT_NE(Image, Platform.ImageHandle());
  VOID *Interface = nullptr;
  ASSERT_EQ(Platform.Handles().HandleProtocol(Image, gEfiLoadedImageProtocolGuid, &Interface), EFI_SUCCESS);
  const auto *Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  EXPECT_EQ(Loaded->DeviceHandle, Volume);
  std::vector<uint8_t> File = Node(4, 6, kSampleFileGuid);
  File.insert(File.end(), kEnd.begin(), kEnd.end());
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(Loaded->FilePath),
                                 reinterpret_cast<const uint8_t *>(Loaded->FilePath) + File.size()),
            File);
  constexpr EFI_GUID kLoadedImageDevicePath = {0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
  std::vector<uint8_t> Full = Node(4, 7, kSampleVolumeGuid);
  Full.insert(Full.end(), File.begin(), File.end());
  EXPECT_EQ(DevicePathOn(Image, kLoadedImageDevicePath), Full);

  // Neither the registry nor variable writes were there: both wait for their notification.
  EXPECT_EQ(RegistryOf(Platform).CountFor(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE), 0u);
  EXPECT_NE(Platform.Variables().Find(kLastMemoryMapInfoName, gPlatformVariableGuid), nullptr);
  InstallCallbackRegistry(Platform);
  EXPECT_EQ(RegistryOf(Platform).CountFor(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE), 1u);
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid, "variable write");
  EXPECT_EQ(Platform.Variables().Find(kLastMemoryMapInfoName, gPlatformVariableGuid), nullptr);

  EXPECT_EQ(Dxe().Dispatch(), EFI_NOT_FOUND) << "nothing left to start";
  EXPECT_EQ(Platform.Handles().Handles(&gPlatformHookProtocolGuid).size(), 1u);
}

// Each Dispatch starts the driver only when its expression holds among the protocols
// installed at that moment. One process per case (as every test here): the driver starts once.
struct DepexCase {
  const char *Name;
  const char *Depex;
  // AtFirst: the driver starts before variable writes are available. OnceVariableWrites: it is
  // running by the end, after they are, which includes having started at first; so the NOT case
  // has true for both.
  bool AtFirst, OnceVariableWrites;
};
// gtest finds this by argument-dependent lookup and shows the expression in its messages instead
// of the raw bytes of the struct.
void PrintTo(const DepexCase &C, std::ostream *Out) { *Out << C.Depex; }

class DxeDispatcherDepexTest : public DxeDispatcherTest, public ::testing::WithParamInterface<DepexCase> {};

TEST_P(DxeDispatcherDepexTest, WaitsForItsDependencyExpression) {
  const DepexCase &C = GetParam();
  HandOver(SampleVolume(C.Depex));
  EXPECT_EQ(Dxe().Dispatch() == EFI_SUCCESS, C.AtFirst);
  EXPECT_EQ(HookInstalled(), C.AtFirst);
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid, "variable write");
  // Dispatch succeeds only if this call starts something. A driver started by the first call
  // leaves nothing for the second, so the NOT case expects no success here although the driver is
  // running.
  EXPECT_EQ(Dxe().Dispatch() == EFI_SUCCESS, C.OnceVariableWrites && !C.AtFirst);
  EXPECT_EQ(HookInstalled(), C.OnceVariableWrites);
}

// The registry is never installed in this test, so AND stays unfulfilled while OR holds through
// variable writes alone. The names become part of the test names, where gtest allows only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Expressions, DxeDispatcherDepexTest,
    ::testing::Values(DepexCase{"True", "TRUE", true, true}, DepexCase{"False", "FALSE", false, false},
                      DepexCase{"VariableWrite", "gEfiVariableWriteArchProtocolGuid", false, true},
                      DepexCase{"NotVariableWrite", "NOT gEfiVariableWriteArchProtocolGuid", true, true},
                      DepexCase{"VariableWriteAndRegistry",
                                "gEfiVariableWriteArchProtocolGuid AND gBootManagerCallbackProtocolGuid", false, false},
                      DepexCase{"VariableWriteOrRegistry",
                                "gEfiVariableWriteArchProtocolGuid OR gBootManagerCallbackProtocolGuid", false, true}),
    [](const ::testing::TestParamInfo<DepexCase> &Info) { return std::string(Info.param.Name); });

TEST_F(DxeDispatcherTest, RefusesAnUnsoundVolumeAndHoldsAFaultyFile) {
  std::vector<uint8_t> BadHeader = SampleVolume();
  // Flips one attribute bit without adjusting the header checksum, so the volume is refused as a
  // whole. Error 10 is EFI_VOLUME_CORRUPTED.
  BadHeader[fv::kFvAttributesOffset] ^= 0x01;
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Dxe().ProcessFirmwareVolume(BadHeader.data(), BadHeader.size(), &Handle), EncodeError(10));
  EXPECT_EQ(Handle, nullptr);

  std::vector<uint8_t> BadFile = SampleVolume();
  BadFile[0x78 + 0x40] ^= 0xFF;  // a byte of the driver file's data: its checksum no longer holds
  // The volume's header is still sound, so the volume is accepted here and the damage shows only
  // at the file.
  HandOver(BadFile);
  EXPECT_EQ(Dxe().Dispatch(), EFI_NOT_FOUND);
  EXPECT_FALSE(HookInstalled());
  ASSERT_EQ(Platform.Dispatcher().Drivers().size(), 1u);
  // The faulty file stays in the dispatcher's list with the reason it is held back, rather than
  // vanishing without a trace.
  EXPECT_NE(Platform.Dispatcher().Drivers()[0].Held.find("data checksum"), std::string::npos);
}

}  // namespace
}  // namespace sim::testing
