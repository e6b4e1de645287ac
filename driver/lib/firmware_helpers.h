// Helpers every part of the driver uses to reach memory, the pool, the configuration table,
// the HOB list, protocol notifications, the TPL, controller connection and global variables.
// A buffer handed to a caller is owned by that caller, who frees it with FreePool.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"
#include "uefi/system_table.h"

// Firmware tables, set once by the entry point.
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern DXE_SERVICES *gDS;
extern EFI_HANDLE gImageHandle;
// HOB-list cache: NULL until GetHobList first finds the list.
extern VOID *mHobList;

// ---- Memory --------------------------------------------------------------------------------
// First differing byte of Buffer1 minus that of Buffer2 (unsigned bytes), or 0.
INTN CompareMem(const VOID *Buffer1, const VOID *Buffer2, UINTN Length);
// Overlap-safe copy; returns Destination.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *ZeroMem(VOID *Buffer, UINTN Length);

// ---- Pool (EfiBootServicesData) ------------------------------------------------------------
VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Source);
// NewSize zeroed bytes holding the first min(OldSize, NewSize) bytes of OldBuffer, which is
// freed. On failure returns NULL and OldBuffer stays the caller's.
VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID FreePool(VOID *Buffer);

// ---- Configuration table and HOBs ----------------------------------------------------------
EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table);
VOID *GetHobList();
// The first GUID extension HOB named Guid, from HobStart itself on, or NULL at the end of the
// list. A HOB shorter than its own header ends the walk (it cannot be stepped over).
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);
// Bytes of a GUID HOB's data (its length less the 24-byte GUID HOB header).
UINTN GetGuidHobDataSize(const VOID *GuidHob);
// The boot mode of the PHIT HOB at the start of the HOB list; BOOT_WITH_FULL_CONFIGURATION
// when there is no list or the first HOB is not a PHIT HOB long enough to hold it.
UINT32 GetBootMode();

// ---- Events and TPL ------------------------------------------------------------------------
// Creates a notify-signal event on ProtocolGuid's installations and signals it once, so that
// NotifyFunction runs now as well as on every later installation.
EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                    EFI_EVENT_NOTIFY NotifyFunction, VOID **Registration);
// Moves to NewTpl, lower or higher, through TPL_HIGH_LEVEL; returns the TPL that was current.
EFI_TPL SwitchTpl(EFI_TPL NewTpl);

// ---- Controllers ---------------------------------------------------------------------------
// ConnectController, running the DXE dispatcher while no driver takes the controller.
// EFI_SUCCESS, or EFI_NOT_FOUND when the dispatcher has nothing more to run.
EFI_STATUS ConnectControllerWithDispatch(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                         BOOLEAN Recursive);

// ---- Variables of gEfiGlobalVariableGuid -----------------------------------------------------
// Reads Name into an exactly sized pool buffer. Outputs are cleared first; on failure the
// caller holds no buffer. Attributes may be NULL.
EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, UINT32 *Attributes, UINTN *DataSize, VOID **Data);
// Sizes Name with a first call and reads it into a zeroed buffer. Outputs are untouched unless
// the size probe succeeded; from then on the caller owns *Data whatever the status.
EFI_STATUS ProbeGlobalVariable(const CHAR16 *Name, UINTN *DataSize, VOID **Data);
