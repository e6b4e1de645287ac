// hooksim [SCENARIO.json ...] [options]: builds the platform a scenario describes, loads the
// driver, plays the boot manager's steps and tells what the driver decided (the summary;
// --trace for every event, --json for machines, --timeline for a picture). Without a file it
// runs the built-in typical boot; "-" reads a scenario from standard input; a directory or
// several files run every scenario and print a table. A bad scenario or command line is one
// line on standard error and exit status 2, and nothing runs; an output that cannot be written
// is exit status 1 with the reason; the other exit statuses say how the boots ended
// (outcome.h).
#include <CLI/CLI.hpp>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "checked_output.h"
#include "host_comparison.h"
#include "outcome.h"
#include "power_cut_report.h"
#include "report.h"
#include "scenario_table.h"
#include "sim/boot_runner.h"
#include "sim/boot_server.h"
#include "sim/emulation/driver_image.h"
#include "sim/power_cut.h"
#include "sim/scenario/scenario.h"
#include "sim/siblings/named_keys.h"
#include "sim/sweep.h"
#include "timeline.h"

extern const char kBuiltinScenario[];
extern const char kExampleScenario[];

namespace {

constexpr const char kBuiltinName[] = "(built-in typical boot)";

// Returns the status as well as printing, so a check in main ends with one return statement.
int InputError(const std::string &Line) {
  std::cerr << "hooksim: " << Line << "\n";
  return hooksim::kBadInput;
}

int ToolError(const std::string &Line) {
  std::cerr << "hooksim: " << Line << "\n";
  return hooksim::kToolFailed;
}

// An exception's reason in words of this program, never a library's own text.
std::string Reason(const std::exception &E) {
  if (dynamic_cast<const std::bad_alloc *>(&E) != nullptr) return "out of memory";
  if (const auto *J = dynamic_cast<const nlohmann::json::exception *>(&E)) {
    const std::string What = J->what();
    const size_t Id = What.find("] ");
    return Id == std::string::npos ? What : What.substr(Id + 2);
  }
  if (const auto *S = dynamic_cast<const std::system_error *>(&E)) return S->code().message();
  return E.what();
}

// "0x10029,0x10011" as hook ids.
bool ParseHooks(const std::string &Text, std::set<uint32_t> &Out) {
  std::stringstream List(Text);
  std::string Item;
  while (std::getline(List, Item, ',')) {
    size_t Used = 0;
    unsigned long long Id = 0;
    try {
      Id = std::stoull(Item, &Used, 0);
    } catch (...) {
      return false;
    }
    if (Used != Item.size() || Id > 0xFFFFFFFF || Item.find('-') != std::string::npos) return false;
    Out.insert(static_cast<uint32_t>(Id));
  }
  return !Out.empty();
}

// A number of 0 to Max, decimal or 0x hex, without a sign; nullopt for anything else (a value
// that would wrap, such as -1 or 10^20, included).
std::optional<uint64_t> ParseUnsigned(const std::string &Text, uint64_t Max) {
  if (Text.empty() || Text.find_first_of("+- \t") != std::string::npos) return std::nullopt;
  errno = 0;
  char *End = nullptr;
  const unsigned long long V = std::strtoull(Text.c_str(), &End, 0);
  if (errno == ERANGE || End == nullptr || *End != '\0' || V > Max) return std::nullopt;
  return V;
}

// The processors this process may run on (taskset narrows them).
unsigned UsableProcessors() {
  cpu_set_t Set;
  if (sched_getaffinity(0, sizeof(Set), &Set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&Set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The scenario files FILE... names: a directory stands for the .json files in it, in name order.
std::vector<std::string> ScenarioFiles(const std::vector<std::string> &Names) {
  std::vector<std::string> Out;
  for (const std::string &Name : Names) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Name, Error)) {
      Out.push_back(Name);
      continue;
    }
    std::vector<std::string> InDir;
    for (const auto &Entry : std::filesystem::directory_iterator(Name, Error)) {
      if (Entry.path().extension() == ".json" && !Entry.is_directory()) InDir.push_back(Entry.path().string());
    }
    if (Error) throw sim::ScenarioError(Name + ": cannot list the directory: " + Error.message());
    if (InDir.empty()) throw sim::ScenarioError(Name + ": no scenario files (*.json) in the directory");
    std::sort(InDir.begin(), InDir.end());
    Out.insert(Out.end(), InDir.begin(), InDir.end());
  }
  return Out;
}

sim::Scenario LoadScenario(const std::string &File) {
  if (File.empty()) return sim::ParseScenario(sim::ReadScenarioJson(kBuiltinScenario, kBuiltinName), kBuiltinName);
  return sim::LoadScenarioFile(File);
}

// The options given, for the checks that refuse those that would do nothing.
struct Given {
  const CLI::App &App;
  bool operator()(const char *Name) const { return App.get_option(Name)->count() != 0; }
};

// One line naming an option that would be ignored, or "".
std::string IgnoredOption(const Given &Has, bool Tracing, bool Several) {
  const bool Sweeping = Has("--sweep") || Has("--power-cut");
  const char *Mode = Has("--sweep") ? "--sweep" : "--power-cut";
  for (const char *Option : {"--trace", "--summary", "--hook", "--kind", "--timeline", "--hw", "--verbose", "--no-time"}) {
    if (Sweeping && Has(Option)) return std::string(Option) + " does not apply to " + Mode + ", which prints its own report";
    if (Several && Has(Option)) {
      return std::string(Option) + " does not apply to several scenarios, which hooksim sums up in a table; give one scenario";
    }
  }
  if (Several && (Has("--sweep") || Has("--power-cut"))) return std::string(Mode) + " takes one scenario (scripts/sweep and scripts/power-cut run every one)";
  if (Has("--jobs") && !Sweeping) return "--jobs sets the worker processes of --sweep and --power-cut; give it with one of them";
  if (Has("--verbose") && !Tracing) return "--verbose shows pool traffic in the trace; give it with --trace";
  if (Has("--hw") && !Tracing && !Has("--json")) return "--hw shows raw hardware accesses in the trace or the JSON report; give it with --trace or --json";
  if (Has("--json") && Has("--no-time")) return "--no-time leaves the time column out of the text report; --json always carries the times";
  if (Has("--json") && Has("--no-color")) return "--no-color applies to the text report; --json has no colour";
  return "";
}

// Prints each boot's verdict line as soon as the boot has ended, so that a long run shows itself
// as it goes (and a run that fails half-way has said what it did); on a terminal with --json,
// where standard output waits for the whole report, a progress line instead.
sim::RunOptions StreamedRun(const sim::Scenario &S, bool Json, bool Hardware) {
  sim::RunOptions Run;
  Run.RecordDecodedHardware = Hardware;
  if (!Json) {
    Run.OnBootEnded = [&S](size_t Index, const sim::BootOutcome &Boot) {
      hooksim::WriteStdout(hooksim::VerdictLine(Index + 1, Boot, S.Boots[Index].BootMode) + "\n");
    };
  } else if (isatty(STDERR_FILENO)) {
    Run.OnBootEnded = [&S](size_t Index, const sim::BootOutcome &) {
      std::cerr << "\rboot " << Index + 1 << " of " << S.Boots.size() << (Index + 1 == S.Boots.size() ? "\n" : "") << std::flush;
    };
  }
  return Run;
}

// hooksim DIR, or several files: every scenario run, one row each as it ends, then the worst.
int RunSeveral(const std::vector<std::string> &Files, bool Json) {
  hooksim::ScenarioTable Table;
  if (!Json) hooksim::WriteStdout(Table.Heading());
  for (const std::string &File : Files) {
    hooksim::ScenarioRow Row;
    Row.File = File;
    try {
      const sim::Scenario S = LoadScenario(File);
      Row.Boots = S.Boots.size();
      const std::vector<sim::BootOutcome> Boots = sim::RunScenario(S);
      Row.Status = hooksim::RunStatus(S, Boots);
    } catch (const sim::ScenarioError &E) {
      std::cerr << "hooksim: " << E.what() << "\n";
      Row.Status = hooksim::kBadInput;
    } catch (const hooksim::WriteError &) {
      throw;
    } catch (const std::exception &E) {
      std::cerr << "hooksim: " << File << ": cannot run the boots: " << Reason(E) << "\n";
      Row.Status = hooksim::kToolFailed;
    }
    Table.Add(Row);
    if (!Json) hooksim::WriteStdout(Table.Line(Row));
  }
  hooksim::WriteStdout(Json ? Table.Json().dump(2) + "\n" : Table.Footer());
  return Table.Worst();
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Runs the platform hook driver on a simulated platform and tells what it decided."};
  App.set_version_flag("--version", std::string("hooksim ") + HOOKSIM_VERSION + " (driver build " + FIRMWARE_BUILD_ID_TEXT + ")");
  std::vector<std::string> Files;
  std::string Hooks, Kinds, Timeline, Seed, Image, Jobs;
  bool Json = false, Summary = false, NoColour = false, Example = false, Sweep = false, PowerCut = false;
  hooksim::ReportOptions Options;
  App.add_option("scenario", Files,
                 "scenario files (JSON, docs/scenarios.md), directories of them, or - for standard input; "
                 "the built-in typical boot when none is given");
  App.add_flag("--json", Json, "print the report as JSON (docs/hooksim-report.schema.json)");
  CLI::Option *TraceOption = App.add_flag("--trace", Options.Trace, "print every event of each boot, then its summary");
  App.add_flag("--summary", Summary, "print the summary of each boot only (the default)")->excludes(TraceOption);
  App.add_flag("--brief", Options.Brief, "print only the verdict of each boot, one line each");
  App.add_option("--hook", Hooks, "trace only inside calls of these hook ids (comma-separated, 0x10029,...); implies --trace");
  App.add_option("--kind", Kinds, "trace only events of these kinds (comma-separated: variable,connect,...); implies --trace");
  App.add_flag("--no-time", Options.NoTime, "leave the simulated-time column out");
  App.add_flag("--no-color,--no-colour", NoColour, "no colour, also on a terminal (so does NO_COLOR)");
  App.add_flag("--verbose", Options.Verbose, "show pool allocations too (in the trace)");
  App.add_flag("--hw", Options.Hardware, "show every raw hardware access, also those the device models decode (in the trace or --json)");
  App.add_option("--seed", Seed, "seed of the keys a scenario makes by name, 0 to 2^64-1 (default 0): the same seed, the same capsules");
  App.add_option("--timeline", Timeline, "also write a picture of each boot over simulated time (.svg or .html)");
  App.add_option("--image", Image, "run this PE32+ driver image under CPU emulation instead of the host build's driver");
  CLI::Option *SweepOption = App.add_flag(
      "--sweep", Sweep, "fail every failable service call of the scenario in turn and report the runs that broke a rule");
  App.add_flag("--power-cut", PowerCut,
               "lose power just before and just after each of the driver's non-volatile writes, resets and hook ends in turn, "
               "boot again and report the runs that broke a rule")
      ->excludes(SweepOption);
  App.add_option("--jobs", Jobs, "worker processes for --sweep and --power-cut (default: the processors, at most 8)");
  App.add_flag("--example", Example, "print a small commented scenario to start from, and run nothing");
  try {
    try {
      App.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
      hooksim::WriteStdout(App.help());
      return 0;
    } catch (const CLI::CallForVersion &) {
      hooksim::WriteStdout(App.version() + "\n");
      return 0;
    } catch (const CLI::ParseError &E) {
      return InputError(std::string(E.what()) + " (hooksim --help lists the options)");
    }
    const Given Has{App};

    if (Example) {
      if (argc != 2) return InputError("--example prints the example scenario and runs nothing; give it alone");
      hooksim::WriteStdout(kExampleScenario);
      return 0;
    }
    for (const std::string &File : Files) {
      if (File.empty()) return InputError("the scenario file name is empty (run hooksim without one for the built-in typical boot)");
    }
    if (std::count(Files.begin(), Files.end(), "-") > 1) return InputError("- (standard input) can be given once");
    for (const char *Option : {"--hook", "--kind", "--timeline", "--image", "--seed", "--jobs"}) {
      if (!Has(Option)) continue;
      const std::string &Value = std::string(Option) == "--hook"       ? Hooks
                                 : std::string(Option) == "--kind"     ? Kinds
                                 : std::string(Option) == "--timeline" ? Timeline
                                 : std::string(Option) == "--image"    ? Image
                                 : std::string(Option) == "--seed"     ? Seed
                                                                       : Jobs;
      if (Value.empty()) return InputError(std::string(Option) + ": the value is empty");
    }
    const std::vector<std::string> Scenarios = ScenarioFiles(Files);
    const bool Several = Scenarios.size() > 1;
    if (!Hooks.empty()) {
      if (!ParseHooks(Hooks, Options.Hooks)) return InputError("--hook: expected hook ids like 0x10029,0x10011, got \"" + Hooks + "\"");
      Options.Trace = !Summary;
    }
    if (!Kinds.empty()) {
      std::stringstream List(Kinds);
      for (std::string Kind; std::getline(List, Kind, ',');) {
        if (hooksim::EventKinds().count(Kind) == 0) {
          std::string Known;
          for (const std::string &K : hooksim::EventKinds()) Known += (Known.empty() ? "" : ", ") + K;
          return InputError("--kind: unknown kind \"" + Kind + "\" (expected some of: " + Known + ")");
        }
        Options.Kinds.insert(Kind);
      }
      if (Options.Kinds.empty()) return InputError("--kind: expected kinds like variable,connect, got \"" + Kinds + "\"");
      Options.Trace = true;
    }
    if (Json && (Options.Trace || Summary)) return InputError("--json prints everything; give it without --trace or --summary");
    if (Options.Brief && (Json || Options.Trace || Summary || Sweep || PowerCut || Several)) {
      return InputError("--brief prints the verdict lines alone; give it with one scenario and without --json, --trace, --hook, "
                        "--kind, --summary, --sweep or --power-cut");
    }
    if (const std::string Ignored = IgnoredOption(Has, Options.Trace, Several); !Ignored.empty()) return InputError(Ignored);
    if (!Timeline.empty() && !hooksim::TimelineFormatKnown(Timeline)) {
      return InputError("--timeline: expected a file name ending in .svg or .html, got \"" + Timeline + "\"");
    }
    uint64_t SeedValue = 0;
    if (Has("--seed")) {
      const auto V = ParseUnsigned(Seed, ~0ULL);
      if (!V) return InputError("--seed: expected a number from 0 to 18446744073709551615, got \"" + Seed + "\"");
      SeedValue = *V;
    }
    unsigned JobsValue = 0;
    if (Has("--jobs")) {
      // More workers than processors still run, only slower; the bound keeps a slip of the
      // keyboard from starting thousands of processes.
      const unsigned Most = std::max(64u, UsableProcessors());
      const auto V = ParseUnsigned(Jobs, Most);
      if (!V || *V == 0) return InputError("--jobs: expected a number from 1 to " + std::to_string(Most) + ", got \"" + Jobs + "\"");
      JobsValue = static_cast<unsigned>(*V);
    }
    sim::SetNamedKeySeed(SeedValue);
    if (Has("--image")) {
      try {
        sim::UseDriverImage(Image);
      } catch (const std::exception &E) {
        return InputError(std::string("--image: ") + Reason(E));
      }
    }

    // Forked now, while hooksim is small: it forks the boots of each scenario hooksim reads.
    if (!Sweep && !PowerCut) sim::StartBootServer();
    if (Several) return RunSeveral(Scenarios, Json);
    const std::string File = Scenarios.empty() ? "" : Scenarios.front();
    if (!Timeline.empty()) {
      // The picture replaces the file it names: never the scenario or the image.
      std::error_code Error;
      for (const std::string &Input : {File, Image}) {
        if (!Input.empty() && Input != "-" && std::filesystem::equivalent(Timeline, Input, Error)) {
          return InputError("--timeline: " + Timeline + " is " + (Input == File ? "the scenario file" : "the image") +
                            "; name another file for the picture");
        }
      }
    }
    sim::Scenario Scenario;
    try {
      Scenario = LoadScenario(File);
    } catch (const sim::ScenarioError &E) {
      return InputError(E.what());
    } catch (const std::exception &E) {
      // A check that failed in a way it should have put into words: still one line, still 2.
      return InputError((File.empty() ? kBuiltinName : File == "-" ? sim::kStandardInputName : File) + ": cannot be read: " + Reason(E));
    }

    if (Sweep) {
      sim::SweepOptions Sweeping;
      Sweeping.Jobs = JobsValue;
      if (isatty(STDERR_FILENO)) Sweeping.Progress = &std::cerr;
      sim::SweepResult Result;
      try {
        Result = sim::SweepScenario(Scenario, Sweeping);
      } catch (const std::exception &E) {
        return ToolError("cannot run the sweep: " + Reason(E));
      }
      hooksim::WriteStdout(Json ? sim::SweepJson(Result).dump(2) + "\n" : sim::SweepReport(Result));
      return Result.Clean() ? hooksim::kAllCompleted : hooksim::kRunBrokeRule;
    }
    if (PowerCut) {
      sim::PowerCutOptions Cutting;
      Cutting.Jobs = JobsValue;
      if (isatty(STDERR_FILENO)) Cutting.Progress = &std::cerr;
      sim::PowerCutResult Result;
      try {
        Result = sim::PowerCutScenario(Scenario, Cutting);
      } catch (const std::exception &E) {
        return ToolError("cannot run the boots: " + Reason(E));
      }
      hooksim::WriteStdout(Json ? hooksim::PowerCutJson(Result).dump(2) + "\n" : hooksim::PowerCutText(Result));
      return Result.Clean() ? hooksim::kAllCompleted : hooksim::kRunBrokeRule;
    }
    // The text report's heading goes first, then each boot's verdict as the boot ends, then
    // the rest of the report.
    Options.Term = hooksim::Terminal::ForStdout(NoColour);
    Options.VerdictsPrinted = !Json;
    if (!Json && !Options.Brief) hooksim::WriteStdout(hooksim::ScenarioHeading(Scenario, Options.Term));
    std::vector<sim::BootOutcome> Boots;
    try {
      Boots = sim::RunScenario(Scenario, StreamedRun(Scenario, Json, Options.Hardware));
    } catch (const hooksim::WriteError &) {
      throw;
    } catch (const std::exception &E) {
      return ToolError("cannot run the boots: " + Reason(E));
    }

    if (!Timeline.empty()) hooksim::WriteFileWhole(Timeline, hooksim::TimelineDocument(Scenario, Boots, Timeline));
    if (Json) {
      hooksim::WriteStdout(hooksim::JsonReport(Scenario, Boots).dump(2) + "\n");
    } else {
      hooksim::WriteStdout(hooksim::TextReport(Scenario, Boots, Options));
      if (Has("--image")) hooksim::WriteStdout((Options.Brief ? "" : "\n") + hooksim::CompareWithHostBuild(Scenario, Boots, Options));
    }
    return hooksim::RunStatus(Scenario, Boots);
  } catch (const hooksim::WriteError &E) {
    return ToolError(std::string("cannot write ") + E.what());
  } catch (const sim::ScenarioError &E) {
    return InputError(E.what());
  } catch (const std::exception &E) {
    return ToolError(Reason(E));
  }
}
