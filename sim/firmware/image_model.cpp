#include "sim/firmware/image_model.h"

#include <cstring>

#include "platform_guids.h"
#include "sim/trace/device_path_printer.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {

// Null arguments and a path of size zero are turned away before anything is recorded. *ImageHandle
// is written only when an image is made, which includes the refused case.
EFI_STATUS ImageModel::Load(EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *ImageHandle) {
  if (ImageHandle == nullptr || Path == nullptr) return EFI_INVALID_PARAMETER;
  const size_t Size = DevicePathByteSize(Path);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  const std::vector<uint8_t> Wanted(Bytes, Bytes + Size);
  const DeclaredImage *Decl = nullptr;
  for (const DeclaredImage &S : Declared_) {
    // The path must match byte for byte over its full length. The loop runs to the end, so the
    // last of several equal declarations wins.
    if (S.Path == Wanted) Decl = &S;
  }
  // The text is made only while tracing; otherwise the records below carry an empty path.
  const std::string Text = Platform_.Tracing() ? DevicePathToText(Wanted) : std::string();
  // A Secure Boot refusal still makes the image and its handle; any other error makes nothing.
  const bool Refused = Decl != nullptr && Decl->LoadStatus == EFI_SECURITY_VIOLATION;
  if (Decl == nullptr || (EFI_ERROR(Decl->LoadStatus) && !Refused)) {
    const EFI_STATUS Status = Decl == nullptr ? EFI_NOT_FOUND : Decl->LoadStatus;
    Platform_.Record("image", "LoadImage(" + Text + ") = " + StatusName(Status) + (Decl ? " (\"" + Decl->Label + "\")" : ", no such image"),
                     {{"op", "load"}, {"path", Text}, {"status", Status}});
    return Status;
  }
  auto L = std::make_unique<Loaded>();
  L->Decl = Decl;
  L->FilePath = Wanted;
  L->Protocol = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  L->Protocol->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  L->Protocol->ParentHandle = Parent;
  L->Protocol->SystemTable = Platform_.SystemTable();
  // Points into the record's own copy of the path, so the caller's buffer is not needed after the
  // load.
  L->Protocol->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(L->FilePath.data());
  L->Protocol->ImageCodeType = EfiBootServicesCode;
  L->Protocol->ImageDataType = EfiBootServicesData;
  // Made here to give the handle its label. Install then sees a handle that is not null and adds
  // the protocol to it instead of making another.
  L->Handle = Platform_.Handles().NewHandle(Decl->Label + " image");
  Platform_.Handles().Install(&L->Handle, gEfiLoadedImageProtocolGuid, L->Protocol.get());
  *ImageHandle = L->Handle;
  const EFI_STATUS Status = Refused ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  Platform_.Record("image", "LoadImage(" + Text + ") = " + StatusName(Status) + ": \"" + Decl->Label + "\"" +
                                (Refused ? ", loaded but not to be started" : ""),
                   {{"op", "load"}, {"path", Text}, {"label", Decl->Label}, {"status", Status}});
  Loaded_.push_back(std::move(L));
  return Status;
}

// Unloaded records are passed over, so their handles count as unknown from then on.
ImageModel::Loaded *ImageModel::FindLoaded(EFI_HANDLE ImageHandle) const {
  for (const auto &Candidate : Loaded_) {
    if (Candidate->Handle == ImageHandle && !Candidate->Unloaded) return Candidate.get();
  }
  return nullptr;
}

// A refused image was never marked as started, so it can be unloaded like one that was loaded and
// left alone.
EFI_STATUS ImageModel::Unload(EFI_HANDLE ImageHandle) {
  Loaded *L = FindLoaded(ImageHandle);
  // A started driver stays unless it has an unload function, which no declared image has.
  const EFI_STATUS Status = L == nullptr ? EFI_INVALID_PARAMETER : L->Started ? EFI_UNSUPPORTED : EFI_SUCCESS;
  if (Status == EFI_SUCCESS) {
    // The record is flagged, not erased, because L is still read for the trace below.
    L->Unloaded = true;
    Platform_.Handles().Uninstall(ImageHandle, gEfiLoadedImageProtocolGuid, L->Protocol.get());
  }
  Platform_.Record("image", "UnloadImage(" + (L ? "\"" + L->Decl->Label + "\"" : std::string("an unknown image")) + ") = " +
                                StatusName(Status),
                   {{"op", "unload"}, {"label", L ? L->Decl->Label : ""}, {"status", Status}});
  return Status;
}

