// Converters of the media nodes (partitions, CD-ROM boot entries, vendor, protocol and
// firmware-volume nodes, offset ranges, RAM disks) and of the legacy BIOS boot (BBS) node.
#include "lib/device_path_params.h"
#include "lib/device_path_text_nodes.h"

using namespace DevicePathLayout;

namespace {

// Shared by the Media, Fv and FvFile converters, whose nodes differ only in SubType: a 4-byte
// header and a 16-byte GUID, 20 bytes in all. The text is parsed into a local buffer first, so the
// GUID is ready before the node is requested.
EFI_DEVICE_PATH_PROTOCOL *GuidNode(UINT8 SubType, CHAR16 *Params) {
  UINT8 Guid[16];
  ParamToGuid(NextParam(&Params), Guid);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MEDIA_DEVICE_PATH, SubType, kGuidNodeLength);
  if (Node == nullptr) return nullptr;
  NodePutBytes(Node, 4, Guid, sizeof(Guid));
  return Node;
}

// Takes its values in the order of the text, while the node holds the type GUID at 20, ahead of
// the instance at 36. The four writes cover every byte after the header (8 + 8 + 16 + 2, up to
// 38). TypeGuid must point to 16 readable bytes.
EFI_DEVICE_PATH_PROTOCOL *RamDiskNode(UINT64 Start, UINT64 End, UINT64 Instance, const UINT8 *TypeGuid) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, kRamDiskLength);
  if (Node == nullptr) return nullptr;
  NodePut64(Node, 4, Start);
  NodePut64(Node, 12, End);
  NodePutBytes(Node, 20, TypeGuid, 16);
  NodePut16(Node, 36, Instance);
  return Node;
}

// StartingAddress,EndingAddress,DiskInstance of a RAM disk whose type the name fixes.
EFI_DEVICE_PATH_PROTOCOL *NamedRamDiskNode(const GuidBytes &Type, CHAR16 *Params) {
  // Each parameter is read in a statement of its own because NextParam moves Params on. Nested as
  // arguments of one call, the reads would have no guaranteed order.
  const UINT64 Start = ParamToNumber(NextParam(&Params));
  const UINT64 End = ParamToNumber(NextParam(&Params));
  const UINT64 Instance = ParamToNumber(NextParam(&Params));
  return RamDiskNode(Start, End, Instance, Type.Bytes);
}

// Turns a device type keyword into its BBS number, so BBS(USB,...) stores 5 at byte 4. Text that
// matches no keyword goes through ParamToNumber, which lets types without a keyword be given by
// number.
UINT64 BbsDeviceType(const CHAR16 *Param) {
  if (ParamEquals(Param, u"Floppy")) return 1;
  if (ParamEquals(Param, u"HD")) return 2;
  if (ParamEquals(Param, u"CDROM")) return 3;
  if (ParamEquals(Param, u"PCMCIA")) return 4;
  if (ParamEquals(Param, u"USB")) return 5;
  if (ParamEquals(Param, u"Network")) return 6;
  return ParamToNumber(Param);
}

}  // namespace

// HD(Partition,Type,Signature,Start,Size): Type "MBR" with a 32-bit signature, "GPT" with a
// GUID, or a signature type number (and no signature).
EFI_DEVICE_PATH_PROTOCOL *TextToHdNode(CHAR16 *Params) {
  // All five parameters are read before the node is built, since Start and Size follow the
  // signature in the text. Signature stays as text until Type tells whether it is a number or a
  // GUID.
  const UINT64 Partition = ParamToNumber(NextParam(&Params));
  const CHAR16 *Type = NextParam(&Params);
  const CHAR16 *Signature = NextParam(&Params);
  const UINT64 Start = ParamToNumber(NextParam(&Params));
  const UINT64 Size = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, kHardDriveLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, Partition);
  NodePut64(Node, 8, Start);
  NodePut64(Node, 16, Size);
  if (ParamEquals(Type, u"MBR")) {
    // An MBR signature fills only the first 4 of the 16 signature bytes; 28 to 39 are not written
    // here and keep what NewDeviceNode put there.
    NodePut32(Node, 24, ParamToNumber(Signature));
    NodePut8(Node, 40, kMbrTypePcAt);
    NodePut8(Node, 41, kSignatureTypeMbr);
  } else if (ParamEquals(Type, u"GPT")) {
    UINT8 Guid[16];
    ParamToGuid(Signature, Guid);
    NodePutBytes(Node, 24, Guid, sizeof(Guid));
    NodePut8(Node, 40, kMbrTypeGpt);
    NodePut8(Node, 41, kSignatureTypeGuid);
  } else {
    // Type is stored as the signature type at 41. The Signature text is ignored, and neither the
    // signature bytes nor the MBR type at 40 are written here.
    NodePut8(Node, 41, ParamToNumber(Type));
  }
  return Node;
}

