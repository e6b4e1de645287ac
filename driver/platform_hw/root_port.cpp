/*
 * Maps a root port's kind and index to its device and function on bus 0. Device 1 ports follow
 * from the index alone; PCH ports are looked up by controller, whose register gives the function
 * of each port.
 */
#include "platform_hw/root_port.h"
#include "keep_symbol.h"

#include "hw_access.h"
#include "platform_hw/pch_series.h"
#include "platform_hw/pci_express.h"

namespace {

struct RootPortController {
  UINT8 Device;
  UINT8 PortId;
  UINT8 FirstIndex;
};
constexpr RootPortController mRootPortControllers[] = {
    {0x1C, 0x80, 0}, {0x1C, 0x81, 4}, {0x1D, 0x82, 8}, {0x1D, 0x83, 12}, {0x1B, 0x84, 16}, {0x1B, 0x85, 20},
};
constexpr UINTN kPortsPerController = 4;
// Six rows of four ports cover the largest count PchRootPortCount gives, so Index / 4 stays inside
// the table.
static_assert(sizeof(mRootPortControllers) / sizeof(mRootPortControllers[0]) * kPortsPerController == 24);

constexpr UINT16 kFunctionMapRegister = 0x0000;
constexpr UINTN kDevice1Functions = 3;
constexpr UINTN kPchIndexLimit = 24;

}  // namespace

EFI_STATUS PchGetRootPortDevFn(UINTN Index, UINTN *Device, UINTN *Function) {
  if (Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  // On series 2 this refuses indexes 16 to 23, which GetRootPortLocation lets through.
  if (Index >= PchRootPortCount(PchGetSeries())) return EFI_INVALID_PARAMETER;
  const RootPortController &Controller = mRootPortControllers[Index / kPortsPerController];
  // Index 6 uses the second row: port id 0x81, first index 4, so its function is in bits 10-8.
  const UINT32 Map = MmioRead32(PchPcrAddress(Controller.PortId, kFunctionMapRegister));
  *Device = Controller.Device;
  *Function = (Map >> (4 * (Index - Controller.FirstIndex))) & 0x7;
  return EFI_SUCCESS;
}

KEEP_SYMBOL EFI_STATUS GetRootPortLocation(UINT8 RootPortKind, UINTN Index, UINTN *Device, UINTN *Function) {
  if (Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  if (RootPortKind == ROOT_PORT_KIND_DEVICE_1) {
    if (Index >= kDevice1Functions) return EFI_INVALID_PARAMETER;
    *Device = 1;
    *Function = Index;
    return EFI_SUCCESS;
  }
  if (RootPortKind == ROOT_PORT_KIND_PCH && Index < kPchIndexLimit) return PchGetRootPortDevFn(Index, Device, Function);
  return EFI_INVALID_PARAMETER;
}
