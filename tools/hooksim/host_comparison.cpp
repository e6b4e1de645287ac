#include "host_comparison.h"

#include "report_comparison.h"
#include "sim/emulation/driver_image.h"

namespace hooksim {

std::string CompareWithHostBuild(const sim::Scenario &S, const std::vector<sim::BootOutcome> &ImageBoots, const ReportOptions &Options) {
  sim::UseHostDriver();
  sim::RunOptions Run;
  Run.RecordDecodedHardware = Options.Hardware;
  std::vector<sim::BootOutcome> HostBoots;
  try {
    HostBoots = sim::RunScenario(S, Run);
  } catch (const std::exception &E) {
    return "Image against the host build: not compared, the host build's boots could not run (" + std::string(E.what()) + ")\n";
  }
  const std::string Difference = FirstDifference(Normalized(JsonReport(S, HostBoots)), Normalized(JsonReport(S, ImageBoots)));
  const std::string Boots = std::to_string(ImageBoots.size()) + (ImageBoots.size() == 1 ? " boot" : " boots");
  const Terminal &T = Options.Term;
  if (Difference.empty()) {
    return T.Paint("Image against the host build: the same", Tone::Decision) + " (" + Boots +
           ": every decision, event and variable alike, memory addresses and the image's own lines aside)\n";
  }
  return T.Paint("Image against the host build: different", Tone::Refusal) + ", at " + Difference + "\n";
}

}  // namespace hooksim
