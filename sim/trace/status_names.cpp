#include "sim/trace/status_names.h"

#include "host/json/hex_text.h"

namespace sim {

using jsonvalues::HexText;

std::string StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_LOAD_ERROR: return "EFI_LOAD_ERROR";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BAD_BUFFER_SIZE: return "EFI_BAD_BUFFER_SIZE";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_NOT_READY: return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_WRITE_PROTECTED: return "EFI_WRITE_PROTECTED";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_ACCESS_DENIED: return "EFI_ACCESS_DENIED";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    case EFI_NOT_STARTED: return "EFI_NOT_STARTED";
    case EFI_ALREADY_STARTED: return "EFI_ALREADY_STARTED";
    case EFI_ABORTED: return "EFI_ABORTED";
    case EFI_SECURITY_VIOLATION: return "EFI_SECURITY_VIOLATION";
    case EFI_CRC_ERROR: return "EFI_CRC_ERROR";
    default: return HexText(Status);
  }
}

std::optional<EFI_STATUS> StatusFromName(const std::string &Name) {
  if (Name == "EFI_SUCCESS") return EFI_SUCCESS;
  for (UINTN Code = 1; Code < 64; ++Code) {
    if (StatusName(EncodeError(Code)) == Name) return EncodeError(Code);
  }
  return std::nullopt;
}

std::string TplName(EFI_TPL Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(Tpl);
  }
}

std::string ResetTypeName(UINT32 ResetType) {
  switch (ResetType) {
    case 0: return "EfiResetCold";
    case 1: return "EfiResetWarm";
    case 2: return "EfiResetShutdown";
    default: return "EfiResetPlatformSpecific";
  }
}

}  // namespace sim
