// A platform on which every fact of the fast-boot policy points to the fast path: an S4
// resume, no legacy BIOS, status bits A, B and C clear, a valid MorvatWmaSupport record with
// WMA_SUPPORT_PROTOCOL present, and Boot0003, the Windows Boot Manager on a hard drive, first
// in BootOrder. Tests change one input at a time from there.
#pragma once

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform_variables.h"
#include "sim/firmware/device_path_from_text_fake.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/firmware/platform_io_ports.h"
#include "sim/siblings/wma_support_fake.h"
#include "tests/support/driver_test.h"
#include "uefi/hob.h"
#include "uefi/legacy_bios.h"

namespace sim::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes PathBytes(const std::string &Text) { return DevicePathFromText(Text).value(); }

// An EFI_LOAD_OPTION: active, Description, FilePath (end node included) as its file path list.
inline Bytes LoadOption(const std::u16string &Description, const Bytes &FilePath) {
  Bytes Out = {1, 0, 0, 0, static_cast<uint8_t>(FilePath.size()), static_cast<uint8_t>(FilePath.size() >> 8)};
  for (char16_t C : Description) {
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  Out.insert(Out.end(), {0, 0});
  Out.insert(Out.end(), FilePath.begin(), FilePath.end());
  return Out;
}

inline const std::string kWindowsBootManagerOnDisk =
    "HD(1,GPT,5B1A6E0C-3C1E-4D1E-9B2E-6A1C0D3E4F50,0x800,0x82000)/\\EFI\\Microsoft\\Boot\\bootmgfw.efi";

struct WmaRecord {
  UINT32 Mode12Value = 7, Mode3Value = 0, Mode0Value = 9, Mode0Extra = 4, Mode1Extra = 0, Mode12Select = 2, Spare = 0;
};

// The 32-byte MorvatWmaSupport record with its CRC-32 over bytes 0-27.
inline Bytes WmaRecordBytes(const WmaRecord &R) {
  Bytes Out(32, 0);
  const UINT32 Fields[] = {R.Mode12Value, R.Mode3Value, R.Mode0Value, R.Mode0Extra, R.Mode1Extra, R.Mode12Select, R.Spare};
  std::memcpy(Out.data(), Fields, sizeof(Fields));
  const UINT32 Crc = static_cast<UINT32>(crc32(0, Out.data(), 28));
  std::memcpy(Out.data() + 28, &Crc, 4);
  return Out;
}

class FastPathPlatformTest : public DriverTest {
 public:
  // Public, so that tables of cases can change the platform from outside the fixture.
  using DriverTest::Platform;

  void SetUp() override {
    Platform.Hobs().SetBootMode(BOOT_ON_S4_RESUME);
    Platform.PublishHobList();
    Platform.AttachDriverGlobals();
    StatusPorts = &InstallIndexDataPorts15EC(Platform);
    Cmos = &InstallExtendedCmos(Platform);
    Port406 = &InstallStatusPort406(Platform);
    Wma = &InstallWmaSupport(Platform);
    FromText = &InstallDevicePathFromText(Platform);
    PutSecurityConfig(1, 1, 1);
    PutWmaRecord(WmaRecordBytes({}));
    PutBootOrder({3, 1});
    PutBootOption(3, LoadOption(u"Windows Boot Manager", PathBytes(kWindowsBootManagerOnDisk)));
    PutBootOption(1, LoadOption(u"UEFI Shell", PathBytes("\\EFI\\BOOT\\BOOTX64.EFI")));
  }

  void PutSecurityConfig(UINT8 WmaMode0Enable, UINT8 NetworkCardCheckEnable, UINT8 WmaMode3Enable, size_t Size = 139) {
    Bytes Config(Size, 0);
    if (Size > 22) Config[22] = WmaMode0Enable;
    if (Size > 24) Config[24] = NetworkCardCheckEnable;
    if (Size > 25) Config[25] = WmaMode3Enable;
    Platform.Variables().Put(kSecurityConfigName, gSecurityConfigVariableGuid, 3, Config);
  }
  void PutWmaRecord(const Bytes &Record) { Platform.Variables().Put(kWmaSupportName, gWmaSupportVariableGuid, 3, Record); }
  void PutBootOrder(const std::vector<UINT16> &Order) {
    Bytes Data;
    for (UINT16 N : Order) Data.insert(Data.end(), {static_cast<uint8_t>(N), static_cast<uint8_t>(N >> 8)});
    Platform.Variables().Put(kBootOrderName, gEfiGlobalVariableGuid, 7, Data);
  }
  void PutBootOption(UINT16 Number, const Bytes &Option) {
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Boot%04X", Number);
    Platform.Variables().Put(StringToUtf16(Name), gEfiGlobalVariableGuid, 7, Option);
  }

  // One input changed from the fast path.
  void BootMode(UINT32 Mode) {
    Platform.Hobs().SetBootMode(Mode);
    Platform.PublishHobList();
  }
  void Legacy() { Platform.InstallMarkerProtocol(gEfiLegacyBiosProtocolGuid, "legacy BIOS"); }
  void A(UINT16 Value) { Port406->Value = Value; }
  void B(UINT8 Value) { Cmos->Registers[0x3D] = Value; }
  void C(UINT8 Value) { StatusPorts->Registers[0x26] = Value; }
  void Uninstall(const EFI_GUID &Guid) {
    for (EFI_HANDLE Handle : Platform.Handles().Handles(&Guid)) {
      VOID *Interface = nullptr;
      Platform.Handles().HandleProtocol(Handle, Guid, &Interface);
      Platform.Handles().Uninstall(Handle, Guid, Interface);
    }
  }

  // Names of the variables read, in order, once each per GetVariable call.
  std::vector<std::string> VariablesRead() const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().Ops("variable", "get")) Out.push_back(E.Data["name"]);
    return Out;
  }
  // I/O accesses as "io_write 0x15EC" / "io_read 0x406".
  std::vector<std::string> PortAccesses() const {
    std::vector<std::string> Out;
    char Buf[32];
    for (const TraceEvent &E : Platform.Log().OfKind("hw")) {
      std::snprintf(Buf, sizeof(Buf), "%s 0x%llX", E.Data["op"].get<std::string>().c_str(),
                    static_cast<unsigned long long>(E.Data["address"].get<uint64_t>()));
      Out.push_back(Buf);
    }
    return Out;
  }

  IndexedRegisterFile *StatusPorts = nullptr;
  IndexedRegisterFile *Cmos = nullptr;
  PortRegister *Port406 = nullptr;
  WmaSupportFake *Wma = nullptr;
  DevicePathFromTextFake *FromText = nullptr;
};

}  // namespace sim::testing
