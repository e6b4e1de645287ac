#include "sim/siblings/boot_option_service_fake.h"

#include <memory>

#include "sim/trace/device_path_printer.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {

// Word 2 takes no interface pointer: the service it reaches is the one installed last.
BootOptionServiceFake *gService;

// Bounds the walk over a path without an end node. It is tested before each node, so the last node
// copied can carry the result past it.
constexpr size_t kMaxPathBytes = 0x10000;

// The path's bytes up to and including its end node, trusting its node lengths (a path that
// lies about them is read past its end, which the sanitizers report).
std::vector<uint8_t> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<uint8_t> Out;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  while (Out.size() < kMaxPathBytes) {
    const uint8_t *Node = Bytes + Out.size();
    // The length is little-endian and includes the 4-byte header: bytes 0C 00 mean 12. Such a node
    // followed by an end node yields 16 bytes.
    const uint16_t Length = static_cast<uint16_t>(Node[2] | (Node[3] << 8));
    const bool End = Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Out.insert(Out.end(), Node, Node + (Length < 4 || End ? 4 : Length));
    // A length below 4 cannot cover the node's own header, and 0 would never advance, so the
    // header alone is kept and the walk stops.
    if (End || Length < 4) break;
  }
  return Out;
}


}  // namespace

BootOptionServiceFake::BootOptionServiceFake() {
  Protocol_.Word0 = reinterpret_cast<VOID *>(Word0);
  Protocol_.Word1 = reinterpret_cast<VOID *>(Word1);
  Protocol_.Word2 = Word2;
}

BootOptionServiceFake::~BootOptionServiceFake() {
  // Only the current service clears the pointer, so destroying an older fake leaves a newer one in
  // place. An earlier fake is not restored.
  if (gService == this) gService = nullptr;
}

void BootOptionServiceFake::Install(Platform &P) {
  gService = this;
  P.InstallProtocol(gBootOptionServiceProtocolGuid, Interface(), "boot option service", sizeof(BOOT_OPTION_SERVICE_PROTOCOL));
}

EFI_STATUS EFIAPI BootOptionServiceFake::Word0() {
  Platform::Current().Record("misuse", "BOOT_OPTION_SERVICE_PROTOCOL word 0 called", {{"op", "misuse"}});
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BootOptionServiceFake::Word1() {
  Platform::Current().Record("misuse", "BOOT_OPTION_SERVICE_PROTOCOL word 1 called", {{"op", "misuse"}});
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BootOptionServiceFake::Word2(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Reserved, VOID *OptionalData,
                                               UINT32 OptionalDataSize, UINT32 Reserved2) {
  Platform &P = Platform::Current();
  Call C;
  if (DevicePath != nullptr) {
    C.DevicePath = CopyDevicePath(DevicePath);
    C.DevicePathText = DevicePathToText(C.DevicePath);
  }
  C.Reserved = Reserved;
  // Recorded apart from the bytes, so that a NULL pointer can be told from an empty buffer. With
  // NULL, the size is kept as passed and no bytes are copied.
  C.OptionalDataNull = OptionalData == nullptr;
  C.OptionalDataSize = OptionalDataSize;
  if (OptionalData != nullptr) {
    const auto *Bytes = static_cast<const uint8_t *>(OptionalData);
    C.OptionalData.assign(Bytes, Bytes + OptionalDataSize);
  }
  C.Reserved2 = Reserved2;
  const std::string Data = C.OptionalDataNull ? "NULL" : HexBytes(C.OptionalData.data(), C.OptionalData.size(), 32);
  // Without a live service the call is still logged and answers success, but it is not added to
  // any call list.
  const EFI_STATUS Answer = gService != nullptr ? gService->Answer : EFI_SUCCESS;
  P.Record("bootopt",
           "BOOT_OPTION_SERVICE word 2(" + (DevicePath == nullptr ? std::string("NULL") : "\"" + C.DevicePathText + "\"") + ", " +
               std::to_string(Reserved) + ", optional data " + Data + ", size " + std::to_string(OptionalDataSize) + ", " +
               std::to_string(Reserved2) + ") = " + StatusName(Answer),
           {{"op", "call"}, {"device_path", C.DevicePath}, {"device_path_text", C.DevicePathText}, {"reserved", Reserved},
            {"optional_data_null", C.OptionalDataNull}, {"optional_data", C.OptionalData}, {"optional_data_size", OptionalDataSize},
            {"reserved2", Reserved2}, {"status", Answer}});
  // The log record above reads C, so it can be moved away only after that.
  if (gService != nullptr) gService->Calls_.push_back(std::move(C));
  return Answer;
}

BootOptionServiceFake &InstallBootOptionService(Platform &P, const BootOptionServiceSettings &Settings) {
  BootOptionServiceFake &Service = P.Keep(std::make_unique<BootOptionServiceFake>());
  Service.Answer = Settings.Answer;
  Service.Install(P);
  return Service;
}

}  // namespace sim
