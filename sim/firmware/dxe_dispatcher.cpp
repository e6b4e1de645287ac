/*
 * Takes in firmware volumes, sorts out which of their driver files could ever be started, and
 * starts one once its dependency expression holds. ProcessFirmwareVolume settles early what it
 * can, marking a file Held with a reason or leaving it Waiting; Dispatch looks at the Waiting
 * files alone and hands a ready one to Start, which builds the image's protocols and runs the
 * entry point last. The handle database is given raw pointers into buffers owned by Volumes_ and
 * Images_, so those must stay where they are.
 */
#include "sim/firmware/dxe_dispatcher.h"

#include <algorithm>
#include <cstring>

#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_reader.h"
#include "platform_guids.h"
#include "sim/firmware/platform.h"
#include "sim/trace/guid_names.h"
#include "uefi/device_path.h"

namespace sim {
namespace {

namespace fv = firmware_volume;

constexpr EFI_STATUS kVolumeCorrupted = EncodeError(10);  // EFI_VOLUME_CORRUPTED
constexpr EFI_GUID kLoadedImageDevicePathProtocolGuid = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
constexpr uint8_t kHardwareMemoryMapped = 0x03;
constexpr uint8_t kMediaPiwgFirmwareFile = 0x06;
constexpr uint8_t kMediaPiwgFirmwareVolume = 0x07;

// A node is type, subtype, a 16-bit little-endian length that counts these 4 header bytes too,
// then the data: a 16-byte GUID gives length 20, stored as 14 00 hex.
void AppendNode(std::vector<uint8_t> &Path, uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Data) {
  const size_t Length = 4 + Data.size();
  Path.insert(Path.end(), {Type, SubType, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)});
  Path.insert(Path.end(), Data.begin(), Data.end());
}
void AppendEnd(std::vector<uint8_t> &Path) { AppendNode(Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}); }
std::vector<uint8_t> GuidBytes(const EFI_GUID &G) {
  const auto *B = reinterpret_cast<const uint8_t *>(&G);
  return {B, B + sizeof(G)};
}
std::vector<uint8_t> Le64(uint64_t V) {
  std::vector<uint8_t> Out;
  for (int I = 0; I < 8; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
  return Out;
}

// Why the reader's findings keep a file from being started; empty when none is about it.
std::string FaultOf(const fv::VolumeInfo &V, const fv::FileInfo &F) {
  // The end is exclusive: for a file at 0x100 of size 0x40 a finding at 0x13F counts and one at
  // 0x140 does not. The first match wins.
  for (const fv::Finding &Finding : V.Findings) {
    if (Finding.Offset >= F.Offset && Finding.Offset < F.Offset + F.Size) return Finding.Text;
  }
  return "";
}

// Everything beyond ASCII turns into '?', one per UTF-16 unit, so a surrogate pair gives two.
std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  return Out;
}

}  // namespace

EFI_STATUS DxeDispatcher::ProcessFirmwareVolume(const VOID *Header, UINTN Size, EFI_HANDLE *VolumeHandle) {
  if (Header == nullptr || Size == 0 || VolumeHandle == nullptr) return EFI_INVALID_PARAMETER;
  Volume V;
  const auto *Bytes = static_cast<const uint8_t *>(Header);
  V.Bytes.assign(Bytes, Bytes + Size);
  const fv::VolumeInfo Read = fv::ReadVolume(V.Bytes);
  if (!Read.IsVolume || !Read.ChecksumOk || !Read.KnownFileSystem || Read.FvLength > Size) {
    const std::string Why = Read.Findings.empty() ? "not a firmware file system" : Read.Findings.front().Text;
    Platform_.Record("dxe", "ProcessFirmwareVolume(" + std::to_string(Size) + " bytes) = EFI_VOLUME_CORRUPTED: " + Why,
                     {{"op", "process_volume"}, {"status", kVolumeCorrupted}, {"why", Why}});
    return kVolumeCorrupted;
  }
  if (Read.Name) {
    AppendNode(V.DevicePath, MEDIA_DEVICE_PATH, kMediaPiwgFirmwareVolume, GuidBytes(*Read.Name));
  } else {
    // An unnamed volume is described by where the caller has it, not by the copy: a 4-byte memory
    // type, then first and last address. The last is inclusive, so 0x2000 bytes at 0x1000 end at
    // 0x2FFF.
    std::vector<uint8_t> Range = {static_cast<uint8_t>(EfiMemoryMappedIO), 0, 0, 0};
    const uint64_t Start = reinterpret_cast<uint64_t>(Header);
    for (uint8_t B : Le64(Start)) Range.push_back(B);
    for (uint8_t B : Le64(Start + Read.FvLength - 1)) Range.push_back(B);
    AppendNode(V.DevicePath, HARDWARE_DEVICE_PATH, kHardwareMemoryMapped, Range);
  }
  AppendEnd(V.DevicePath);
  const std::string Name = Read.Name ? GuidName(*Read.Name) : "at " + std::to_string(reinterpret_cast<uint64_t>(Header));
  V.Handle = Platform_.Handles().NewHandle("firmware volume " + Name);
  // The database keeps this pointer. Moving V into Volumes_ below hands the vector's buffer over
  // without relocating it, so the pointer stays good as long as DevicePath is not changed again.
  Platform_.Handles().Install(&V.Handle, gEfiDevicePathProtocolGuid, V.DevicePath.data());

  std::string Listed;
  for (const fv::FileInfo &F : Read.Files) {
    if (F.Type != fv::kFileTypeDriver) continue;
    DriverFile D;
    D.Name = F.Name;
    D.Volume = V.Handle;
    const fv::SectionInfo *Ui = F.FindSection(fv::kSectionUserInterface);
    D.Label = Ui && Ui->Text ? Utf8(*Ui->Text) : GuidName(F.Name);
    if (const fv::SectionInfo *Depex = F.FindSection(fv::kSectionDxeDepex)) D.Depex = Depex->Depex;
    const std::string Fault = FaultOf(Read, F);
    if (!Fault.empty()) {
      D.Now = DriverFile::State::Held;
      D.Held = Fault;
    } else if (!D.Depex) {
      D.Now = DriverFile::State::Held;
      D.Held = "no DXE dependency expression: a DXE core holds it back for every architectural protocol, which the "
               "simulated platform does not list";
    } else if (!D.Depex->WellFormed() || !fv::EvaluateDepex(*D.Depex, [](const EFI_GUID &) { return true; })) {
      // Answering yes to every GUID asks only whether the expression can be evaluated. An
      // expression that merely comes out false still yields a value, and the file stays Waiting.
      D.Now = DriverFile::State::Held;
      D.Held = D.Depex->WellFormed() ? "BEFORE, AFTER and SOR are not modelled" : "malformed dependency expression";
    }
    Listed += (Listed.empty() ? "" : ", ") + D.Label + " (" +
              (D.Now == DriverFile::State::Held ? "held: " + D.Held : "depex " + D.Depex->Text) + ")";
    Drivers_.push_back(std::move(D));
  }
  Platform_.Record("dxe", "ProcessFirmwareVolume(" + std::to_string(Size) + " bytes) = EFI_SUCCESS: volume " + Name +
                              (Listed.empty() ? ", no drivers" : ", drivers " + Listed),
                   {{"op", "process_volume"}, {"status", EFI_SUCCESS}, {"volume", Name}});
  Volumes_.push_back(std::move(V));
  *VolumeHandle = Volumes_.back().Handle;
  return EFI_SUCCESS;
}

