// hooksim [SCENARIO.json] [--json] [--verbose] [--hw]: builds the platform a scenario describes, loads
// the driver, plays the boot manager's steps and prints what the driver did. Without a file it
// runs the built-in typical boot. A bad scenario file is reported with exit status 2 and
// nothing runs.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <iostream>

#include "report.h"
#include "sim/boot_runner.h"
#include "sim/scenario/scenario.h"
#include "sim/sweep.h"

extern const char kBuiltinScenario[];

int main(int argc, char **argv) {
  CLI::App App{"Runs the platform hook driver on a simulated platform and shows what it did."};
  std::string File;
  bool Json = false;
  hooksim::ReportOptions Options;
  App.add_option("scenario", File, "scenario file (JSON); the built-in typical boot when omitted");
  App.add_flag("--json", Json, "print the trace as JSON");
  App.add_flag("--verbose", Options.Verbose, "show pool allocations too");
  App.add_flag("--hw", Options.Hardware, "show every raw hardware access, also those the device models decode");
  bool Sweep = false;
  unsigned Jobs = 0;
  App.add_flag("--sweep", Sweep, "fail every failable service call of the scenario in turn and report the runs that broke a rule");
  App.add_option("--jobs", Jobs, "worker processes for --sweep (default: the processors, at most 8)");
  CLI11_PARSE(App, argc, argv);

  sim::Scenario Scenario;
  try {
    Scenario = File.empty() ? sim::ParseScenario(nlohmann::json::parse(kBuiltinScenario), "(built-in typical boot)")
                            : sim::LoadScenarioFile(File);
  } catch (const sim::ScenarioError &E) {
    std::cerr << "hooksim: " << E.what() << "\n";
    return 2;
  }

  if (Sweep) {
    sim::SweepOptions Sweeping;
    Sweeping.Jobs = Jobs;
    if (isatty(STDERR_FILENO)) Sweeping.Progress = &std::cerr;
    const sim::SweepResult Result = sim::SweepScenario(Scenario, Sweeping);
    std::cout << (Json ? sim::SweepJson(Result).dump(2) + "\n" : sim::SweepReport(Result));
    return Result.Clean() ? 0 : 1;
  }
  const std::vector<sim::BootOutcome> Boots = sim::RunScenario(Scenario);
  if (Json) {
    std::cout << hooksim::JsonReport(Scenario, Boots).dump(2) << "\n";
  } else {
    std::cout << hooksim::TextReport(Scenario, Boots, Options);
  }
  for (const auto &B : Boots) {
    if (B.Crashed) return 1;
  }
  return 0;
}
