// hooksim [SCENARIO.json] [options]: builds the platform a scenario describes, loads the driver,
// plays the boot manager's steps and tells what the driver decided (the summary; --trace for
// every event, --json for machines, --timeline for a picture). Without a file it runs the
// built-in typical boot. A bad scenario or command line is one line on standard error and exit
// status 2, and nothing runs; the other exit statuses say how the boots ended (outcome.h).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <fstream>
#include <iostream>

#include "host_comparison.h"
#include "outcome.h"
#include "power_cut_report.h"
#include "report.h"
#include "sim/boot_runner.h"
#include "sim/emulation/driver_image.h"
#include "sim/power_cut.h"
#include "sim/scenario/scenario.h"
#include "sim/siblings/named_keys.h"
#include "sim/sweep.h"
#include "timeline.h"

extern const char kBuiltinScenario[];

namespace {

int InputError(const std::string &Line) {
  std::cerr << "hooksim: " << Line << "\n";
  return hooksim::kBadInput;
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
    if (Used != Item.size() || Id > 0xFFFFFFFF) return false;
    Out.insert(static_cast<uint32_t>(Id));
  }
  return !Out.empty();
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Runs the platform hook driver on a simulated platform and tells what it decided."};
  App.set_version_flag("--version", std::string("hooksim ") + HOOKSIM_VERSION + " (driver build " + FIRMWARE_BUILD_ID_TEXT + ")");
  std::string File, Hooks, Kinds, Timeline;
  bool Json = false, Summary = false, NoColour = false;
  uint64_t Seed = 0;
  hooksim::ReportOptions Options;
  CLI::Option *FileOption =
      App.add_option("scenario", File, "scenario file (JSON, docs/scenarios.md); the built-in typical boot when omitted");
  App.add_flag("--json", Json, "print the report as JSON (docs/hooksim-report.schema.json)");
  CLI::Option *TraceOption = App.add_flag("--trace", Options.Trace, "print every event of each boot, then its summary");
  App.add_flag("--summary", Summary, "print the summary of each boot only (the default)")->excludes(TraceOption);
  App.add_flag("--brief", Options.Brief, "print only the verdict of each boot, one line each");
  App.add_option("--hook", Hooks, "trace only inside calls of these hook ids (comma-separated, 0x10029,...); implies --trace");
  App.add_option("--kind", Kinds, "trace only events of these kinds (comma-separated: variable,connect,...); implies --trace");
  App.add_flag("--no-time", Options.NoTime, "leave the simulated-time column out");
  App.add_flag("--no-color,--no-colour", NoColour, "no colour, also on a terminal (so does NO_COLOR)");
  App.add_flag("--verbose", Options.Verbose, "show pool allocations too");
  App.add_flag("--hw", Options.Hardware, "show every raw hardware access, also those the device models decode");
  App.add_option("--seed", Seed, "seed of the keys a scenario makes by name (default 0): the same seed, the same capsules");
  App.add_option("--timeline", Timeline, "also write a picture of each boot over simulated time (.svg or .html)");
  std::string Image;
  App.add_option("--image", Image, "run this PE32+ driver image under CPU emulation instead of the host build's driver");
  bool Sweep = false;
  unsigned Jobs = 0;
  CLI::Option *SweepOption = App.add_flag(
      "--sweep", Sweep, "fail every failable service call of the scenario in turn and report the runs that broke a rule");
  bool PowerCut = false;
  App.add_flag("--power-cut", PowerCut,
               "lose power just before and just after each of the driver's non-volatile writes, resets and hook ends in turn, "
               "boot again and report the runs that broke a rule")
      ->excludes(SweepOption);
  App.add_option("--jobs", Jobs, "worker processes for --sweep and --power-cut (default: the processors, at most 8)");
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << App.help();
    return 0;
  } catch (const CLI::CallForVersion &) {
    std::cout << App.version() << "\n";
    return 0;
  } catch (const CLI::ParseError &E) {
    return InputError(std::string(E.what()) + " (hooksim --help lists the options)");
  }

  if (FileOption->count() != 0 && File.empty()) {
    return InputError("the scenario file name is empty (run hooksim without one for the built-in typical boot)");
  }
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
    Options.Trace = true;
  }
  if (!Timeline.empty() && !hooksim::TimelineFormatKnown(Timeline)) {
    return InputError("--timeline: expected a file name ending in .svg or .html, got \"" + Timeline + "\"");
  }
  if (Json && (Options.Trace || Summary)) return InputError("--json prints everything; give it without --trace or --summary");
  if (Options.Brief && (Json || Options.Trace || Summary || Sweep || PowerCut)) {
    return InputError("--brief prints the verdict lines alone; give it without --json, --trace, --hook, --kind, --summary, --sweep or --power-cut");
  }
  sim::SetNamedKeySeed(Seed);
  if (!Image.empty()) {
    try {
      sim::UseDriverImage(Image);
    } catch (const std::exception &E) {
      return InputError(std::string("--image: ") + E.what());
    }
  }

  sim::Scenario Scenario;
  try {
    Scenario = File.empty() ? sim::ParseScenario(sim::ReadScenarioJson(kBuiltinScenario, "(built-in typical boot)"),
                                                 "(built-in typical boot)")
                            : sim::LoadScenarioFile(File);
  } catch (const sim::ScenarioError &E) {
    return InputError(E.what());
  } catch (const std::exception &E) {
    // A check that failed in a way it should have put into words: still one line, still 2.
    return InputError((File.empty() ? "(built-in typical boot)" : File) + ": cannot be read: " + E.what());
  }

  if (Sweep) {
    sim::SweepOptions Sweeping;
    Sweeping.Jobs = Jobs;
    if (isatty(STDERR_FILENO)) Sweeping.Progress = &std::cerr;
    const sim::SweepResult Result = sim::SweepScenario(Scenario, Sweeping);
    std::cout << (Json ? sim::SweepJson(Result).dump(2) + "\n" : sim::SweepReport(Result));
    return Result.Clean() ? hooksim::kAllCompleted : hooksim::kMisuseSeen;
  }
  if (PowerCut) {
    sim::PowerCutOptions Cutting;
    Cutting.Jobs = Jobs;
    if (isatty(STDERR_FILENO)) Cutting.Progress = &std::cerr;
    sim::PowerCutResult Result;
    try {
      Result = sim::PowerCutScenario(Scenario, Cutting);
    } catch (const std::exception &E) {
      std::cerr << "hooksim: cannot run the boots: " << E.what() << "\n";
      return hooksim::kToolFailed;
    }
    std::cout << (Json ? hooksim::PowerCutJson(Result).dump(2) + "\n" : hooksim::PowerCutText(Result));
    return Result.Clean() ? hooksim::kAllCompleted : hooksim::kPowerCutBroken;
  }
  std::vector<sim::BootOutcome> Boots;
  try {
    sim::RunOptions Run;
    Run.RecordDecodedHardware = Options.Hardware;
    Boots = sim::RunScenario(Scenario, Run);
  } catch (const std::exception &E) {
    std::cerr << "hooksim: cannot run the boots: " << E.what() << "\n";
    return hooksim::kToolFailed;
  }

  if (!Timeline.empty()) {
    std::ofstream Out(Timeline, std::ios::binary);
    if (!(Out << hooksim::TimelineDocument(Scenario, Boots, Timeline))) {
      std::cerr << "hooksim: cannot write " << Timeline << "\n";
      return hooksim::kToolFailed;
    }
  }
  if (Json) {
    std::cout << hooksim::JsonReport(Scenario, Boots).dump(2) << "\n";
  } else {
    Options.Term = hooksim::Terminal::ForStdout(NoColour);
    std::cout << hooksim::TextReport(Scenario, Boots, Options);
    if (!Image.empty()) std::cout << (Options.Brief ? "" : "\n") << hooksim::CompareWithHostBuild(Scenario, Boots, Options);
  }
  return hooksim::RunStatus(Scenario, Boots);
}
