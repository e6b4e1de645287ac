/*
 * Lays a driver out as one FFS file: a raw pad section, the PE32 image, its dependency expression,
 * name and version go into one section stream, which FfsFile wraps in a header asking for 16-byte
 * data alignment.
 */
#include "host/firmware_volume/driver_file.h"

#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_writer.h"

namespace firmware_volume {

std::vector<uint8_t> BuildDriverFile(const DriverFileSettings &S) {
  std::vector<uint8_t> Sections;
  // The data starts aligned; the pad brings the PE32 section's contents to the next boundary.
  const size_t ImageHeader = S.Image.size() + kSectionHeaderSize >= kMaxSmallFileSize ? kLargeSectionHeaderSize : kSectionHeaderSize;
  // 8 zeros before a 4-byte PE32 header (4 + 8 + 4 = 16), 4 before the 8-byte large one (4 + 4 + 8
  // = 16).
  const std::vector<uint8_t> Pad(kDriverImageAlignment - kSectionHeaderSize - ImageHeader, 0);
  AppendSection(Sections, kSectionRaw, Pad);
  AppendSection(Sections, kSectionPe32, S.Image);
  AppendSection(Sections, kSectionDxeDepex, S.Depex);
  AppendSection(Sections, kSectionUserInterface, UserInterfaceContents(S.UiName));
  AppendSection(Sections, kSectionVersion, VersionContents(S.BuildNumber, S.Version));

  FileHeaderFields Header;
  Header.Name = S.Name;
  Header.Type = kFileTypeDriver;
  Header.Attributes = static_cast<uint8_t>(kFfsAttribChecksum | FileAlignmentAttributes(kDriverImageAlignment));
  Header.ErasePolarity = S.ErasePolarity;
  return FfsFile(Header, Sections);
}

}  // namespace firmware_volume
