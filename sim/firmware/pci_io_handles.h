// PCI functions as the PCI bus driver publishes them: one handle per function, carrying
// EFI_PCI_IO_PROTOCOL (GetLocation answers the function's segment, bus, device and function)
// and EFI_DEVICE_PATH_PROTOCOL (PciRoot(0x0), then a Pci node for every bridge on the way and
// one for the function). Handles are labelled with their path as text, so the trace names them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uefi/base.h"
#include "uefi/pci_io.h"

namespace sim {

class Platform;

class PciIoHandles {
 public:
  struct Function {
    uint8_t Bus = 0, Device = 0, Function = 0;
    std::vector<uint8_t> Path;  // end node included
    std::string Text;
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS LocationStatus = EFI_SUCCESS;  // what GetLocation answers
  };

  // Options of a function, for the malformed cases a platform can present.
  struct Options {
    bool DevicePath = true;     // installs EFI_DEVICE_PATH_PROTOCOL
    bool PciIo = true;          // installs EFI_PCI_IO_PROTOCOL
    EFI_STATUS LocationStatus = EFI_SUCCESS;
  };

  explicit PciIoHandles(Platform &P);
  ~PciIoHandles();
  PciIoHandles(const PciIoHandles &) = delete;
  PciIoHandles &operator=(const PciIoHandles &) = delete;

  // A function on bus 0: PciRoot(0x0)/Pci(Device,Function).
  Function &AddRoot(uint8_t Device, uint8_t FunctionNumber, Options O);
  Function &AddRoot(uint8_t Device, uint8_t FunctionNumber) { return AddRoot(Device, FunctionNumber, Options{}); }
  // A function on Bus behind the bridge Parent: Parent's path, then Pci(Device,Function).
  Function &AddBelow(const Function &Parent, uint8_t Bus, uint8_t Device, uint8_t FunctionNumber, Options O);
  Function &AddBelow(const Function &Parent, uint8_t Bus, uint8_t Device, uint8_t FunctionNumber) {
    return AddBelow(Parent, Bus, Device, FunctionNumber, Options{});
  }
  // A function whose device path is given as it is (malformed paths included).
  Function &AddWithPath(uint8_t Bus, uint8_t Device, uint8_t FunctionNumber, std::vector<uint8_t> Path, Options O);

  const std::vector<std::unique_ptr<Function>> &Functions() const { return Functions_; }
  // The function on a handle, or nullptr.
  const Function *Find(EFI_HANDLE Handle) const;

 private:
  struct Entry;
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *FunctionNumber);
  Function &Publish(std::unique_ptr<Function> F, Options O);

  Platform &P_;
  std::vector<std::unique_ptr<Function>> Functions_;
  std::vector<std::unique_ptr<Entry>> Entries_;
};

class PciExpressModel;
// Publishes a handle for every function the PCI model has on bus 0 and, behind each root port
// with a secondary bus, for the device behind it (as the PCI bus driver found them when it
// enumerated, whether or not the device is powered now). A function published by an earlier
// call keeps its handle.
void PublishPciIoHandles(PciIoHandles &Handles, const PciExpressModel &Pci);

// The device path bytes of a function below the given bridge path (end node included), or on
// bus 0 when BridgePath is empty.
std::vector<uint8_t> PciFunctionPath(const std::vector<uint8_t> &BridgePath, uint8_t Device, uint8_t FunctionNumber);

}  // namespace sim