EFI_STATUS ImageModel::Start(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Loaded *L = FindLoaded(ImageHandle);
  if (L == nullptr || L->Started) {
    Platform_.Record("image", "StartImage of an image that is not loaded or already started = EFI_INVALID_PARAMETER",
                     {{"op", "start"}, {"status", EFI_INVALID_PARAMETER}});
    return EFI_INVALID_PARAMETER;
  }
  if (L->Decl->LoadStatus == EFI_SECURITY_VIOLATION) {
    Platform_.Record("image", "StartImage(\"" + L->Decl->Label + "\") = EFI_SECURITY_VIOLATION: the platform's policy refused it",
                     {{"op", "start_refused"}, {"label", L->Decl->Label}, {"status", EFI_SECURITY_VIOLATION}});
    return EFI_SECURITY_VIOLATION;
  }
  L->Started = true;
  const DeclaredImage &Decl = *L->Decl;
  ImageRun Run;
  Run.Label = Decl.Label;
  Run.Handle = ImageHandle;
  Run.LoadOptionsSize = L->Protocol->LoadOptionsSize;
  Run.LoadOptions = L->Protocol->LoadOptions;
  if (Run.LoadOptions != nullptr && Run.LoadOptionsSize != 0) {
    const auto *B = static_cast<const uint8_t *>(Run.LoadOptions);
    Run.LoadOptionBytes.assign(B, B + Run.LoadOptionsSize);
  }
  Run.Tpl = Platform_.Events().CurrentTpl();
  if (Platform_.Tracing()) {
    const std::string Options = Run.LoadOptionsSize == 0 ? "no LoadOptions"
                                                         : "LoadOptions " + std::to_string(Run.LoadOptionsSize) + " bytes: " +
                                                               HexBytes(Run.LoadOptionBytes.data(), Run.LoadOptionBytes.size(), 16);
    Platform_.Record("image", "StartImage(\"" + Decl.Label + "\") at " + TplName(Run.Tpl) + ", " + Options,
                     {{"op", "start"}, {"label", Decl.Label}, {"tpl", Run.Tpl}, {"load_options_size", Run.LoadOptionsSize},
                      {"load_options", Run.LoadOptionBytes}});
  }
  Runs_.push_back(Run);

  // What the image's entry point does, through the same services the driver uses. Its own
  // variable writes are marked as the image's; a protocol it installs may run the driver's
  // notifications, whose writes are the driver's.
  struct ImageWriting {
    int &Depth;
    explicit ImageWriting(int &D) : Depth(D) { ++Depth; }
    ~ImageWriting() { --Depth; }
  };
  for (const ImageEffect &E : Decl.Effects) {
    switch (E.What) {
      case ImageEffect::Kind::SetVariable: {
        const ImageWriting Writing(WritingEffects_);
        Platform_.RuntimeServices()->SetVariable(E.Key.first.c_str(), &E.Key.second, E.Value.Attributes,
                                                 E.Value.Data.size(), E.Value.Data.data());
        break;
      }
      case ImageEffect::Kind::DeleteVariable: {
        const ImageWriting Writing(WritingEffects_);
        Platform_.RuntimeServices()->SetVariable(E.Key.first.c_str(), &E.Key.second, 0, 0, nullptr);
        break;
      }
      case ImageEffect::Kind::InstallProtocol: {
        EFI_HANDLE Handle = nullptr;
        Platform_.BootServices()->InstallProtocolInterface(&Handle, &E.Guid, EFI_NATIVE_INTERFACE, L->Protocol.get());
        break;
      }
      case ImageEffect::Kind::AddDispatches:
        Platform_.PendingDispatches += static_cast<int>(E.Count);
        Platform_.Record("dxe", "\"" + Decl.Label + "\" makes " + std::to_string(E.Count) + " more drivers dispatchable",
                         {{"op", "pending"}, {"count", E.Count}});
        break;
    }
  }
  if (ExitDataSize != nullptr) *ExitDataSize = 0;
  if (ExitData != nullptr) *ExitData = nullptr;
  if (Decl.ExitData && ExitDataSize != nullptr && ExitData != nullptr) {
    const size_t Bytes = (Decl.ExitData->size() + 1) * sizeof(CHAR16);
    VOID *Buffer = nullptr;
    if (!EFI_ERROR(Platform_.Pool().Allocate(Bytes, &Buffer))) {
      std::memcpy(Buffer, Decl.ExitData->c_str(), Bytes);
      *ExitData = static_cast<CHAR16 *>(Buffer);
      *ExitDataSize = Bytes;
    }
  }
  Platform_.Record("image", "StartImage(\"" + Decl.Label + "\") = " + StatusName(Decl.StartStatus) +
                                (Decl.ExitData ? ", exit data \"" + Utf16ToString(*Decl.ExitData) + "\"" : ""),
                   {{"op", "started"}, {"label", Decl.Label}, {"status", Decl.StartStatus}});
  // A driver whose entry point fails is unloaded again.
  if (EFI_ERROR(Decl.StartStatus)) Platform_.Handles().Uninstall(ImageHandle, gEfiLoadedImageProtocolGuid, L->Protocol.get());
  return Decl.StartStatus;
}

// An image refused by policy is listed too, until it is unloaded, since Start never marks it as
// started.
std::vector<std::string> ImageModel::LoadedNotStarted() const {
  std::vector<std::string> Out;
  for (const auto &L : Loaded_) {
    if (!L->Started && !L->Unloaded) Out.push_back(L->Decl->Label);
  }
  return Out;
}

}  // namespace sim
