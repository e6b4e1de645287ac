/*
 * Translates between the encoded fields of FFS files and what people and callers work with. One
 * alignment table serves both directions, so the attribute bits written for a file decode to the
 * same alignment when read back. The remaining functions turn type bytes and GUIDs into report
 * text, falling back to hex for values without a name.
 */
#include "host/firmware_volume/ffs_format.h"

#include <cstdio>
#include <stdexcept>

namespace firmware_volume {
namespace {
// FFS_ATTRIB_DATA_ALIGNMENT's eight values, without and with FFS_ATTRIB_DATA_ALIGNMENT_2.
constexpr uint32_t kAlignments[2][8] = {
    {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024},
    {128 * 1024, 256 * 1024, 512 * 1024, 1024 * 1024, 2 * 1024 * 1024, 4 * 1024 * 1024, 8 * 1024 * 1024,
     16 * 1024 * 1024},
};

// Two digits at most, so the text needs 5 bytes with its NUL.
std::string Hex(uint8_t Value) {
  char Buf[8];
  std::snprintf(Buf, sizeof(Buf), "0x%02X", Value);
  return Buf;
}
}  // namespace

uint32_t FileDataAlignment(uint8_t Attributes) {
  // The mask leaves three bits, so Index stays within 0 to 7. Attributes 0x08 give index 1, 16
  // bytes; 0x0A adds the second alignment bit and gives 256 KiB.
  const unsigned Index = (Attributes & kFfsAttribDataAlignmentMask) >> kFfsAttribDataAlignmentShift;
  return kAlignments[(Attributes & kFfsAttribDataAlignment2) != 0 ? 1 : 0][Index];
}

uint8_t FileAlignmentAttributes(uint32_t Alignment) {
  // Zero and values that are not powers of two go on to the table, match nothing there and end at
  // the throw. 2, 4 and 8 have no table entry either, so they must be answered here.
  if (Alignment <= kFileAlignment && Alignment != 0 && (Alignment & (Alignment - 1)) == 0) return 0;
  for (unsigned Wide = 0; Wide < 2; ++Wide) {
    for (unsigned Index = 0; Index < 8; ++Index) {
      if (kAlignments[Wide][Index] != Alignment) continue;
      // 16 is found at index 1 of the first row and gives 0x08; 128 KiB is index 0 of the second
      // row and gives 0x02 alone.
      return static_cast<uint8_t>((Index << kFfsAttribDataAlignmentShift) | (Wide != 0 ? kFfsAttribDataAlignment2 : 0));
    }
  }
  throw std::invalid_argument("an FFS file cannot ask for " + std::to_string(Alignment) + "-byte alignment");
}

std::string FileTypeName(uint8_t Type) {
  switch (Type) {
    case kFileTypeRaw: return "EFI_FV_FILETYPE_RAW";
    case kFileTypeFreeform: return "EFI_FV_FILETYPE_FREEFORM";
    case kFileTypeSecurityCore: return "EFI_FV_FILETYPE_SECURITY_CORE";
    case kFileTypePeiCore: return "EFI_FV_FILETYPE_PEI_CORE";
    case kFileTypeDxeCore: return "EFI_FV_FILETYPE_DXE_CORE";
    case kFileTypePeim: return "EFI_FV_FILETYPE_PEIM";
    case kFileTypeDriver: return "EFI_FV_FILETYPE_DRIVER";
    case kFileTypeCombinedPeimDriver: return "EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER";
    case kFileTypeApplication: return "EFI_FV_FILETYPE_APPLICATION";
    case kFileTypeMm: return "EFI_FV_FILETYPE_MM";
    case kFileTypeFirmwareVolumeImage: return "EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE";
    case kFileTypeCombinedMmDxe: return "EFI_FV_FILETYPE_COMBINED_MM_DXE";
    case kFileTypeMmCore: return "EFI_FV_FILETYPE_MM_CORE";
    case kFileTypeMmStandalone: return "EFI_FV_FILETYPE_MM_STANDALONE";
    case kFileTypeMmCoreStandalone: return "EFI_FV_FILETYPE_MM_CORE_STANDALONE";
    case kFileTypePad: return "EFI_FV_FILETYPE_FFS_PAD";
    default: break;
  }
  // The ranges come after the switch so that a named value wins: 0xF0 has already returned as the
  // pad type. 0x00 and 0x10 to 0xBF are left as unknown.
  if (Type >= 0xC0 && Type <= 0xDF) return "OEM file type " + Hex(Type);
  if (Type >= 0xE0 && Type <= 0xEF) return "debug file type " + Hex(Type);
  if (Type >= 0xF0) return "FFS file type " + Hex(Type);
  return "unknown file type " + Hex(Type);
}

std::string SectionTypeName(uint8_t Type) {
  switch (Type) {
    case kSectionCompression: return "EFI_SECTION_COMPRESSION";
    case kSectionGuidDefined: return "EFI_SECTION_GUID_DEFINED";
    case kSectionDisposable: return "EFI_SECTION_DISPOSABLE";
    case kSectionPe32: return "EFI_SECTION_PE32";
    case kSectionPic: return "EFI_SECTION_PIC";
    case kSectionTe: return "EFI_SECTION_TE";
    case kSectionDxeDepex: return "EFI_SECTION_DXE_DEPEX";
    case kSectionVersion: return "EFI_SECTION_VERSION";
    case kSectionUserInterface: return "EFI_SECTION_USER_INTERFACE";
    case kSectionCompatibility16: return "EFI_SECTION_COMPATIBILITY16";
    case kSectionFirmwareVolumeImage: return "EFI_SECTION_FIRMWARE_VOLUME_IMAGE";
    case kSectionFreeformSubtypeGuid: return "EFI_SECTION_FREEFORM_SUBTYPE_GUID";
    case kSectionRaw: return "EFI_SECTION_RAW";
    case kSectionPeiDepex: return "EFI_SECTION_PEI_DEPEX";
    case kSectionMmDepex: return "EFI_SECTION_MM_DEPEX";
    default: return "unknown section type " + Hex(Type);
  }
}

std::string GuidText(const EFI_GUID &G) {
  // 32 digits, 4 hyphens and the NUL take 37 bytes.
  char Buf[40];
  std::snprintf(Buf, sizeof(Buf), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buf;
}

}  // namespace firmware_volume
