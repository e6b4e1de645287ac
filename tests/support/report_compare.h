// The comparison of a report of the host build's driver with one of the driver image, as hooksim
// --image makes it (tools/hooksim/report_comparison.h), for the image comparisons of the tests.
#pragma once

#include "tools/hooksim/report_comparison.h"

namespace sim::testing {

using hooksim::FirstDifference;
using hooksim::Normalized;

}  // namespace sim::testing
