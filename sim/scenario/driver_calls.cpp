/*
 * Lets a scenario step call chosen driver functions by name with plain numbers, and reports what
 * came back. One table holds, for each name, the signature text, the largest value allowed per
 * argument, and a lambda that narrows the numbers, makes the call and turns the result into text.
 * The scenario parser uses FindDriverCall to check the name, argument count and ranges up front;
 * RunDriverCall relies on that having happened and just looks up, runs and records the call.
 */
#include "sim/scenario/driver_calls.h"

#include <map>
#include <memory>

#include "platform_hw/ec_access.h"
#include "platform_hw/gpio.h"
#include "platform_hw/pch_series.h"
#include "platform_hw/pm_timer.h"
#include "platform_hw/root_port.h"
#include "sim/devices/acpi_pm_model.h"
#include "sim/devices/device_events.h"
#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"
#include "thunderbolt/tbt_mailbox.h"
#include "thunderbolt/tbt_progress.h"

namespace sim {
namespace {

// Upper limits for arguments. The list of limits in a table entry also sets how many arguments the
// parser demands, so it must match the indexes its lambda reads.
constexpr uint64_t kU8 = 0xFF;
constexpr uint64_t kU32 = 0xFFFFFFFF;

std::string Bool(BOOLEAN B) { return B ? "TRUE" : "FALSE"; }

// The table is built once and not changed afterwards, so pointers into it stay valid. A function
// becomes callable from scenarios by getting an entry here.
const std::map<std::string, DriverCall> &Calls() {
  static const std::map<std::string, DriverCall> kCalls = {
      {"PmTimerDelayUs",
       {"PmTimerDelayUs(Microseconds: UINTN)",
        {~0ULL},
        [](const auto &A) { return std::to_string(CallDriver(SIM_DRIVER_FUNCTION(PmTimerDelayUs), A[0])); }}},
      {"PmTimerDelayTicks",
       {"PmTimerDelayTicks(Ticks: UINT32)",
        {kU32},
        [](const auto &A) {
          CallDriver(SIM_DRIVER_FUNCTION(PmTimerDelayTicks), static_cast<UINT32>(A[0]));
          // Functions without a result give an empty string, which RunDriverCall words as
          // "returned".
          return std::string();
        }}},
      {"EcReadRegister1",
       {"EcReadRegister1()", {}, [](const auto &) { return HexValue(CallDriver(SIM_DRIVER_FUNCTION(EcReadRegister1)), 2); }}},
      {"EcWriteRegister1",
       {"EcWriteRegister1(Value: UINT8)",
        {kU8},
        [](const auto &A) {
          // The cast loses nothing for a parsed step, because the limit kU8 was enforced before.
          CallDriver(SIM_DRIVER_FUNCTION(EcWriteRegister1), static_cast<UINT8>(A[0]));
          return std::string();
        }}},
      {"TbtShowProgress",
       {"TbtShowProgress()",
        {},
        [](const auto &) {
          CallDriver(SIM_DRIVER_FUNCTION(TbtShowProgress));
          return std::string();
        }}},
      {"TbtMailboxGetSecurityLevel",
       {"TbtMailboxGetSecurityLevel(Bus: UINT8)",
        {kU8},
        [](const auto &A) {
          return HexValue(CallDriver(SIM_DRIVER_FUNCTION(TbtMailboxGetSecurityLevel), static_cast<UINT8>(A[0])), 2);
        }}},
      {"TbtMailboxSetSecurityLevel",
       {"TbtMailboxSetSecurityLevel(Level: UINT8, Bus: UINT8)",
        {kU8, kU8},
        [](const auto &A) {
          return Bool(
              CallDriver(SIM_DRIVER_FUNCTION(TbtMailboxSetSecurityLevel), static_cast<UINT8>(A[0]), static_cast<UINT8>(A[1])));
        }}},
      {"TbtMailboxSendCommand",
       {"TbtMailboxSendCommand(Command: UINT8, Kind: UINT8, Bus: UINT8)",
        {kU8, kU8, kU8},
        [](const auto &A) {
          return Bool(CallDriver(SIM_DRIVER_FUNCTION(TbtMailboxSendCommand), static_cast<UINT8>(A[0]), static_cast<UINT8>(A[1]),
                                 static_cast<UINT8>(A[2])));
        }}},
      {"PchGetSeries",
       {"PchGetSeries()", {}, [](const auto &) { return HexValue(CallDriver(SIM_DRIVER_FUNCTION(PchGetSeries)), 2); }}},
      {"GpioIsPadValid",
       {"GpioIsPadValid(Pad: GPIO_PAD)",
        {kU32},
        [](const auto &A) { return Bool(CallDriver(SIM_DRIVER_FUNCTION(GpioIsPadValid), static_cast<GPIO_PAD>(A[0]))); }}},
      {"GpioGetPadOwnership",
       {"GpioGetPadOwnership(Pad: GPIO_PAD)",
        {kU32},
        [](const auto &A) {
          // Out arguments live on the heap, which a driver image can reach.
          const auto Ownership = std::make_unique<UINT32>(0);
          const EFI_STATUS Status =
              CallDriver(SIM_DRIVER_FUNCTION(GpioGetPadOwnership), static_cast<GPIO_PAD>(A[0]), Ownership.get());
          // The out value is shown on success alone; after an error it would merely be the initial
          // 0.
          return StatusName(Status) + (EFI_ERROR(Status) ? "" : ", ownership " + std::to_string(*Ownership));
        }}},
      {"GpioReadPadDw0",
       {"GpioReadPadDw0(Pad: GPIO_PAD)",
        {kU32},
        [](const auto &A) { return HexValue(CallDriver(SIM_DRIVER_FUNCTION(GpioReadPadDw0), static_cast<GPIO_PAD>(A[0])), 8); }}},
      {"GpioSetOutputLevel",
       {"GpioSetOutputLevel(Pad: GPIO_PAD, Level: UINT32)",
        {kU32, kU32},
        [](const auto &A) {
          CallDriver(SIM_DRIVER_FUNCTION(GpioSetOutputLevel), static_cast<GPIO_PAD>(A[0]), static_cast<UINT32>(A[1]));
          return std::string();
        }}},
      {"GetRootPortLocation",
       {"GetRootPortLocation(RootPortKind: UINT8, Index: UINTN)",
        {kU8, ~0ULL},
        [](const auto &A) {
          // Both start at zero and sit on the heap for the same reason as the ownership value
          // above.
          const auto Device = std::make_unique<UINTN>(0), Function = std::make_unique<UINTN>(0);
          const EFI_STATUS Status =
              CallDriver(SIM_DRIVER_FUNCTION(GetRootPortLocation), static_cast<UINT8>(A[0]), A[1], Device.get(), Function.get());
          return StatusName(Status) +
                 (EFI_ERROR(Status) ? "" : ", device " + HexValue(*Device, 2) + " function " + std::to_string(*Function));
        }}},
  };
  return kCalls;
}

// Lengths of time in decimal, ids and register values in hex.
std::string CallText(const std::string &Name, const std::vector<uint64_t> &Args) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test
  // covering both delay functions.
  const bool Decimal = Name.rfind("PmTimerDelay", 0) == 0;
  std::string Text = Name + "(";
  for (size_t I = 0; I < Args.size(); ++I) {
    // Values below 10 look the same in either base and stay plain: a bus of 5 reads "5", and a
    // delay of 500 reads "500", while 18 for a UINT8 value goes through HexValue.
    Text += (I ? ", " : "") + (Decimal || Args[I] < 10 ? std::to_string(Args[I]) : HexValue(Args[I]));
  }
  return Text + ")";
}

}  // namespace

