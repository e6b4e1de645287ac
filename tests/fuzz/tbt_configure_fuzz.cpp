// libFuzzer target for the Thunderbolt controller HOB into the controller configuration
// (TbtConfigureControllers) against the device models: a fresh platform of two root ports,
// two controllers and the PCH's pads for each input.
//
// The input chooses the desired level, which controllers Setup enables and its presence
// time-out, how each controller behaves (its level, absent, slow to answer, refusing the new
// level, not coming back), how long the controller HOB is, and (offset, value) patches over a
// sound HOB's data: the root-port kinds and numbers, the force-power pads and levels.
//
// Whatever the HOB says, the configuration must misuse neither a service nor a device model
// (no access of a wrong width, no write to a pad that is not there or not the host's), free
// what it allocates, leave the root ports' bus numbers, the power-button enable and the EC
// flag as it found them, and leave each force-power pad as the sequence says: as found for a
// force-power level of 0 or 1, low for a higher one. A confirmed change of the one enabled
// controller means the desired level was read back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/devices/hardware_models.h"
#include "sim/firmware/pci_io_handles.h"
#include "sim/scenario/record_layouts.h"
#include "tests/fuzz/fuzz_boot.h"
#include "thunderbolt/tbt_configure.h"
#include "thunderbolt/tbt_info_hob.h"
#include "thunderbolt/tbt_variables.h"
#include "uefi/hob.h"

namespace {

using sim::fuzzing::Require;

constexpr uint32_t kPad0 = 0x03010005;  // GPP_B5
constexpr uint32_t kPad1 = 0x03040003;  // GPP_E3
constexpr uint16_t kPm1Found = 0x0121;
constexpr uint8_t kEcFound = 0x02;
constexpr uint16_t kTimeouts[] = {0, 99, 300, 1000};
constexpr uint8_t kLevels[] = {0, 1, 2, 5};
constexpr size_t kDataSizes[] = {100, 100, 100, 99, 76, 101, 124, 0};

void Put32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
}

// The HOB data of the sound platform: controller 0 behind PCH root port 5, powered by GPP_B5
// at level 1; controller 1 behind root port kind 2 number 1, powered by GPP_E3 at level 1.
std::vector<uint8_t> SoundHobData(size_t Size) {
  std::vector<uint8_t> D(std::max<size_t>(Size, 100), 0);
  const size_t C0 = TBT_INFO_HOB_CONTROLLER_OFFSET - GUID_HOB_DATA_OFFSET;
  D[C0 + 1] = 1;
  D[C0 + 2] = 5;
  Put32(D, C0 + 3, kPad0);
  D[C0 + 7] = 1;
  const size_t C1 = C0 + sizeof(TBT_CONTROLLER_INFO);
  D[C1 + 1] = 2;
  D[C1 + 2] = 1;
  Put32(D, C1 + 3, kPad1);
  D[C1 + 7] = 1;
  D.resize(Size);
  return D;
}

