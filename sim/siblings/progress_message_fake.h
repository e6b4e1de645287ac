// PROGRESS_MESSAGE_PROTOCOL as a sibling driver publishes it, recording its calls: slot 2
// ("prepare", interface only) and slot 1 (show a text). A call through slot 0, or with another
// interface pointer than the one installed, is a misuse.
#pragma once

#include <string>
#include <vector>

#include "progress_message.h"
#include "uefi/base.h"

namespace sim {

class Platform;

class ProgressMessageFake {
 public:
  explicit ProgressMessageFake(Platform &P);
  ~ProgressMessageFake();
  ProgressMessageFake(const ProgressMessageFake &) = delete;
  ProgressMessageFake &operator=(const ProgressMessageFake &) = delete;

  // Installs the interface on a new handle.
  EFI_HANDLE Install();
  PROGRESS_MESSAGE_PROTOCOL *Interface() { return &Interface_; }
  // "prepare" and "show: <text>", in call order.
  const std::vector<std::string> &Calls() const { return Calls_; }

 private:
  static ProgressMessageFake *Self(PROGRESS_MESSAGE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Show(PROGRESS_MESSAGE_PROTOCOL *This, const CHAR16 *Message);
  static EFI_STATUS EFIAPI Prepare(PROGRESS_MESSAGE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Slot0(PROGRESS_MESSAGE_PROTOCOL *This);

  PROGRESS_MESSAGE_PROTOCOL Interface_{};
  Platform &P_;
  std::vector<std::string> Calls_;
};

}  // namespace sim
