// The firmware tables every module reaches through. Zero until the entry point fills them.
#include "lib/firmware_helpers.h"

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
DXE_SERVICES *gDS;
EFI_HANDLE gImageHandle;
VOID *mHobList;
