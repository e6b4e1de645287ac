/*
 * Fetches a file in two stages: OpenOwnFile goes from the harness's image handle to its loaded
 * image, that image's device, the device's file system and the volume root, and ReadOpenFile turns
 * the open file into a page buffer. ReadOwnFile runs both stages and closes the handles, while
 * OwnFileExists stops after the first. The protocol structures are declared here with their unused
 * slots as plain pointers, so that the called functions sit at the offsets the firmware uses.
 */
#include "own_file.h"

#include "harness.h"
#include "platform_guids.h"
#include "uefi/loaded_image.h"

namespace hook_harness {
namespace {

// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL, as far as the harness calls them.
struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                          UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  VOID *Delete;
  EFI_FILE_READ Read;
  VOID *Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  VOID *Flush;
};
// Each slot is 8 bytes, so Revision, Open, Close and Delete put Read at 4 * 8 = 32. Dropping an
// unused slot would make the calls go through the wrong function pointer.
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32);
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 kEndOfFile = ~0ULL;  // SetPosition to it moves to the end
constexpr UINTN kPageSize = 4096;
constexpr UINT64 kLargestFile = 16 * 1024 * 1024;

// Learns the size by seeking to the end and asking for the position, which avoids declaring
// GetInfo and its variable-length result. Out is written only on success.
EFI_STATUS ReadOpenFile(EFI_FILE_PROTOCOL *File, OwnFile *Out) {
  UINT64 Size = 0;
  EFI_STATUS Status = File->SetPosition(File, kEndOfFile);
  if (!EFI_ERROR(Status)) Status = File->GetPosition(File, &Size);
  if (!EFI_ERROR(Status)) Status = File->SetPosition(File, 0);
  if (EFI_ERROR(Status)) return Status;
  // An empty file is an error here, and the upper bound also keeps the rounding below from
  // overflowing.
  if (Size == 0 || Size > kLargestFile) return EFI_BAD_BUFFER_SIZE;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // Rounds up to whole pages: 4096 bytes take 1 page, 4097 take (4097 + 4095) / 4096 = 2.
  const UINTN PageCount = static_cast<UINTN>((Size + kPageSize - 1) / kPageSize);
  Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, PageCount, &Pages);
  if (EFI_ERROR(Status)) return Status;
  // Read goes in as the buffer's capacity and comes back as the number of bytes delivered; a short
  // count is turned into an error below.
  UINTN Read = static_cast<UINTN>(Size);
  Status = File->Read(File, &Read, reinterpret_cast<VOID *>(Pages));
  if (!EFI_ERROR(Status) && Read != Size) Status = EFI_DEVICE_ERROR;
  if (EFI_ERROR(Status)) {
    gBS->FreePages(Pages, PageCount);
    return Status;
  }
  Out->Bytes = reinterpret_cast<UINT8 *>(Pages);
  Out->Size = Read;
  return EFI_SUCCESS;
}


// Opens \FileName on the harness's own device; the caller closes both.
EFI_STATUS OpenOwnFile(const CHAR16 *FileName, EFI_FILE_PROTOCOL **Root, EFI_FILE_PROTOCOL **File) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  const EFI_HANDLE Device = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  Status = gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  Status = FileSystem->OpenVolume(FileSystem, Root);
  if (EFI_ERROR(Status)) return Status;
  Status = (*Root)->Open(*Root, File, FileName, EFI_FILE_MODE_READ, 0);
  // On failure nothing is left open, so callers close the two handles only after success.
  if (EFI_ERROR(Status)) (*Root)->Close(*Root);
  return Status;
}
}  // namespace

EFI_STATUS ReadOwnFile(const CHAR16 *FileName, OwnFile *Out) {
  EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
  EFI_STATUS Status = OpenOwnFile(FileName, &Root, &File);
  if (EFI_ERROR(Status)) return Status;
  // The status is kept across both Close calls, whose own results are ignored.
  Status = ReadOpenFile(File, Out);
  File->Close(File);
  Root->Close(Root);
  return Status;
}

bool OwnFileExists(const CHAR16 *FileName) {
  EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
  // Any failure on the way, not just a missing file, gives false.
  if (EFI_ERROR(OpenOwnFile(FileName, &Root, &File))) return false;
  File->Close(File);
  Root->Close(Root);
  return true;
}

}  // namespace hook_harness