bool DxeDispatcher::Dispatch() {
  bool Any = false;
  // A started driver may install protocols that satisfy a file already passed over, so the list is
  // walked again until a round starts nothing.
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (DriverFile &D : Drivers_) {
      if (D.Now != DriverFile::State::Waiting) continue;
      // The dereference relies on ProcessFirmwareVolume having held back each file without an
      // expression or with one that gives no value.
      const bool Met = *fv::EvaluateDepex(*D.Depex, [this](const EFI_GUID &G) { return Platform_.Handles().Has(G); });
      if (!Met) continue;
      const bool Another = std::any_of(Drivers_.begin(), Drivers_.end(),
                                       [](const DriverFile &O) { return O.Now == DriverFile::State::Started; });
      if (Another) {
        // Held rather than Waiting, so later rounds and calls skip the file and it is recorded
        // once. Progress stays unset, as nothing ran.
        D.Now = DriverFile::State::Held;
        D.Held = "its expression holds, but the host build runs one driver image and it is started";
        Platform_.Record("dxe", "Dispatch: " + D.Label + " not started: " + D.Held, {{"op", "held"}, {"file", GuidName(D.Name)}});
        continue;
      }
      Start(D);
      Any = Progress = true;
    }
  }
  return Any;
}

void DxeDispatcher::Start(DriverFile &D) {
  const Volume *From = nullptr;
  for (const Volume &V : Volumes_) {
    if (V.Handle == D.Volume) From = &V;
  }
  StartedImage &I = Images_.emplace_back();
  AppendNode(I.FilePath, MEDIA_DEVICE_PATH, kMediaPiwgFirmwareFile, GuidBytes(D.Name));
  AppendEnd(I.FilePath);
  I.DevicePath.assign(From->DevicePath.begin(), From->DevicePath.end() - 4);  // without its end node
  I.DevicePath.insert(I.DevicePath.end(), I.FilePath.begin(), I.FilePath.end());
  I.Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  I.Protocol.SystemTable = Platform_.SystemTable();
  I.Protocol.DeviceHandle = D.Volume;
  I.Protocol.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(I.FilePath.data());
  I.Protocol.ImageCodeType = EfiBootServicesCode;
  I.Protocol.ImageDataType = EfiBootServicesData;
  D.Image = Platform_.Handles().NewHandle(D.Label + " image");
  Platform_.Handles().Install(&D.Image, gEfiLoadedImageProtocolGuid, &I.Protocol);
  Platform_.Handles().Install(&D.Image, kLoadedImageDevicePathProtocolGuid, I.DevicePath.data());
  // Set before the entry point runs: should the driver call Dispatch itself, this file is no
  // longer Waiting and cannot be started twice.
  D.Now = DriverFile::State::Started;
  Platform_.Record("dxe", "Dispatch: depex " + D.Depex->Text + " holds, starting " + D.Label,
                   {{"op", "start"}, {"file", GuidName(D.Name)}, {"depex", D.Depex->Text}});
  Platform_.StartDriver(D.Image);
}

}  // namespace sim