// Returns null for an unknown name, which the scenario parser turns into an error listing the
// known ones.
const DriverCall *FindDriverCall(const std::string &Name) {
  auto It = Calls().find(Name);
  return It == Calls().end() ? nullptr : &It->second;
}

std::string DriverCallNames() {
  std::string Out;
  // The map is sorted, so the names come out in alphabetical order.
  for (const auto &[Name, Call] : Calls()) Out += (Out.empty() ? "" : ", ") + Name;
  return Out;
}

// Name must be in the table, otherwise the lookup throws. The argument count is not checked here,
// and the lambdas index Args directly, so a caller that bypasses the parser has to match
// Parameters itself.
void RunDriverCall(Platform &P, const std::string &Name, const std::vector<uint64_t> &Args) {
  const DriverCall &Call = Calls().at(Name);
  const std::string Text = CallText(Name, Args);
  const uint64_t Start = P.NowUs();
  // Recorded before the call, so that whatever is recorded during it appears between this entry
  // and the closing one.
  P.Record("call", Text, {{"op", "call"}, {"function", Name}, {"args", Args}});
  const std::string Result = Call.Run(Args);
  // Done ahead of the closing entry, so anything the flush records still lands inside the call.
  AcpiPmModel::FlushAll();
  P.Record("call", Text + (Result.empty() ? " returned" : " = " + Result) + " after " + DurationText(P.NowUs() - Start),
           {{"op", "returned"}, {"function", Name}, {"result", Result}, {"us", P.NowUs() - Start}});
}

}  // namespace sim
