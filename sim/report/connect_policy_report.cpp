// For the trace: after each connect handler of the driver, one line with the fast-boot facts
// it found (read from the driver's module flags), its decision and the connections it made, in
// order, with their Recursive flags.
#include <map>
#include <utility>
#include <vector>

#include "connect_policy/fast_boot_policy.h"
#include "platform_state.h"
#include "sim/emulation/call_driver.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {

// The keys must equal, character for character, the texts the return observers are given; the
// values go into the trace. Summarise also compares the value "FastBootConnectNotify", so that one
// must change in both places.
const std::map<std::string, std::string> kHandlers = {
    {"hook 0x10011 phase 1", "FastBootConnectHook10011"},
    {"hook 0x10021 phase 1", "FastBootConnectHook10021"},
    {"hook 0x10029 phase 2", "FastBootConnectHook10029"},
    {"FastBootConnectNotify", "FastBootConnectNotify"},
};

// Called after a watched function returns, with Begin the index where its events start. Names not
// in the table are ignored.
void Summarise(Platform &P, const std::string &What, size_t Begin) {
  auto Handler = kHandlers.find(What);
  if (Handler == kHandlers.end()) return;
  // The driver's flags (the image's, when a driver image runs).
  const BOOLEAN mLegacyBiosPresent = SIM_DRIVER_GLOBAL(::mLegacyBiosPresent);
  // The :: is needed because a local is in scope within its own initialiser; without it the name
  // would mean the new constant, not the driver's flag.
  const BOOLEAN mS4Resume = SIM_DRIVER_GLOBAL(::mS4Resume);
  const BOOLEAN mFullConnectRequired = SIM_DRIVER_GLOBAL(::mFullConnectRequired);
  const BOOLEAN mWindowsBootManagerFirst = SIM_DRIVER_GLOBAL(::mWindowsBootManagerFirst);
  // One wrong flag is enough to leave the fast path: an S4 resume with Windows Boot Manager first
  // but a legacy BIOS present does not take it.
  const bool FastPath = !mLegacyBiosPresent && mS4Resume && !mFullConnectRequired && mWindowsBootManagerFirst;
  std::string Text = Handler->second + ": legacy BIOS " + (mLegacyBiosPresent ? "present" : "absent") + ", " +
                     (mS4Resume ? "S4 resume" : "not an S4 resume") + ", full connect " +
                     (mFullConnectRequired ? "forced" : "not forced") + ", Windows Boot Manager " +
                     (mWindowsBootManagerFirst ? "first" : "not first") + " -> " +
                     (FastPath ? "fast path" : "not the fast path");

  const auto &Events = P.Log().Events();
  bool StateAsked = false, ListsProcessed = false;
  nlohmann::json Connected = nlohmann::json::array();
  // Repeated connections of one handle (a row whose child never comes) are shown once, "x2".
  std::vector<std::pair<std::string, int>> Connections;
  for (size_t I = Begin; I < Events.size(); ++I) {
    const TraceEvent &E = Events[I];
    const std::string Op = E.Data.value("op", "");
    // The platform state lookup is recognised by its GUID's name in the event text, so it depends
    // on GuidName writing it the same way in both places.
    if (E.Kind == "protocol" && Op == "locate_handle_buffer" &&
        E.Text.find(GuidName(gPlatformStateProtocolGuid)) != std::string::npos) {
      StateAsked = true;
    }
    // The lists are processed after the state check; the evaluation converts a text too.
    if (StateAsked && E.Kind == "protocol" && (Op == "text_to_path" || Op == "locate_device_path" ||
                                 (Op == "locate" && E.Data.value("guid", "") == "gEfiDevicePathFromTextProtocolGuid"))) {
      // Counts only after StateAsked was set by an earlier event; the same operations before the
      // state check belong to other work.
      ListsProcessed = true;
    }
    if (E.Kind == "connect" && Op == "connect") {
      const std::string Remaining = E.Data.value("remaining_path", "");
      const bool Recursive = E.Data.value("recursive", false);
      // Holds one entry per connection, repeats included; only the readable list below is
      // condensed.
      Connected.push_back({{"device", E.Data.value("device", "")}, {"remaining", Remaining}, {"recursive", Recursive}});
      const std::string Shown = E.Data.value("device", "") + (Remaining.empty() ? "" : " +" + Remaining) +
                                (Recursive ? " (recursive)" : " (not recursive)");
      // Compares with the last entry only, so order is kept: A, A, B, A is shown as A x2, B, A. A
      // different remaining path or Recursive flag makes a separate entry.
      if (!Connections.empty() && Connections.back().first == Shown) {
        ++Connections.back().second;
      } else {
        Connections.push_back({Shown, 1});
      }
    }
  }
  // On the fast path processed lists are the sign that the state wants a connect; off it the line
  // tells only whether the state was asked.
  if (Handler->second == "FastBootConnectNotify" && FastPath) {
    Text += std::string("; the platform state ") + (ListsProcessed ? "asks for a connect" : "asks for nothing");
  } else if (Handler->second == "FastBootConnectNotify") {
    Text += std::string("; the platform state is ") + (StateAsked ? "asked" : "not asked");
  }
  if (Connections.empty()) {
    Text += ": nothing connected";
  } else {
    Text += ": connected";
    for (size_t I = 0; I < Connections.size(); ++I) {
      Text += std::string(I == 0 ? " " : ", ") + Connections[I].first;
      if (Connections[I].second > 1) Text += " x" + std::to_string(Connections[I].second);
    }
  }
  P.Record("policy", Text,
           {{"op", "decision"}, {"handler", Handler->second}, {"legacy_bios", mLegacyBiosPresent != 0},
            {"s4_resume", mS4Resume != 0}, {"full_connect_required", mFullConnectRequired != 0},
            {"windows_boot_manager_first", mWindowsBootManagerFirst != 0}, {"fast_path", FastPath},
            {"platform_state_asked", StateAsked}, {"lists_processed", ListsProcessed}, {"connected", Connected}});
}

// Initialising the constant registers Summarise during static initialisation; nothing reads its
// value.
[[maybe_unused]] const bool kRegistered = (AddReturnObserver(Summarise), true);

}  // namespace
}  // namespace sim
