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

// ---- Sibling protocols --------------------------------------------------------------------
// The interface of the first instance of Guid, or NULL when there is none or it is NULL.
VOID *LocateProtocolInterface(const EFI_GUID *Guid);

// TRUE when Interface is not NULL and none of Members, the members the caller is about to
// call, is NULL. A sibling's table is the sibling's: a NULL slot means the service is absent.
template <typename Protocol, typename... Member>
bool SiblingMembersPresent(const Protocol *Interface, Member Protocol::*...Members) {
  return Interface != nullptr && ((Interface->*Members != nullptr) && ...);
}

// The sibling protocol Guid, or NULL ("absent") when it is not installed, its interface is NULL
// or any of Members is NULL. Every call of a sibling's member goes through this (or, for
// instances found by handle, SiblingMembersPresent).
template <typename Protocol, typename... Member>
Protocol *LocateSibling(const EFI_GUID *Guid, Member Protocol::*...Members) {
  Protocol *Interface = static_cast<Protocol *>(LocateProtocolInterface(Guid));
  return SiblingMembersPresent(Interface, Members...) ? Interface : nullptr;
}

// ---- Controllers ---------------------------------------------------------------------------
// ConnectController, running the DXE dispatcher while no driver takes the controller.
// EFI_SUCCESS, or EFI_NOT_FOUND when the dispatcher has nothing more to run.
EFI_STATUS ConnectControllerWithDispatch(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                         BOOLEAN Recursive);

// ---- Resets --------------------------------------------------------------------------------
// Resets the machine with ResetType and never returns: should the reset service come back,
// the boot stops here rather than go on past a decision that required the reset.
[[noreturn]] VOID ResetSystemAndHalt(EFI_RESET_TYPE ResetType);

// ---- Variables ----------------------------------------------------------------------------
// Deletes Name whatever attributes it was stored with (a deletion with attributes 0, which a
// variable store accepts for any stored attributes). EFI_SUCCESS when the variable is gone
// afterwards, EFI_NOT_FOUND counting as gone; otherwise the store's error.
EFI_STATUS DeleteVariable(const CHAR16 *Name, const EFI_GUID *Guid);
// Sizes Name of Guid with a first GetVariable and reads it into a zeroed pool buffer of that
// size. On success the caller owns *Data, *DataSize is the size read (at least 1) and
// *Attributes (when not NULL) the variable's attributes. On failure the outputs are untouched
// and no buffer is held: the size probe's status (EFI_NOT_FOUND for a missing or empty
// variable), EFI_OUT_OF_RESOURCES
// when the buffer cannot be had, or the second read's error (EFI_BUFFER_TOO_SMALL when the
// variable grew between the two reads).
EFI_STATUS ProbeVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID **Data);
// True when a variable that ProbeVariable read as Stored (StoredSize bytes; NULL when it was not
// read) holds exactly the Size bytes at Data. Written again with the attributes it was read
// with, it would store nothing new, yet a flash variable store is a log: every write appends a
// record and brings the next reclaim (an erase of the store) closer. Callers leave such a write
// out.
bool VariableAlreadyHolds(const VOID *Stored, UINTN StoredSize, const VOID *Data, UINTN Size);

// ---- Variables of gEfiGlobalVariableGuid -----------------------------------------------------
// Reads Name into an exactly sized pool buffer. Outputs are cleared first; on failure the
// caller holds no buffer. Attributes may be NULL.
EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, UINT32 *Attributes, UINTN *DataSize, VOID **Data);
// ProbeVariable of gEfiGlobalVariableGuid, without the attributes.
EFI_STATUS ProbeGlobalVariable(const CHAR16 *Name, UINTN *DataSize, VOID **Data);
