// The PCI connect lists of hooks 0x10011, 0x10021 and 0x10029, and the fast-path connect of
// the platform connect event group.
#pragma once

#include "uefi/base.h"

// One row of a connect list: a device path in the UEFI text form, connected level by level;
// only the low byte of Recursive is used, as the Recursive argument of the row's last
// ConnectController call. A row whose Text is NULL ends the list.
struct CONNECT_PATH_ENTRY {
  const CHAR16 *Text;
  UINTN Recursive;
};

extern const CONNECT_PATH_ENTRY mConnectList10011[];
extern const CONNECT_PATH_ENTRY mConnectList10021[];
extern const CONNECT_PATH_ENTRY mConnectList10029[];

// Each handler evaluates the fast-boot policy and connects its list unless the fast path
// applies. They always return EFI_SUCCESS.
EFI_STATUS EFIAPI FastBootConnectHook10011(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI FastBootConnectHook10021(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI FastBootConnectHook10029(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);

// Runs on a signal of gPlatformConnectEventGroupGuid, at TPL_CALLBACK: on the fast path, and
// when the platform state asks for it, connects mConnectList10011 and then mConnectList10029.
VOID EFIAPI FastBootConnectNotify(EFI_EVENT Event, VOID *Context);

// Connects every row of List in order (see CONNECT_PATH_ENTRY); nothing when List is NULL or
// the DXE services table is missing. Rows whose text cannot be converted are skipped.
VOID ConnectDevicePathTextList(const CONNECT_PATH_ENTRY *List);
