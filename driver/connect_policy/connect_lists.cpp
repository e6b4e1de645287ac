// The three constant connect lists and the four handlers that decide whether to connect them.
#include "connect_policy/connect_lists.h"

#include "connect_policy/fast_boot_policy.h"
#include "connect_policy/platform_state_check.h"

// The texts are kept exactly as the platform gives them (mixed "0" and "0x0" forms, both
// cases of hexadecimal digits); the firmware's converter accepts all of them.
const CONNECT_PATH_ENTRY mConnectList10011[] = {
    {u"PciRoot(0)/Pci(0x1D,6)/Pci(0,0)", 1},
    {u"PciRoot(0)/Pci(0x14,3)", 0},
    {nullptr, 0},
};

const CONNECT_PATH_ENTRY mConnectList10021[] = {
    {u"PciRoot(0x0)/Pci(0x17,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1d,0x0)/Pci(0x0,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1b,0x0)/Pci(0x0,0x0)", 1},
    {nullptr, 0},
};

const CONNECT_PATH_ENTRY mConnectList10029[] = {
    {u"PciRoot(0x0)/Pci(0x14,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x01,0x00)", 1},
    {u"PciRoot(0x0)/Pci(0x02,0x00)", 1},
    {u"PciRoot(0x0)/Pci(0x03,0x00)", 1},
    {u"PciRoot(0x0)/Pci(0x17,0x0)", 0},
    {u"PciRoot(0x0)/Pci(0x1C,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x1)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x2)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x3)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x4)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x5)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x6)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x7)", 1},
    {u"PciRoot(0x0)/Pci(0x1D,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1D,0x1)", 1},
    {u"PciRoot(0x0)/Pci(0x1D,0x2)", 1},
    {u"PciRoot(0x0)/Pci(0x1D,0x3)", 1},
    {u"PciRoot(0x0)/Pci(0x1A,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x14,0x5)", 1},
    {u"PciRoot(0x0)/Pci(0x16,0x2)", 1},
    {nullptr, 0},
};

EFI_STATUS EFIAPI FastBootConnectHook10011(UINT32, UINT32, VOID *, UINT32) {
  if (!EvaluateFastBootPolicy()) ConnectDevicePathTextList(mConnectList10011);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FastBootConnectHook10021(UINT32, UINT32, VOID *, UINT32) {
  if (!EvaluateFastBootPolicy()) ConnectDevicePathTextList(mConnectList10021);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FastBootConnectHook10029(UINT32, UINT32, VOID *, UINT32) {
  if (!EvaluateFastBootPolicy()) ConnectDevicePathTextList(mConnectList10029);
  return EFI_SUCCESS;
}

// The group signal is the fast path's one chance to connect: off the fast path the hooks have
// connected the lists already, so the platform state is not even asked.
VOID EFIAPI FastBootConnectNotify(EFI_EVENT, VOID *) {
  if (!EvaluateFastBootPolicy()) return;
  if (!PlatformStateRequiresConnect()) return;
  ConnectDevicePathTextList(mConnectList10011);
  ConnectDevicePathTextList(mConnectList10029);
}
