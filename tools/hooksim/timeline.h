// A picture of the boots over simulated time: one lane per call into the driver (start-up, hook
// calls with their handlers, callbacks, notifications), the waits inside it as bars (stalls,
// PM-timer waits, mailbox polls), variables written and resets marked. A self-contained SVG, or
// the same SVG in an HTML page; a boot that took no simulated time is drawn in event order.
#pragma once

#include <string>
#include <vector>

#include "sim/boot_runner.h"

namespace hooksim {

// Whether the name ends in .svg or .html.
bool TimelineFormatKnown(const std::string &FileName);
// The document for FileName's format.
std::string TimelineDocument(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const std::string &FileName);
std::string TimelineSvg(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots);

}  // namespace hooksim
