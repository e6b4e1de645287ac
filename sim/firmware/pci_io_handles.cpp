#include "sim/firmware/pci_io_handles.h"

#include <span>

#include "platform_guids.h"
#include "sim/trace/device_path_printer.h"
#include "sim/devices/pci_express_model.h"
#include "sim/firmware/platform.h"
#include "uefi/device_path.h"

namespace sim {
namespace {

// PciRoot(0x0): an ACPI node with the PCI host bridge's HID PNP0A03 and UID 0.
const std::vector<uint8_t> kPciRoot = {ACPI_DEVICE_PATH, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
const std::vector<uint8_t> kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

// The protocol first, so that its address leads back to the entry.
struct PciIoHandles::Entry {
  EFI_PCI_IO_PROTOCOL Protocol{};
  Function *Owner = nullptr;
  std::vector<uint8_t> PathBytes;  // what the device path protocol points at
};

std::vector<uint8_t> PciFunctionPath(const std::vector<uint8_t> &BridgePath, uint8_t Device, uint8_t FunctionNumber) {
  std::vector<uint8_t> Path = BridgePath.empty() ? kPciRoot : BridgePath;
  // The bridge path loses its own end node so that the new Pci node follows the last bridge node.
  // On bus 0 a path has 12 + 6 + 4 = 22 bytes; one bridge further down it has 22 - 4 + 6 + 4 = 28.
  if (!BridgePath.empty() && Path.size() >= kEnd.size()) Path.resize(Path.size() - kEnd.size());
  const std::vector<uint8_t> Pci = {HARDWARE_DEVICE_PATH, 0x01, 6, 0, FunctionNumber, Device};
  Path.insert(Path.end(), Pci.begin(), Pci.end());
  Path.insert(Path.end(), kEnd.begin(), kEnd.end());
  return Path;
}

PciIoHandles::PciIoHandles(Platform &P) : P_(P) {}
PciIoHandles::~PciIoHandles() = default;

PciIoHandles::Function &PciIoHandles::AddRoot(uint8_t Device, uint8_t FunctionNumber, Options O) {
  return AddWithPath(0, Device, FunctionNumber, PciFunctionPath({}, Device, FunctionNumber), O);
}

PciIoHandles::Function &PciIoHandles::AddBelow(const Function &Parent, uint8_t Bus, uint8_t Device, uint8_t FunctionNumber,
                                               Options O) {
  return AddWithPath(Bus, Device, FunctionNumber, PciFunctionPath(Parent.Path, Device, FunctionNumber), O);
}

PciIoHandles::Function &PciIoHandles::AddWithPath(uint8_t Bus, uint8_t Device, uint8_t FunctionNumber,
                                                  std::vector<uint8_t> Path, Options O) {
  auto F = std::make_unique<Function>();
  F->Bus = Bus;
  F->Device = Device;
  F->Function = FunctionNumber;
  F->Path = std::move(Path);
  F->Text = DevicePathToText(std::span<const uint8_t>(F->Path));
  F->LocationStatus = O.LocationStatus;
  return Publish(std::move(F), O);
}

PciIoHandles::Function &PciIoHandles::Publish(std::unique_ptr<Function> F, Options O) {
  auto E = std::make_unique<Entry>();
  E->Protocol.GetLocation = GetLocation;
  // A plain pointer taken before F is moved into Functions_; moving the unique_ptr does not move
  // the Function it owns.
  E->Owner = F.get();
  E->PathBytes = F->Path;
  // The handle is made before the options are looked at, so a function with both protocols
  // switched off still has one.
  F->Handle = P_.Handles().NewHandle(F->Text);
  if (O.PciIo) P_.Handles().Install(&F->Handle, gEfiPciIoProtocolGuid, &E->Protocol);
  // The database gets the address of the vector's buffer, so PathBytes must not be resized while
  // the protocol is installed.
  if (O.DevicePath) P_.Handles().Install(&F->Handle, gEfiDevicePathProtocolGuid, E->PathBytes.data());
  Entries_.push_back(std::move(E));
  Functions_.push_back(std::move(F));
  return *Functions_.back();
}

const PciIoHandles::Function *PciIoHandles::Find(EFI_HANDLE Handle) const {
  for (const auto &F : Functions_) {
    if (F->Handle == Handle) return F.get();
  }
  return nullptr;
}

void PublishPciIoHandles(PciIoHandles &Handles, const PciExpressModel &Pci) {
  // Functions published by an earlier call keep their one handle.
  const auto Published = [&](uint8_t Bus, uint8_t Device, uint8_t FunctionNumber) -> const PciIoHandles::Function * {
    for (const auto &F : Handles.Functions()) {
      if (F->Bus == Bus && F->Device == Device && F->Function == FunctionNumber) return F.get();
    }
    return nullptr;
  };
  for (uint8_t Device = 0; Device < 32; ++Device) {
    for (uint8_t FunctionNumber = 0; FunctionNumber < 8; ++FunctionNumber) {
      if (Pci.Find(PciLocation{0, Device, FunctionNumber}) == nullptr) continue;
      const PciIoHandles::Function *Root = Published(0, Device, FunctionNumber);
      // F stays valid when AddBelow appends to the same list, because the list holds pointers and
      // not the functions themselves.
      const PciIoHandles::Function &F = Root != nullptr ? *Root : Handles.AddRoot(Device, FunctionNumber);
      const PciRootPort *Port = Pci.RootPort(Device, FunctionNumber);
      // Secondary bus 0 means that no bus was assigned behind the port, and looking there would
      // find bus 0 again.
      if (Port == nullptr || Port->SecondaryBus() == 0) continue;
      // A PCI Express link leads to one device, numbered 0, so just its function 0 is looked up.
      PciFunction *Below = Pci.Find(PciLocation{Port->SecondaryBus(), 0, 0});
      if (Below != nullptr && Published(Port->SecondaryBus(), 0, 0) == nullptr) Handles.AddBelow(F, Port->SecondaryBus(), 0, 0);
    }
  }
}

EFI_STATUS EFIAPI PciIoHandles::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                            UINTN *FunctionNumber) {
  const Function &F = *reinterpret_cast<Entry *>(This)->Owner;
  Platform &P = Platform::Current();
  P.Record("protocol", "PciIo.GetLocation(" + F.Text + ") = " + StatusName(F.LocationStatus),
           {{"op", "pci_get_location"}, {"device", F.Text}, {"status", F.LocationStatus}});
  // The configured failure comes before the argument check, so it is answered even when an output
  // pointer is null.
  if (EFI_ERROR(F.LocationStatus)) return F.LocationStatus;
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || FunctionNumber == nullptr) return EFI_INVALID_PARAMETER;
  *Segment = 0;
  *Bus = F.Bus;
  *Device = F.Device;
  *FunctionNumber = F.Function;
  return EFI_SUCCESS;
}

}  // namespace sim
