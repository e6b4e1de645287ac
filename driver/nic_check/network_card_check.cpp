// CheckNetworkCardAuthorization: the gate and the armed check.
#include "nic_check/network_card_check.h"

#include "hw_access.h"
#include "lib/firmware_helpers.h"
#include "network_card_gates.h"
#include "platform_data.h"
#include "platform_hw/index_data_port.h"
#include "post_message.h"
#include "uefi/pcd_protocol.h"

BOOLEAN mNetworkCardCheckPending = TRUE;

namespace {
// NetworkCardAuthorized: UINT32 of the platform data block, 0 until the card is accepted.
constexpr UINTN kNetworkCardAuthorizedOffset = 0x808;

constexpr UINTN kPollStallUs = 100000;  // 100 ms
constexpr UINTN kPollLimit = 70;        // 7 s in all

// Dynamic PCD token that lets the boot go on without the message.
constexpr UINTN kSkipMessagePcdToken = 270;

// The POST message of error 1802.
constexpr UINT32 kMessageCodeType = 0x90000002;   // error code, unrecovered
constexpr UINT32 kMessageCodeValue = 0x018C1802;  // peripheral class 0x01, subclass 0x8C, operation 0x1802
constexpr UINT32 kMessageArg3 = 2;
constexpr UINT32 kMessageArg4 = 20;
constexpr CHAR8 kMessageCode[] = "1010";
constexpr CHAR16 kMessageText[] =
    u"1802: Unauthorized network card is plugged in - Power off and remove the network card.";
static_assert(sizeof(kMessageText) == 174);

// Kept once located.
PCD_PROTOCOL *mPcd;

// The block is the sibling's and may change at any time: it is read afresh on every call, and a
// block that is gone reads as a card not (yet) accepted.
UINT32 NetworkCardAuthorized(const PLATFORM_DATA_PROTOCOL *PlatformData) {
  const UINT8 *Block = PlatformData->Data;
  return Block == nullptr ? 0 : ReadUnaligned32(Block + kNetworkCardAuthorizedOffset);
}

// The boot stops here: the machine could not be reset, or the message was not taken.
[[noreturn]] VOID StopBoot() {
  for (;;) CpuPause();
}

// Status bit C set: the platform may let the boot go on (PCD 270), otherwise the message must
// be taken. A missing PCD protocol counts as the PCD being FALSE, so the message is shown.
VOID ReportUnauthorizedCard() {
  if (mPcd == nullptr) mPcd = LocateSibling(&gPcdProtocolGuid, &PCD_PROTOCOL::GetBool);
  if (mPcd != nullptr && mPcd->GetBool(kSkipMessagePcdToken)) return;

  POST_MESSAGE_PROTOCOL *PostMessage = LocateSibling(&gPostMessageProtocolGuid, &POST_MESSAGE_PROTOCOL::Report);
  if (PostMessage == nullptr) StopBoot();
  CHAR16 Message[sizeof(kMessageText) / sizeof(CHAR16)];
  CopyMem(Message, kMessageText, sizeof(Message));
  const EFI_STATUS Status = PostMessage->Report(kMessageCodeType, kMessageCodeValue, kMessageArg3, kMessageArg4,
                                                gImageHandle, kMessageCode, Message, nullptr);
  if (EFI_ERROR(Status)) StopBoot();
}

EFI_STATUS RunArmedCheck() {
  const PLATFORM_DATA_PROTOCOL *PlatformData = LocateSibling(&gPlatformDataProtocolGuid, &PLATFORM_DATA_PROTOCOL::Data);
  if (PlatformData == nullptr) return EFI_NOT_FOUND;

  for (UINTN Count = 0; Count < kPollLimit; ++Count) {
    if (NetworkCardAuthorized(PlatformData) != 0) break;
    gBS->Stall(kPollStallUs);
  }
  if (NetworkCardAuthorized(PlatformData) == 0) {
    // Status bit C, as the fast-boot policy reads it.
    if ((ReadIndexDataRegister(INDEX_DATA_STATUS_REGISTER) & INDEX_DATA_STATUS_BIT_C) == 0) {
      ResetSystemAndHalt(EfiResetWarm);
    }
    ReportUnauthorizedCard();
  }
  mNetworkCardCheckPending = FALSE;
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS EFIAPI CheckNetworkCardAuthorization(UINT32, UINT32, VOID *, UINT32) {
  if (!mNetworkCardCheckArmed || !mNetworkCardCheckEnabled || !mNetworkCardCheckPending) return EFI_SUCCESS;
  return RunArmedCheck();
}
