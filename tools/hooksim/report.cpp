#include "report.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "sim/report/capsule_checks.h"
#include "sim/devices/device_events.h"
#include "sim/report/guid_names.h"
#include "stories.h"
#include "sim/report/variable_describe.h"

namespace hooksim {
namespace {

std::string Seconds(uint64_t Us) {
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%4llu.%06llu s", static_cast<unsigned long long>(Us / 1000000),
                static_cast<unsigned long long>(Us % 1000000));
  return Buf;
}

std::string BootModeName(UINT32 Mode) {
  switch (Mode) {
    case 0x00: return "BOOT_WITH_FULL_CONFIGURATION";
    case 0x05: return "BOOT_ON_S4_RESUME";
    case 0x12: return "BOOT_ON_FLASH_UPDATE";
    default: return "boot mode " + std::to_string(Mode);
  }
}

struct Change {
  char Mark;  // '+' new, '-' deleted, '~' changed
  sim::VariableKey Key;
  const sim::Variable *Before;
  const sim::Variable *After;
};

std::vector<Change> Diff(const sim::VariableStore &Before, const sim::VariableStore &After) {
  std::vector<Change> Out;
  for (const auto &[Key, V] : After.All()) {
    const sim::Variable *Old = Before.Find(Key.first, Key.second);
    if (Old == nullptr) {
      Out.push_back({'+', Key, nullptr, &V});
    } else if (Old->Data != V.Data || Old->Attributes != V.Attributes) {
      Out.push_back({'~', Key, Old, &V});
    }
  }
  for (const auto &[Key, V] : Before.All()) {
    if (After.Find(Key.first, Key.second) == nullptr) Out.push_back({'-', Key, &V, nullptr});
  }
  return Out;
}

std::string DescribeValue(const sim::VariableKey &Key, const sim::Variable &V) {
  return "attributes " + std::to_string(V.Attributes) + ", " + std::to_string(V.Data.size()) +
         " bytes: " + sim::DescribeVariableData(Key.first, Key.second, V.Data);
}

}  // namespace

