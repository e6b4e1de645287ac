// The files of a capsule's firmware volume as a PI firmware-file-system reader walks them: the
// volume's file system (FFS2 or FFS3) decides whether the large-file attribute means anything,
// the erase polarity how the State bits are stored, and the State bits whether a reader takes
// the file, steps over it by its size, or steps over its header alone. The flash updater reads
// the capsule this way, so the driver must judge the file the updater would take.
//
// Nothing is read outside the readable volume, whatever a size field says.
#pragma once

#include "uefi/base.h"

// How a reader treats a file, by its State bits read under the volume's erase polarity.
enum class FFS_FILE_STANDING : UINT8 {
  Valid,           // exactly header construction, header valid and data valid: a reader takes it
  Doubtful,        // not plainly valid, yet a reader may take it: marked for update, data valid
                   // without the earlier bits, or a reserved bit set
  SteppedOver,     // deleted, or its data not yet valid: a reader steps over it by its size
  HeaderUnusable,  // its header is not (or no longer) valid: a reader steps over the header alone
};

struct FFS_FILE {
  const UINT8 *Header;
  UINTN HeaderLength;  // 24, or 32 for a large file in an FFS3 volume
  UINT32 Size;         // header included; what the walk stepped by for a HeaderUnusable file
  UINT8 Type;
  FFS_FILE_STANDING Standing;
};

struct FFS_WALK {
  const UINT8 *Volume;
  UINTN Limit;  // readable bytes of the volume: its FvLength, cut to the capsule memory
  UINTN Next;   // offset of the next file header; where the walk stopped once it has
  BOOLEAN ErasePolarity;
  BOOLEAN Ffs3;
};

// The file type of pad files, which a reader never takes by name.
constexpr UINT8 EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// Starts a walk over the files of the volume at Fv, of which ReadableSize bytes are readable.
// FALSE when the files cannot be walked: the volume header's fields do not fit, the file
// system is neither FFS2 nor FFS3, or the first file's offset cannot be formed.
BOOLEAN StartFfsWalk(const VOID *Fv, UINTN ReadableSize, FFS_WALK *Walk);

// The next file of the walk, whatever its standing. FALSE at the end of the files: fewer than
// a header's bytes left, free space (a header of erased bytes), or a file a reader cannot step
// over (the large-file attribute in an FFS2 volume, a size smaller than its header or reaching
// past the volume). Walk->Next is then where the walk stopped.
BOOLEAN NextFfsFile(FFS_WALK *Walk, FFS_FILE *File);

// Whether the Length bytes at Bytes are all erased under the erase polarity.
BOOLEAN BytesErased(const UINT8 *Bytes, UINTN Length, BOOLEAN ErasePolarity);
