// A stand-in for POST_MESSAGE_PROTOCOL: it records every message with its eight arguments and
// answers with a set status. Scenario: {"guid": "gPostMessageProtocolGuid", "config":
// {"status": "EFI_DEVICE_ERROR"}}.
#pragma once

#include <string>
#include <vector>

#include "post_message.h"

namespace sim {

class Platform;

class PostMessageFake {
 public:
  struct Message {
    UINT32 CodeType, CodeValue, Arg3, Arg4;
    EFI_HANDLE CallerHandle;
    std::string Code;     // the ASCII code string
    std::u16string Text;  // the UCS-2 message
    VOID *Reserved;
  };
  explicit PostMessageFake(Platform &P);
  POST_MESSAGE_PROTOCOL *Interface() { return &Iface_.Protocol; }

  std::vector<Message> Messages;
  EFI_STATUS Result = EFI_SUCCESS;

 private:
  static EFI_STATUS EFIAPI ReportThunk(UINT32 CodeType, UINT32 CodeValue, UINT32 Arg3, UINT32 Arg4,
                                       EFI_HANDLE CallerHandle, const CHAR8 *Code, CHAR16 *Text, VOID *Reserved);
  struct Iface {
    POST_MESSAGE_PROTOCOL Protocol;
    PostMessageFake *Owner;
  } Iface_{};
};

// Makes a fake kept by the platform and installs it on a new handle.
PostMessageFake &InstallPostMessage(Platform &P);
// What a scenario sets: the status the report returns.
struct PostMessageSettings {
  EFI_STATUS Result = EFI_SUCCESS;
};
PostMessageFake &InstallPostMessage(Platform &P, const PostMessageSettings &Settings);

}  // namespace sim
