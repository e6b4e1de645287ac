// Locating the BIOS image, its information record and the signature digest of the update
// capsule that the pre-DXE phase left in memory. The results are module state that the
// capsule authentication reads afterwards; a capsule whose image or signature cannot be found
// leaves them empty and so fails there, not here.
//
// The capsule is read as the flash updater's firmware-file-system reader reads it
// (firmware_file_walk.h): only a plainly valid file counts, pad files never. The whole capsule
// is looked at, so that a capsule the updater could read another way (two capsules, two
// image files, two package headers or "Bios" entries) is named as ambiguous, and everything it
// carries beside the image, which no signature covers, is named too.
//
// Reading stays inside the capsule's memory as its HOB describes it, whatever the capsule's
// own length fields say: a volume whose FvLength reaches past that memory is read only as far
// as it goes, and every sum of an address and a capsule value is checked for wrap-around.
#pragma once

#include "capsule_signature.h"
#include "uefi/base.h"

// Why the capsule can be read more than one way, the first reason found: the driver cannot know
// which reading the flash updater takes, so such a capsule is refused.
enum class CAPSULE_AMBIGUITY : UINT8 {
  None,
  CapsuleHobs,      // more than one capsule HOB
  BiosImageFiles,   // more than one valid file named gCapsuleBiosImageFileGuid
  PackageFiles,     // more than one valid file named gCapsuleFlashPackageFileGuid
  FileState,        // a file of either name that is not plainly valid, though a reader may take it
  PackageHeaders,   // more than one qualifying "$PFH" header in the package file
  BiosEntries,      // more than one entry named "Bios" in the package
};

// What the capsule carries beside its BIOS image, which no signature covers and a flash updater
// may write too: the first found.
enum class CAPSULE_UNSIGNED_CONTENT : UINT8 {
  None,
  OtherFile,     // another file a reader takes (pad files aside): a raw file, the package file
                 // beside the BIOS image file, ...
  OtherEntry,    // another entry of the flash package, such as "Ec"
  UnreadBytes,   // written bytes of the volume after the last file the walk could read
  AfterVolume,   // bytes of the capsule after the volume's FvLength: another volume, or anything
};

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
// Why the capsule is ambiguous; nothing else is located then.
extern CAPSULE_AMBIGUITY mCapsuleAmbiguity;
// What of the capsule no signature covers, whatever the build makes of it.
extern CAPSULE_UNSIGNED_CONTENT mCapsuleUnsignedContent;

// Fills the module state above from the capsule HOB. Clears it first, so that no result of an
// earlier call outlives a capsule that no longer yields one.
VOID LocateCapsuleImage();

// How many bytes of the volume at Fv may be read: its FvLength, cut to the ReadableSize bytes
// that are known to be there. 0 when even the header fields the driver reads are not there.
UINTN FirmwareVolumeLimit(const VOID *Fv, UINTN ReadableSize);

// Length of the FFS file header at File: 32 with FFS_ATTRIB_LARGE_FILE, else 24. The caller
// knows that the 24-byte header is readable.
UINTN FfsFileHeaderLength(const VOID *File);
// The file's size, header included: the low 32 bits of ExtendedSize for a large file (the
// caller knows the 32-byte header is readable), else the 24-bit Size.
UINT32 FfsFileSize(const VOID *File);

// What the search of a package file found besides the region.
struct FLASH_PACKAGE_SEARCH {
  UINT32 Headers;       // qualifying "$PFH" headers (counting stops at two)
  UINT32 BiosEntries;   // entries of the qualifying header named exactly "Bios"
  UINT32 OtherEntries;  // its other entries
};

// Finds the "Bios" entry of the flash package held in the data of the FFS file at File, whose
// data is DataLength bytes long and readable. Every 4096-byte step of the data is searched. On
// success, when exactly one header qualifies and exactly one of its entries is named "Bios",
// *Region is that entry's region, which lies inside the data, and *RegionSize its Size.
// EFI_SUCCESS; EFI_NOT_FOUND (outputs NULL/0; *Search tells a package with two headers or two
// "Bios" entries from one without); EFI_INVALID_PARAMETER when DataLength is 0 or a pointer is
// NULL.
EFI_STATUS FindPackageBiosRegion(const VOID *File, UINTN DataLength, const VOID **Region, UINT32 *RegionSize,
                                 FLASH_PACKAGE_SEARCH *Search);

// Sets mCapsuleImageInfo when the record lies inside the Length bytes of the BIOS image.
VOID LocateImageInfoRecord(const UINT8 *Image, UINTN Length);

// Hands the signature block of the volume's extended header to the signature service, when
// the volume carries an RSA-2048/SHA-256 signed-content entry that lies inside its first
// VolumeLimit bytes and the service exists, and sets mCapsuleDigestProduced when the service
// answers success. A service error leaves no digest: mCapsuleDigest is cleared again.
// Otherwise mCapsuleDigest and mCapsuleDigestProduced stay as they are.
VOID RecoverCapsuleDigest(const UINT8 *Volume, UINTN VolumeLimit);
