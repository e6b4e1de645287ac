/*
 * Publishes a progress message protocol whose slots append to one call list and write to the
 * platform's trace. The slots are static functions, so they reach their object through the
 * file-wide gInstalled pointer, which the constructor sets and the destructor clears. Install
 * hands out a pointer into the object itself, so the object has to stay alive while a slot may
 * still be called.
 */
#include "sim/siblings/progress_message_fake.h"

#include "sim/devices/device_events.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {

ProgressMessageFake *gInstalled;

// A scenario names the protocol; its fake lives as long as the platform.

}  // namespace

ProgressMessageFake::ProgressMessageFake(Platform &P) : P_(P) {
  // The slot is declared as a plain pointer, hence the cast; a call through it lands in Slot0 and
  // is recorded.
  Interface_.Slot0 = reinterpret_cast<VOID *>(&Slot0);
  Interface_.ShowMessage = Show;
  Interface_.PrepareMessage = Prepare;
  gInstalled = this;
}

ProgressMessageFake::~ProgressMessageFake() {
  // A newer fake may have taken over the pointer, and destroying an older one must not cut it off.
  if (gInstalled == this) gInstalled = nullptr;
}

EFI_HANDLE ProgressMessageFake::Install() {
  return P_.InstallProtocol(gProgressMessageProtocolGuid, &Interface_, "progress message service", sizeof(PROGRESS_MESSAGE_PROTOCOL));
}

ProgressMessageFake *ProgressMessageFake::Self(PROGRESS_MESSAGE_PROTOCOL *This) {
  // A foreign pointer is recorded, but the call still goes on with the installed fake.
  if (gInstalled != nullptr && This != &gInstalled->Interface_) {
    RecordMisuse(Platform::Current(), "PROGRESS_MESSAGE_PROTOCOL", "called with another interface pointer than the one installed");
  }
  return gInstalled;
}

EFI_STATUS EFIAPI ProgressMessageFake::Show(PROGRESS_MESSAGE_PROTOCOL *This, const CHAR16 *Message) {
  ProgressMessageFake *F = Self(This);
  const std::string Text = Utf16ToString(Message);
  F->Calls_.push_back("show: " + Text);
  F->P_.Record("sibling", "PROGRESS_MESSAGE slot 1: \"" + Text + "\"", {{"op", "progress_show"}, {"text", Text}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProgressMessageFake::Prepare(PROGRESS_MESSAGE_PROTOCOL *This) {
  ProgressMessageFake *F = Self(This);
  F->Calls_.push_back("prepare");
  F->P_.Record("sibling", "PROGRESS_MESSAGE slot 2", {{"op", "progress_prepare"}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProgressMessageFake::Slot0(PROGRESS_MESSAGE_PROTOCOL *This) {
  ProgressMessageFake *F = Self(This);
  F->Calls_.push_back("slot 0");
  RecordMisuse(F->P_, "PROGRESS_MESSAGE_PROTOCOL", "slot 0 called; this driver uses slots 1 and 2 only");
  return EFI_UNSUPPORTED;
}

}  // namespace sim