struct Record {
  uint32_t Pad;
  uint8_t Level;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t InputSize) {
  std::vector<uint8_t> In(Input, Input + InputSize);
  if (In.size() < 5) In.resize(5, 0);
  const UINT8 Desired = kLevels[In[0] & 3] ^ (In[0] & 0x80 ? 0xFF : 0);  // 0xFF, 0xFE, 0xFD, 0xFA too
  const bool Enabled[2] = {(In[1] & 1) != 0, (In[1] & 2) != 0};
  const uint16_t Timeout = kTimeouts[(In[1] >> 2) & 3];
  const size_t DataSize = kDataSizes[(In[1] >> 4) & 7];

  sim::fuzzing::Boot Boot;
  sim::Platform &P = *Boot;
  sim::HardwareModels Hw(P);
  // Few timer reads per 100 ms poll, and an EC that takes each byte at once.
  Hw.Pm.ReadCostNs = 10'000'000;
  Hw.Pm.Pm1Enable = kPm1Found;
  Hw.Ec.Registers[0x01] = kEcFound;
  Hw.Ec.AcceptUs = 0;
  P.Bus().AddObserver([&Hw](const sim::HwAccess &) { Hw.Ec.Settle(); });
  Hw.Pch.RootPortFunctionMap[1] = 0x7654;
  sim::PciRootPort &Port0 = Hw.AddRootPort(0x1C, 4);
  sim::PciRootPort &Port1 = Hw.AddRootPort(0x01, 0, 0x3A, 0x6F);
  sim::TbtControllerModel *Controllers[2] = {&Hw.AddThunderbolt(Port0, kPad0), &Hw.AddThunderbolt(Port1, kPad1)};
  for (int I = 0; I < 2; ++I) {
    const uint8_t Knobs = In[2 + I];
    sim::TbtControllerModel &C = *Controllers[I];
    // Quick answers and a short absence after a change keep an input's sequence to a few
    // hundred accesses; the knobs below make each wait run out.
    C.AnswerUs = 2000;
    C.LeaveAfterUs = 5000;
    C.AbsentForUs = 20000;
    C.PowerOnUs = 100000;
    C.SecurityLevel = kLevels[Knobs & 3];
    C.Absent = (Knobs & 0x04) != 0;
    C.RefuseSetLevel = (Knobs & 0x08) != 0;
    if ((Knobs & 0x10) != 0) C.AnswerUs = 60'000'000;
    if ((Knobs & 0x20) != 0) C.AbsentForUs = 10'000'000;
  }
  std::vector<uint8_t> Setup(SETUP_SIZE, 0);
  Setup[SETUP_TBT_PRESENCE_TIMEOUT_OFFSET] = static_cast<uint8_t>(Timeout);
  Setup[SETUP_TBT_PRESENCE_TIMEOUT_OFFSET + 1] = static_cast<uint8_t>(Timeout >> 8);
  Setup[SETUP_TBT_CONTROLLER_ENABLE_OFFSET] = Enabled[0];
  Setup[SETUP_TBT_CONTROLLER_ENABLE_OFFSET + 1] = Enabled[1];
  P.Variables().Put(kSetupName, gSetupVariableGuid, VARIABLE_ATTRIBUTES_NV_BS, Setup);

  std::vector<uint8_t> Data = SoundHobData(DataSize);
  for (size_t I = 5; I + 2 <= In.size() && !Data.empty(); I += 2) Data[In[I] % Data.size()] = In[I + 1];
  if (DataSize != 0) P.Hobs().AddGuidHob(gTbtInfoHobGuid, Data);
  P.PublishHobList();
  sim::PciIoHandles Pci(P);
  sim::PublishPciIoHandles(Pci, Hw.Pci);

  // What each pad must end as, following the controllers' steps in order.
  // The HOB builder pads a GUID HOB to a multiple of 8 bytes, as the PI rules ask.
  const size_t HobLength = (GUID_HOB_DATA_OFFSET + DataSize + 7) & ~size_t{7};
  const bool HobUsable = DataSize != 0 && HobLength >= TBT_INFO_HOB_READ_SIZE;
  std::map<uint32_t, bool> PadsAfter;
  auto PadExists = [&](uint32_t Id) {
    try {
      Hw.Pch.PadById(Id);
      return true;
    } catch (...) {
      return false;
    }
  };
  std::vector<uint8_t> Hob(GUID_HOB_DATA_OFFSET, 0);
  Hob.insert(Hob.end(), Data.begin(), Data.end());
  Hob.resize(std::max(HobLength, TBT_INFO_HOB_READ_SIZE), 0);
  for (int I = 0; I < 2 && HobUsable; ++I) {
    const uint8_t *Info = Hob.data() + TbtControllerInfoOffset(I);
    const Record R{static_cast<uint32_t>(Info[3] | Info[4] << 8 | Info[5] << 16 | static_cast<uint32_t>(Info[6]) << 24), Info[7]};
    if (!PadExists(R.Pad)) continue;
    if (PadsAfter.count(R.Pad) == 0) PadsAfter[R.Pad] = Hw.Pch.PadById(R.Pad).Tx();
    if (Enabled[I] && R.Level > 1 && Hw.Pch.PadById(R.Pad).Ownership == 0) PadsAfter[R.Pad] = false;
  }

  UINT8 Level = Desired;
  BOOLEAN Changed = 0xEE;
  const EFI_STATUS Status = TbtConfigureControllers(&Level, &Changed);
  Hw.Ec.Settle();

  Require(Changed == 0 || Changed == 1, "the changed flag is a BOOLEAN");
  if (Changed && Enabled[0] != Enabled[1]) {
    Require(Level == Desired && !EFI_ERROR(Status), "a confirmed change of the one controller read the desired level back");
  }
  if (!Enabled[0] && !Enabled[1] && HobUsable) Require(Status == EFI_SUCCESS && Level == 0xFF && !Changed, "no controller, nothing read");
  if (!HobUsable) Require(Status == EFI_NOT_FOUND && Level == Desired, "without a usable HOB nothing is configured");
  Require(Port0.SecondaryBus() == 0 && Port0.SubordinateBus() == 0, "a lent bus number is taken back");
  Require(Port1.SecondaryBus() == 0x3A && Port1.SubordinateBus() == 0x6F, "a root port's own bus numbers stay");
  Require(Hw.Pm.Pm1Enable == kPm1Found, "the power-button event is enabled again");
  Require(Hw.Ec.Registers[0x01] == kEcFound, "the EC flag is cleared again");
  for (const auto &[Pad, High] : PadsAfter) Require(Hw.Pch.PadById(Pad).Tx() == High, "each force-power pad ends as the sequence says");
  Hw.Pm.Flush();
  sim::fuzzing::RequireCleanBoot(P);
  return 0;
}