std::string TextReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const ReportOptions &Options) {
  std::ostringstream Out;
  Out << "Scenario: " << (S.Name.empty() ? "(unnamed)" : S.Name) << "\n";
  if (!S.Description.empty()) Out << "  " << S.Description << "\n";
  // What the driver finds (Driver#### options among it, decoded), before anything changes it.
  if (!S.InitialVariables.All().empty()) {
    Out << "\nVariables at the start:\n";
    for (const auto &[Key, V] : S.InitialVariables.All()) {
      Out << "  \"" << sim::Utf16ToString(Key.first) << "\" " << sim::GuidName(Key.second) << ": " << DescribeValue(Key, V)
          << "\n";
    }
  }
  for (size_t I = 0; I < Boots.size(); ++I) {
    const sim::BootOutcome &B = Boots[I];
    Out << "\n== Boot " << I + 1 << " of " << S.Boots.size() << ": " << BootModeName(S.Boots[I].BootMode) << " ==\n";
    const std::vector<sim::TraceEvent> Events = WithStories(B.Events);
    std::vector<const sim::TraceEvent *> Shown;
    for (const sim::TraceEvent &E : Events) {
      if (E.Kind == "pool" && !Options.Verbose) continue;
      if (E.Kind == "hw" && E.Data.value("decoded", false) && !Options.Hardware) continue;
      Shown.push_back(&E);
    }
    int Depth = 0;
    // A run of events identical but for their time (a wait's stalls) prints once, with a count.
    const sim::TraceEvent *Repeated = nullptr;
    size_t Repeats = 0;
    uint64_t LastRepeatUs = 0;
    const auto EndRun = [&] {
      if (Repeats != 0) {
        Out << "[" << Seconds(LastRepeatUs) << "] " << std::string(9 + 2 * static_cast<size_t>(Depth), ' ') << "... "
            << Repeats << " more " << (Repeats == 1 ? "time" : "times") << "\n";
      }
      Repeats = 0;
    };
    for (size_t At = 0; At < Shown.size(); ++At) {
      const sim::TraceEvent &E = *Shown[At];
      if (Repeated != nullptr && E.Kind == Repeated->Kind && E.Text == Repeated->Text && E.Kind != "story") {
        ++Repeats;
        LastRepeatUs = E.TimeUs;
        continue;
      }
      EndRun();
      Repeated = &E;
      const std::string Op = E.Data.value("op", "");
      const bool Closes = (E.Kind == "hook" || E.Kind == "callback" || E.Kind == "call") && Op == "returned";
      if (Closes && Depth > 0) --Depth;
      char Kind[16];
      std::snprintf(Kind, sizeof(Kind), "%-9s", E.Kind.c_str());
      Out << "[" << Seconds(E.TimeUs) << "] " << Kind << std::string(2 * static_cast<size_t>(Depth), ' ');
      // A run of timer waits with nothing shown between them (a handshake that keeps waiting,
      // a poll) is one line.
      size_t Last = At;
      while (Op == "pm_timer_wait" && Last + 1 < Shown.size() && Shown[Last + 1]->Kind == "device" &&
             Shown[Last + 1]->Data.value("op", "") == "pm_timer_wait") {
        ++Last;
      }
      if (Last > At) {
        uint64_t Shortest = ~0ULL, Longest = 0, Total = 0;
        for (size_t I = At; I <= Last; ++I) {
          const uint64_t Us = Shown[I]->Data.value("us", uint64_t{0});
          Shortest = std::min(Shortest, Us);
          Longest = std::max(Longest, Us);
          Total += Us;
        }
        Out << "PM timer: " << Last - At + 1 << " waits of " << sim::DurationText(Shortest)
            << (Longest != Shortest ? " to " + sim::DurationText(Longest) : "") << ", " << sim::DurationText(Total) << " in all\n";
        At = Last;
        continue;
      }
      Out << E.Text << "\n";
      if ((E.Kind == "hook" && Op == "call") || (E.Kind == "call" && Op == "call") || (E.Kind == "callback" && Op == "run")) ++Depth;
    }
    EndRun();
    Out << "-- Boot " << I + 1 << " " << B.End << " at " << Seconds(B.TimeUs) << "; " << B.NonVolatileWrites
        << " non-volatile variable writes; " << B.PoolOutstanding << " pool buffers left allocated";
    if (B.PoolResident != 0) Out << " (and " << B.PoolResident << " kept for the whole boot)";
    if (!B.ImagesLeaked.empty()) Out << "; " << B.ImagesLeaked.size() << " images loaded and never started or unloaded";
    Out << "\n";
    if (const std::string Capsule = sim::CapsuleDecision(B.Events); !Capsule.empty()) {
      Out << "Update capsule: " << Capsule << "\n";
    }
    const auto Changes = Diff(B.VariablesBefore, B.VariablesAfter);
    if (Changes.empty()) {
      Out << "Variables changed: none\n";
    } else {
      Out << "Variables changed:\n";
      for (const Change &C : Changes) {
        Out << "  " << C.Mark << " \"" << sim::Utf16ToString(C.Key.first) << "\" " << sim::GuidName(C.Key.second);
        if (C.After != nullptr) {
          Out << ": " << DescribeValue(C.Key, *C.After);
        } else {
          Out << ": deleted";
        }
        Out << "\n";
      }
    }
  }
  return Out.str();
}

nlohmann::json JsonReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  nlohmann::json Out = {{"scenario", S.Name}, {"boots", nlohmann::json::array()}};
  for (size_t I = 0; I < Boots.size(); ++I) {
    const sim::BootOutcome &B = Boots[I];
    nlohmann::json Events = nlohmann::json::array();
    for (const auto &E : WithStories(B.Events)) Events.push_back(sim::ToJson(E));
    nlohmann::json Changes = nlohmann::json::array();
    for (const Change &C : Diff(B.VariablesBefore, B.VariablesAfter)) {
      nlohmann::json J = {{"change", C.Mark == '+' ? "created" : C.Mark == '-' ? "deleted" : "changed"},
                          {"name", sim::Utf16ToString(C.Key.first)},
                          {"guid", sim::GuidName(C.Key.second)}};
      if (C.After != nullptr) {
        J["attributes"] = C.After->Attributes;
        J["data"] = C.After->Data;
        J["decoded"] = sim::DescribeVariableData(C.Key.first, C.Key.second, C.After->Data);
      }
      Changes.push_back(J);
    }
    Out["boots"].push_back({{"boot_mode", S.Boots[I].BootMode},
                            {"end", B.End},
                            {"time_us", B.TimeUs},
                            {"nv_writes", B.NonVolatileWrites},
                            {"pool_outstanding", B.PoolOutstanding},
                            {"pool_resident", B.PoolResident},
                            {"images_leaked", B.ImagesLeaked},
                            {"capsule", sim::CapsuleDecision(B.Events)},
                            {"events", Events},
                            {"variables_changed", Changes}});
  }
  return Out;
}

}  // namespace hooksim