// CDROM(Entry,Start,Size)
EFI_DEVICE_PATH_PROTOCOL *TextToCdromNode(CHAR16 *Params) {
  // The three fields lie in the order of the text and fill the node: 4 bytes at 4, then 8 at 8 and
  // 8 at 16, ending at 24.
  const UINT64 Entry = ParamToNumber(NextParam(&Params));
  const UINT64 Start = ParamToNumber(NextParam(&Params));
  const UINT64 Size = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, kCdromLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, Entry);
  NodePut64(Node, 8, Start);
  NodePut64(Node, 16, Size);
  return Node;
}

// VenMedia(Guid,Data)
EFI_DEVICE_PATH_PROTOCOL *TextToVenMediaNode(CHAR16 *Params) {
  return TextToVendorNode(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, Params);
}

// Media(Guid), Fv(Guid), FvFile(Guid)
EFI_DEVICE_PATH_PROTOCOL *TextToMediaProtocolNode(CHAR16 *Params) { return GuidNode(MEDIA_PROTOCOL_DP, Params); }
// The volume is sub-type 7 and the file sub-type 6. Both nodes have the same length and layout, so
// the sub-type alone tells them apart.
EFI_DEVICE_PATH_PROTOCOL *TextToFvNode(CHAR16 *Params) { return GuidNode(MEDIA_PIWG_FW_VOL_DP, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToFvFileNode(CHAR16 *Params) { return GuidNode(MEDIA_PIWG_FW_FILE_DP, Params); }

// Offset(StartingOffset,EndingOffset)
EFI_DEVICE_PATH_PROTOCOL *TextToOffsetNode(CHAR16 *Params) {
  const UINT64 Start = ParamToNumber(NextParam(&Params));
  const UINT64 End = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, kOffsetLength);
  if (Node == nullptr) return nullptr;
  // The range starts at 8, not right after the header, because bytes 4 to 7 are a reserved field
  // that is not written here.
  NodePut64(Node, 8, Start);
  NodePut64(Node, 16, End);
  return Node;
}

// RamDisk(StartingAddress,EndingAddress,DiskInstance,DiskTypeGuid)
EFI_DEVICE_PATH_PROTOCOL *TextToRamDiskNode(CHAR16 *Params) {
  const UINT64 Start = ParamToNumber(NextParam(&Params));
  const UINT64 End = ParamToNumber(NextParam(&Params));
  const UINT64 Instance = ParamToNumber(NextParam(&Params));
  // The type GUID comes last in the text but sits before the instance in the node; RamDiskNode
  // does the reordering.
  UINT8 Type[16];
  ParamToGuid(NextParam(&Params), Type);
  return RamDiskNode(Start, End, Instance, Type);
}

// VirtualDisk, VirtualCD and their persistent forms (StartingAddress,EndingAddress,DiskInstance).
EFI_DEVICE_PATH_PROTOCOL *TextToVirtualDiskNode(CHAR16 *Params) { return NamedRamDiskNode(kVirtualDiskGuid, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToVirtualCdNode(CHAR16 *Params) { return NamedRamDiskNode(kVirtualCdGuid, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToPersistentVirtualDiskNode(CHAR16 *Params) {
  return NamedRamDiskNode(kPersistentVirtualDiskGuid, Params);
}
EFI_DEVICE_PATH_PROTOCOL *TextToPersistentVirtualCdNode(CHAR16 *Params) {
  return NamedRamDiskNode(kPersistentVirtualCdGuid, Params);
}

// BBS(Type,Id,Flags): the description Id as NUL-terminated ASCII, as long as the text gives it.
EFI_DEVICE_PATH_PROTOCOL *TextToBbsNode(CHAR16 *Params) {
  const UINT64 Type = BbsDeviceType(NextParam(&Params));
  // The length is measured on the text that UnquoteParam returns, not on the raw parameter, so
  // size and copy agree.
  const CHAR16 *Id = UnquoteParam(NextParam(&Params));
  const UINT64 Flags = ParamToNumber(NextParam(&Params));
  const UINTN IdLength = ParamLength(Id);
  // The extra byte is for the terminating NUL: a four-character Id gives 8 + 4 + 1 = 13 bytes, and
  // an empty one gives 9.
  EFI_DEVICE_PATH_PROTOCOL *Node = NewSizedDeviceNode(BBS_DEVICE_PATH, BBS_BBS_DP, kBbsFixedLength + IdLength + 1);
  if (Node == nullptr) return nullptr;
  NodePut16(Node, 4, Type);
  NodePut16(Node, 6, Flags);
  // The field spans the characters only, not the terminator's byte. If NodeField returns null, the
  // copy is skipped and the node is still returned.
  if (UINT8 *Field = NodeField(Node, kBbsFixedLength, IdLength)) ParamToAscii(Id, Field, IdLength);
  return Node;
}
