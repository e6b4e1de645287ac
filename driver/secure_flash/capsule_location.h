// Locating the BIOS image, its information record and the signature digest of the update
// capsule that the pre-DXE phase left in memory. The results are module state that the
// capsule authentication reads afterwards; a capsule whose image or signature cannot be found
// leaves them empty and so fails there, not here.
//
// Reading stays inside the capsule's memory as its HOB describes it, whatever the capsule's
// own length fields say: a volume whose FvLength reaches past that memory is read only as far
// as it goes, and every sum of an address and a capsule value is checked for wrap-around.
#pragma once

#include "capsule_signature.h"
#include "uefi/base.h"

// The signature service, or NULL when it is absent or its RecoverDigest is NULL.
extern CAPSULE_SIGNATURE_PROTOCOL *mCapsuleSignature;
// The located BIOS image (it lies inside the capsule memory), or NULL with size 0.
extern const UINT8 *mCapsuleBiosImage;
extern UINTN mCapsuleBiosImageSize;
// The located CAPSULE_IMAGE_INFO record (its 26 bytes lie inside the BIOS image), or NULL.
extern const UINT8 *mCapsuleImageInfo;
// The digest the signature service recovered from this capsule's signature, valid only when
// mCapsuleDigestProduced is TRUE; all zero otherwise.
extern UINT8 mCapsuleDigest[CAPSULE_DIGEST_SIZE];
// TRUE only when this capsule carries a usable signature block, the signature service exists
// and its RecoverDigest answered success. An all-zero digest is no evidence of a signature:
// this flag is.
extern BOOLEAN mCapsuleDigestProduced;

// Fills the module state above from the first capsule HOB. Clears it first, so that no result
// of an earlier call outlives a capsule that no longer yields one.
VOID LocateCapsuleImage();

// Searches the firmware volume at Fv for the file called Name. ReadableSize is how many bytes
// from Fv are known to be readable (the rest of the capsule's memory); the walk reads no
// further than that or than the volume's FvLength, whichever ends first. On success *File is
// the file header and *FileSize its size, header included; the whole file lies inside the
// readable volume and is at least as large as its own header. A file smaller than its header
// ends the walk (it could not be stepped over). EFI_SUCCESS, EFI_NOT_FOUND, or
// EFI_INVALID_PARAMETER when an argument is NULL. The outputs are set to NULL/0 on entry.
EFI_STATUS FindFfsFileByName(const VOID *Fv, UINTN ReadableSize, const EFI_GUID *Name, const VOID **File,
                             UINT32 *FileSize);

// How many bytes of the volume at Fv may be read: its FvLength, cut to the ReadableSize bytes
// that are known to be there. 0 when even the header fields the driver reads are not there.
UINTN FirmwareVolumeLimit(const VOID *Fv, UINTN ReadableSize);

// Length of the FFS file header at File: 32 with FFS_ATTRIB_LARGE_FILE, else 24. The caller
// knows that the 24-byte header is readable.
UINTN FfsFileHeaderLength(const VOID *File);
// The file's size, header included: the low 32 bits of ExtendedSize for a large file (the
// caller knows the 32-byte header is readable), else the 24-bit Size.
UINT32 FfsFileSize(const VOID *File);

// Finds the "Bios" entry of the flash package held in the data of the FFS file at File, whose
// data is DataLength bytes long and readable. On success *Region is the entry's region, which
// lies inside the data, and *RegionSize its Size. EFI_SUCCESS; EFI_NOT_FOUND (outputs NULL/0);
// EFI_INVALID_PARAMETER when DataLength is 0 or a pointer is NULL.
EFI_STATUS FindPackageBiosRegion(const VOID *File, UINTN DataLength, const VOID **Region, UINT32 *RegionSize);

// Sets mCapsuleImageInfo when the record lies inside the Length bytes of the BIOS image.
VOID LocateImageInfoRecord(const UINT8 *Image, UINTN Length);

// Hands the signature block of the volume's extended header to the signature service, when
// the volume carries an RSA-2048/SHA-256 signed-content entry that lies inside its first
// VolumeLimit bytes and the service exists, and sets mCapsuleDigestProduced when the service
// answers success. A service error leaves no digest: mCapsuleDigest is cleared again.
// Otherwise mCapsuleDigest and mCapsuleDigestProduced stay as they are.
VOID RecoverCapsuleDigest(const UINT8 *Volume, UINTN VolumeLimit);
