// EFI_PCI_IO_PROTOCOL: the PCI bus driver's interface on the handle of every PCI function it
// found. The driver calls GetLocation only; the other members are kept as untyped pointers in
// their x64 positions so that the table lines up with real firmware.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

inline constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

struct EFI_PCI_IO_PROTOCOL;

// Segment, bus, device and function of the PCI function behind This.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber,
                                                              UINTN *BusNumber, UINTN *DeviceNumber,
                                                              UINTN *FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_ACCESS_PAIR {
  VOID *Read;
  VOID *Write;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS_PAIR) == 16);

struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS_PAIR Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS_PAIR Io;
  EFI_PCI_IO_PROTOCOL_ACCESS_PAIR Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 16);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 64);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
