// Byte layouts of the device path nodes that the text converter builds and the host printer
// decodes: sub-types, node lengths, field offsets (from the node's start, header included)
// and the vendor GUIDs that give some vendor nodes their meaning. Nodes are described by
// offsets rather than structs because they are byte strings without alignment; the fixed
// lengths are checked against the sum of their fields below.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

namespace DevicePathLayout {

constexpr UINT16 kHeader = 4;

// ---- Hardware (type 1) -----------------------------------------------------------------------
constexpr UINT8 HW_PCI_DP = 0x01;         // Function u8 @4, Device u8 @5
constexpr UINT16 kPciLength = 6;
constexpr UINT8 HW_PCCARD_DP = 0x02;      // Function u8 @4
constexpr UINT16 kPcCardLength = 5;
constexpr UINT8 HW_MEMMAP_DP = 0x03;      // MemoryType u32 @4, Start u64 @8, End u64 @16
constexpr UINT16 kMemMapLength = 24;
constexpr UINT8 HW_VENDOR_DP = 0x04;      // Guid @4, data @20
constexpr UINT8 HW_CONTROLLER_DP = 0x05;  // Controller u32 @4
constexpr UINT16 kControllerLength = 8;
constexpr UINT8 HW_BMC_DP = 0x06;         // InterfaceType u8 @4, BaseAddress u64 @5
constexpr UINT16 kBmcLength = 13;

// Every vendor node (hardware, messaging, media): the GUID, then vendor data.
constexpr UINT16 kVendorGuidOffset = 4;
constexpr UINT16 kVendorLength = 20;

// ---- ACPI (type 2) ---------------------------------------------------------------------------
constexpr UINT8 ACPI_DP = 0x01;           // HID u32 @4, UID u32 @8
constexpr UINT16 kAcpiLength = 12;
constexpr UINT8 ACPI_EXTENDED_DP = 0x02;  // HID @4, UID @8, CID @12, HIDSTR UIDSTR CIDSTR @16
constexpr UINT16 kAcpiExFixedLength = 16;
constexpr UINT16 kAcpiExMinLength = kAcpiExFixedLength + 3;
constexpr UINT8 ACPI_ADR_DP = 0x03;       // one or more u32 _ADR values @4
constexpr UINT16 kAcpiAdrMinLength = 8;

// Compressed EISA ids of the ACPI nodes that have names of their own.
constexpr UINT32 kPnpEisaVendor = 0x41D0;  // "PNP"
constexpr UINT32 EisaPnpId(UINT32 Product) { return (Product << 16) | kPnpEisaVendor; }
constexpr UINT32 kPciRootHid = EisaPnpId(0x0A03);
constexpr UINT32 kPcieRootHid = EisaPnpId(0x0A08);
constexpr UINT32 kFloppyHid = EisaPnpId(0x0604);
constexpr UINT32 kKeyboardHid = EisaPnpId(0x0301);
constexpr UINT32 kSerialHid = EisaPnpId(0x0501);
constexpr UINT32 kParallelPortHid = EisaPnpId(0x0401);
static_assert(kPciRootHid == 0x0A0341D0);

// ---- Messaging (type 3) ----------------------------------------------------------------------
constexpr UINT8 MSG_ATAPI_DP = 0x01;           // Primary u8 @4, Slave u8 @5, Lun u16 @6
constexpr UINT16 kAtapiLength = 8;
constexpr UINT8 MSG_SCSI_DP = 0x02;            // Pun u16 @4, Lun u16 @6
constexpr UINT16 kScsiLength = 8;
constexpr UINT8 MSG_FIBRECHANNEL_DP = 0x03;    // Reserved u32 @4, Wwn u64 @8, Lun u64 @16
constexpr UINT16 kFibreLength = 24;
constexpr UINT8 MSG_1394_DP = 0x04;            // Reserved u32 @4, Guid u64 @8
constexpr UINT16 k1394Length = 16;
constexpr UINT8 MSG_USB_DP = 0x05;             // ParentPort u8 @4, Interface u8 @5
constexpr UINT16 kUsbLength = 6;
constexpr UINT8 MSG_I2O_DP = 0x06;             // Tid u32 @4
constexpr UINT16 kI2oLength = 8;
constexpr UINT8 MSG_INFINIBAND_DP = 0x09;      // Flags u32 @4, PortGid[16] @8, ServiceId u64 @24,
                                               // TargetPortId u64 @32, DeviceId u64 @40
constexpr UINT16 kInfinibandLength = 48;
constexpr UINT8 MSG_VENDOR_DP = 0x0A;
constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;        // Mac[32] @4, IfType u8 @36
constexpr UINT16 kMacLength = 37;
constexpr UINT8 MSG_IPv4_DP = 0x0C;            // Local[4] @4, Remote[4] @8, LocalPort @12, RemotePort @14,
                                               // Protocol @16, Static u8 @18, Gateway[4] @19, Mask[4] @23
constexpr UINT16 kIpv4Length = 27;
constexpr UINT8 MSG_IPv6_DP = 0x0D;            // Local[16] @4, Remote[16] @20, LocalPort @36, RemotePort @38,
                                               // Protocol @40, Origin u8 @42, Prefix u8 @43, Gateway[16] @44
constexpr UINT16 kIpv6Length = 60;
constexpr UINT8 MSG_UART_DP = 0x0E;            // Reserved u32 @4, Baud u64 @8, DataBits @16, Parity @17, StopBits @18
constexpr UINT16 kUartLength = 19;
constexpr UINT8 MSG_USB_CLASS_DP = 0x0F;       // Vid u16 @4, Pid u16 @6, Class @8, SubClass @9, Protocol @10
constexpr UINT16 kUsbClassLength = 11;
constexpr UINT8 MSG_USB_WWID_DP = 0x10;        // Interface u16 @4, Vid u16 @6, Pid u16 @8, serial CHAR16s @10
constexpr UINT16 kUsbWwidFixedLength = 10;
constexpr UINT8 MSG_DEVICE_LOGICAL_UNIT_DP = 0x11;  // Lun u8 @4
constexpr UINT16 kUnitLength = 5;
constexpr UINT8 MSG_SATA_DP = 0x12;            // HbaPort u16 @4, PortMultiplierPort u16 @6, Lun u16 @8
constexpr UINT16 kSataLength = 10;
constexpr UINT8 MSG_ISCSI_DP = 0x13;           // Protocol u16 @4, LoginOption u16 @6, Lun[8] @8, Tpgt u16 @16,
                                               // target name (ASCII, no NUL) @18
constexpr UINT16 kIscsiFixedLength = 18;
constexpr UINT8 MSG_VLAN_DP = 0x14;            // VlanId u16 @4
constexpr UINT16 kVlanLength = 6;
constexpr UINT8 MSG_FIBRECHANNELEX_DP = 0x15;  // Reserved u32 @4, Wwn[8] @8, Lun[8] @16 (big-endian)
constexpr UINT16 kFibreExLength = 24;
constexpr UINT8 MSG_SASEX_DP = 0x16;           // Address[8] @4, Lun[8] @12 (big-endian), Topology u16 @20, Rtp u16 @22
constexpr UINT16 kSasExLength = 24;
constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;  // NamespaceId u32 @4, Eui64[8] @8
constexpr UINT16 kNvmeLength = 16;
constexpr UINT8 MSG_URI_DP = 0x18;             // URI (ASCII, no NUL) @4
constexpr UINT8 MSG_UFS_DP = 0x19;             // Pun u8 @4, Lun u8 @5
constexpr UINT16 kUfsLength = 6;
constexpr UINT8 MSG_SD_DP = 0x1A;              // Slot u8 @4
constexpr UINT16 kSdLength = 5;
constexpr UINT8 MSG_BLUETOOTH_DP = 0x1B;       // Address[6] @4
constexpr UINT16 kBluetoothLength = 10;
constexpr UINT8 MSG_WIFI_DP = 0x1C;            // Ssid[32] @4
constexpr UINT16 kWifiLength = 36;
constexpr UINT8 MSG_EMMC_DP = 0x1D;            // Slot u8 @4
constexpr UINT16 kEmmcLength = 5;
constexpr UINT8 MSG_BLUETOOTH_LE_DP = 0x1E;    // Address[6] @4, AddressType u8 @10
constexpr UINT16 kBluetoothLeLength = 11;
constexpr UINT8 MSG_DNS_DP = 0x1F;             // IsIPv6 u8 @4, 16-byte addresses @5
constexpr UINT16 kDnsFixedLength = 5;
constexpr UINT16 kIpAddressSize = 16;

// Messaging vendor nodes with a meaning of their own.
constexpr UINT16 kUartFlowControlLength = 24;  // FlowControlMap u32 @20
constexpr UINT32 kUartFlowHardware = 0x1;
constexpr UINT32 kUartFlowXonXoff = 0x2;
constexpr UINT16 kSasLength = 44;              // Reserved u32 @20, Address u64 @24, Lun u64 @32,
                                               // Topology u16 @40, Rtp u16 @42

// SAS/SATA device topology word (SAS and SasEx).
constexpr UINT16 kSasTopologyNone = 0x0;
constexpr UINT16 kSasTopologyByte0 = 0x1;      // byte 0 describes the device
constexpr UINT16 kSasTopologyWithBay = 0x2;    // and byte 1 holds the drive bay less one
constexpr UINT16 kSasTopologyKindMask = 0xF;
constexpr UINT16 kSasTopologySata = 0x10;
constexpr UINT16 kSasTopologyExternal = 0x20;
constexpr UINT16 kSasTopologyExpanded = 0x40;

// iSCSI login options.
constexpr UINT16 kIscsiHeaderDigestCrc32c = 0x0002;
constexpr UINT16 kIscsiDataDigestCrc32c = 0x0008;
constexpr UINT16 kIscsiAuthNone = 0x0800;
constexpr UINT16 kIscsiAuthChapUni = 0x1000;

// ---- Media (type 4) --------------------------------------------------------------------------
constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;     // Partition u32 @4, Start u64 @8, Size u64 @16,
                                               // Signature[16] @24, MbrType u8 @40, SignatureType u8 @41
constexpr UINT16 kHardDriveLength = 42;
constexpr UINT8 kMbrTypePcAt = 1;
constexpr UINT8 kMbrTypeGpt = 2;
constexpr UINT8 kSignatureTypeMbr = 1;
constexpr UINT8 kSignatureTypeGuid = 2;
constexpr UINT8 MEDIA_CDROM_DP = 0x02;         // BootEntry u32 @4, Start u64 @8, Size u64 @16
constexpr UINT16 kCdromLength = 24;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
// Sub-type 4, the file path node, is MEDIA_FILEPATH_DP in uefi/media_file_path.h.
constexpr UINT8 MEDIA_PROTOCOL_DP = 0x05;      // Guid @4
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;  // Guid @4
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;   // Guid @4
constexpr UINT16 kGuidNodeLength = 20;
constexpr UINT8 MEDIA_RELATIVE_OFFSET_RANGE_DP = 0x08;  // Reserved u32 @4, Start u64 @8, End u64 @16
constexpr UINT16 kOffsetLength = 24;
constexpr UINT8 MEDIA_RAM_DISK_DP = 0x09;      // Start u64 @4, End u64 @12, TypeGuid @20, Instance u16 @36
constexpr UINT16 kRamDiskLength = 38;

// ---- legacy BIOS boot (BBS, type 5) --------------------------------------------------------
constexpr UINT8 BBS_BBS_DP = 0x01;             // DeviceType u16 @4, StatusFlag u16 @6, NUL-terminated ASCII @8
constexpr UINT16 kBbsFixedLength = 8;

// Fixed lengths against the sum of their fields.
static_assert(kMemMapLength == kHeader + 4 + 8 + 8);
static_assert(kBmcLength == kHeader + 1 + 8);
static_assert(kInfinibandLength == kHeader + 4 + 16 + 8 + 8 + 8);
static_assert(kMacLength == kHeader + 32 + 1);
static_assert(kIpv4Length == kHeader + 4 + 4 + 2 + 2 + 2 + 1 + 4 + 4);
static_assert(kIpv6Length == kHeader + 16 + 16 + 2 + 2 + 2 + 1 + 1 + 16);
static_assert(kUartLength == kHeader + 4 + 8 + 1 + 1 + 1);
static_assert(kUsbClassLength == kHeader + 2 + 2 + 1 + 1 + 1);
static_assert(kIscsiFixedLength == kHeader + 2 + 2 + 8 + 2);
static_assert(kSasExLength == kHeader + 8 + 8 + 2 + 2);
static_assert(kSasLength == kVendorLength + 4 + 8 + 8 + 2 + 2);
static_assert(kUartFlowControlLength == kVendorLength + 4);
static_assert(kHardDriveLength == kHeader + 4 + 8 + 8 + 16 + 1 + 1);
static_assert(kRamDiskLength == kHeader + 8 + 8 + 16 + 2);
static_assert(kWifiLength == kHeader + 32);

// ---- Vendor GUIDs, as their 16 bytes in memory order ------------------------------------------
struct GuidBytes {
  UINT8 Bytes[16];
};
constexpr GuidBytes MakeGuid(UINT32 D1, UINT16 D2, UINT16 D3, UINT8 A, UINT8 B, UINT8 C, UINT8 D, UINT8 E,
                             UINT8 F, UINT8 G, UINT8 H) {
  return {{static_cast<UINT8>(D1), static_cast<UINT8>(D1 >> 8), static_cast<UINT8>(D1 >> 16),
           static_cast<UINT8>(D1 >> 24), static_cast<UINT8>(D2), static_cast<UINT8>(D2 >> 8),
           static_cast<UINT8>(D3), static_cast<UINT8>(D3 >> 8), A, B, C, D, E, F, G, H}};
}

constexpr GuidBytes kPcAnsiGuid = MakeGuid(0xE0C14753, 0xF9BE, 0x11D2, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
constexpr GuidBytes kVt100Guid = MakeGuid(0xDFA66065, 0xB419, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
constexpr GuidBytes kVt100PlusGuid = MakeGuid(0x7BAEC70B, 0x57E0, 0x4C76, 0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43);
constexpr GuidBytes kVtUtf8Guid = MakeGuid(0xAD15A0D6, 0x8BEC, 0x4ACF, 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88);
constexpr GuidBytes kUartFlowControlGuid = MakeGuid(0x37499A9D, 0x542F, 0x4C89, 0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4);
constexpr GuidBytes kSasGuid = MakeGuid(0xD487DDB4, 0x008B, 0x11D9, 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D);
constexpr GuidBytes kDebugPortGuid = MakeGuid(0xEBA4E8D2, 0x3858, 0x41EC, 0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0);
constexpr GuidBytes kVirtualDiskGuid = MakeGuid(0x77AB535A, 0x45FC, 0x624B, 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E);
constexpr GuidBytes kVirtualCdGuid = MakeGuid(0x3D5ABD30, 0x4175, 0x87CE, 0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB);
constexpr GuidBytes kPersistentVirtualDiskGuid =
    MakeGuid(0x5CEA02C9, 0x4D07, 0x69D3, 0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9);
constexpr GuidBytes kPersistentVirtualCdGuid =
    MakeGuid(0x08018188, 0x42CD, 0xBB48, 0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D);

}  // namespace DevicePathLayout
