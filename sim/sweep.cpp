/*
 * Runs a scenario with one service call after another made to fail and gathers which rules broke.
 * SweepScenario first runs point 0, without a failure, to learn the number of calls, then hands
 * the points to workers that run SweepPoint and send their findings back as JSON lines, which the
 * parent merges and sorts. SweepPoint runs the boots in child processes and carries the variable
 * store from one to the next. HalfWrittenCheck runs inside the child, and its finding comes back
 * in the boot's Extra value.
 */
#include "sim/sweep.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "sim/boot_runner.h"
#include "sim/firmware/platform.h"
#include "sim/firmware/service_faults.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/symbol_names.h"
#include "sim/worker_processes.h"

namespace sim {
namespace {

// In the child, after a boot: the variable a failed SetVariable named, if the driver did not
// write it again, must be as it was or as the call would have made it.
nlohmann::json HalfWrittenCheck(Platform &P) {
  const auto &Events = P.Log().Events();
  // The size of the list stands for no fault found. Without a fault that names a variable there is
  // nothing to compare, and the check gives a JSON null.
  size_t Fault = Events.size();
  for (size_t I = 0; I < Events.size(); ++I) {
    if (Events[I].Kind == "fault" && Events[I].Data.contains("variable")) Fault = I;
  }
  if (Fault == Events.size()) return nullptr;
  const nlohmann::json &F = Events[Fault].Data;
  const std::string Name = F["variable"];
  const std::string Guid = F["variable_guid"];
  for (size_t I = Fault + 1; I < Events.size(); ++I) {
    const TraceEvent &E = Events[I];
    // A record without a status counts as failed, so that it cannot pass for a successful rewrite.
    if (E.Kind == "variable" && (E.Data.value("op", "") == "set" || E.Data.value("op", "") == "delete") &&
        E.Data.value("name", "") == Name && E.Data.value("status", EFI_DEVICE_ERROR) == EFI_SUCCESS) {
      return nullptr;  // written again since
    }
  }
  const Variable *Now = nullptr;
  for (const auto &[Key, V] : P.Variables().All()) {
    if (Utf16ToString(Key.first.c_str()) == Name && GuidToString(Key.second) == Guid) Now = &V;
  }
  // A variable that does not exist now becomes a JSON null, which differs from an existing
  // variable with no bytes (an empty array).
  const nlohmann::json NowBytes = Now ? nlohmann::json(Now->Data) : nlohmann::json();
  if (NowBytes == F["before"] || NowBytes == F["intended"]) return nullptr;
  return {{"half_written", Name + " is neither as before the failed SetVariable nor as it would have left it"}};
}

void Configure() {
  BootRunSettings Settings;
  // SweepPoint reads these two kinds from the events that come back. HalfWrittenCheck also needs
  // variable events, but takes them from the platform's own log in the child.
  Settings.EventKinds = std::set<std::string>{"misuse", "fault"};
  Settings.Extra = HalfWrittenCheck;
  Settings.CaptureErrors = true;
  SetBootRunSettings(std::move(Settings));
}

// BreakFromJson reads the same keys with at(), which throws when one is missing, so a key has to
// be changed in both functions.
nlohmann::json BreakJson(const SweepBreak &B) {
  return {{"point", B.Point}, {"service", B.Service}, {"caller", B.Caller}, {"status", B.Status}, {"broke", B.What}};
}
SweepBreak BreakFromJson(const nlohmann::json &J) {
  SweepBreak B;
  B.Point = J.at("point");
  B.Service = J.at("service");
  B.Caller = J.at("caller");
  B.Status = J.at("status");
  B.What = J.at("broke").get<std::vector<std::string>>();
  return B;
}

}  // namespace

SweepBreak SweepPoint(const Scenario &S, uint64_t Point, uint64_t *Calls) {
  Configure();
  SweepBreak Out;
  Out.Point = Point;
  uint64_t Remaining = Point;  // the failing call's number within the boots still to come
  uint64_t Total = 0;
  VariableStore Variables = S.InitialVariables;
  for (size_t Index = 0; Index < S.Boots.size(); ++Index) {
    ServiceFaults::PlanForNextBoots(Remaining);
    const BootOutcome B = RunBootInChild(S.Boots[Index], Variables, nullptr);
    // The plan is cleared right after the boot so that it cannot carry over to a later one.
    ServiceFaults::PlanForNextBoots(0);
    const std::string Boot = S.Boots.size() > 1 ? "boot " + std::to_string(Index + 1) + ": " : "";
    Total += B.ServiceCalls;
    // Point counts through the boots as one sequence. With point 7 and a first boot of 5 calls, 2
    // remain and the second boot's second call fails. Once the point is reached, 0 remains and the
    // later boots run without a failure.
    if (Remaining != 0) Remaining = B.ServiceCalls >= Remaining ? 0 : Remaining - B.ServiceCalls;
    for (const TraceEvent &E : B.Events) {
      if (E.Kind == "fault") {
        Out.Service = E.Data.value("service", "");
        Out.Caller = E.Data.value("caller", "");
        Out.Status = StatusName(E.Data.value("status", EFI_SUCCESS));
      } else if (E.Kind == "misuse") {
        Out.What.push_back(Boot + "misuse: " + E.Text);
      }
    }
    if (B.Crashed) Out.What.push_back(Boot + B.End);
    // Sanitizer findings, also those the process survived: their one-line summaries; and the
    // failing call, should a crash have kept the trace from coming back.
    std::istringstream Errors(B.Errors);
    for (std::string Line; std::getline(Errors, Line);) {
      // The marker line is used when the trace gave no service. Parsing runs without exceptions,
      // so a line cut short by the crash yields a value that is not an object and is ignored.
      if (Line.rfind(kFaultMarker, 0) == 0 && Out.Service.empty()) {
        const nlohmann::json F = nlohmann::json::parse(Line.substr(std::strlen(kFaultMarker)), nullptr, false);
        if (F.is_object()) {
          Out.Service = F.value("service", "");
          Out.Caller = F.value("caller", "");
          Out.Status = StatusName(F.value("status", EFI_SUCCESS));
        }
        continue;
      }
      if (Line.find("runtime error:") != std::string::npos || Line.rfind("SUMMARY:", 0) == 0 ||
          Line.find("ERROR: AddressSanitizer") != std::string::npos) {
        // The limit counts what is already in What, misuse and earlier boots included, and keeps a
        // flood of sanitizer lines out of the report. The checks below still add theirs.
        if (Out.What.size() < 12) Out.What.push_back(Boot + Line);
      }
    }
    if (B.End.rfind("stopped", 0) == 0) Out.What.push_back(Boot + B.End);
    if (!B.Crashed && !B.Reset && B.PoolOutstanding != 0) {
      Out.What.push_back(Boot + std::to_string(B.PoolOutstanding) + " pool buffer(s) left allocated");
    }
    if (B.Extra.is_object() && B.Extra.contains("half_written")) Out.What.push_back(Boot + B.Extra["half_written"].get<std::string>());
    // After a crash the remaining boots are not run, so the call count covers the boots up to this
    // one.
    if (B.Crashed) break;
    Variables = B.VariablesAfter;
    // Volatile variables do not survive a restart, so the next boot must not see them.
    Variables.DropVolatile();
  }
  if (Calls != nullptr) *Calls = Total;
  return Out;
}

SweepResult SweepScenario(const Scenario &S, const SweepOptions &Options) {
  const auto Start = std::chrono::steady_clock::now();
  SweepResult R;
  R.Scenario = S.Name;
  // The program's symbol table, read once here rather than in every point's boot processes.
  SymbolNameAt(nullptr);
  // The run without failure counts the calls, and must itself be clean.
  {
    Configure();
    uint64_t Calls = 0;
    // With point 0, Remaining stays 0 in each boot, so no failure is planned and Calls receives
    // the total.
    SweepBreak Baseline = SweepPoint(S, 0, &Calls);
    R.Points = Calls;
    if (!Baseline.What.empty()) R.Breaks.push_back(Baseline);
  }
  R.Jobs = WorkerCount(Options.Jobs, R.Points);

  uint64_t Done = 0;
  size_t Broken = 0;
  auto ShowProgress = [&](bool Final) {
    if (Options.Progress == nullptr) return;
    *Options.Progress << "\rsweep " << (S.Name.empty() ? "scenario" : S.Name) << ": " << Done << "/" << R.Points << " points, "
                      << Broken << " broke a rule" << (Final ? "\n" : "") << std::flush;
  };
  const auto Work = [&](uint64_t Point) {
    nlohmann::json Line = {{"point", Point}};
    try {
      const SweepBreak B = SweepPoint(S, Point);
      // An empty Service means that neither the trace nor a marker line showed the failure. Such a
      // point is reported even when nothing else broke, since it tested nothing.
      if (!B.What.empty() || B.Service.empty()) Line["break"] = BreakJson(B);
      if (B.Service.empty()) Line["break"]["broke"].push_back("the failure was never reached (the run took another path)");
    } catch (const std::exception &E) {
      Line["break"] = BreakJson(SweepBreak{Point, "", "", "", {std::string("the run could not be made: ") + E.what()}});
    }
    return Line;
  };
  RunInWorkers(R.Points, R.Jobs, Work, [&](const nlohmann::json &Line) {
    ++Done;
    if (Line.contains("break")) {
      R.Breaks.push_back(BreakFromJson(Line["break"]));
      ++Broken;
    }
    ShowProgress(false);
  });
  ShowProgress(true);
  // Points whose line never arrived, as when a worker dies, would otherwise look like passes. The
  // entry gets point 0 and so sorts to the front.
  if (Done < R.Points) {
    R.Breaks.push_back({0, "", "", "", {"only " + std::to_string(Done) + " of " + std::to_string(R.Points) + " points reported back"}});
  }
  // Workers can finish in a different order from the points, so the breaks are sorted here.
  std::sort(R.Breaks.begin(), R.Breaks.end(), [](const SweepBreak &A, const SweepBreak &B) { return A.Point < B.Point; });
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  return R;
}

std::string SweepReport(const SweepResult &R) {
  std::ostringstream Out;
  Out << "fault sweep of " << (R.Scenario.empty() ? "the scenario" : "\"" + R.Scenario + "\"") << ": " << R.Points
      << " points swept, " << R.Breaks.size() << " broke a rule (" << R.Jobs << " workers, ";
  Out.precision(1);
  Out << std::fixed << R.Seconds << " s)\n";
  for (const SweepBreak &B : R.Breaks) {
    if (B.Point == 0) {
      Out << "  without any failure:\n";
    } else {
      Out << "  point " << B.Point << ": " << (B.Service.empty() ? "?" : B.Service) << " fails with " << B.Status << ", called from "
          << B.Caller << ":\n";
    }
    for (const std::string &W : B.What) Out << "    " << W << "\n";
  }
  return Out.str();
}

nlohmann::json SweepJson(const SweepResult &R) {
  nlohmann::json Breaks = nlohmann::json::array();
  for (const SweepBreak &B : R.Breaks) Breaks.push_back(BreakJson(B));
  return {{"scenario", R.Scenario}, {"points", R.Points}, {"seconds", R.Seconds}, {"jobs", R.Jobs}, {"breaks", Breaks}};
}

}  // namespace sim
