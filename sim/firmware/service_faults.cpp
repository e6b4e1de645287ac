/*
 * Counts service calls, in total and by name, and picks out the one whose number equals the plan
 * copied at construction.
 */
#include "sim/firmware/service_faults.h"

namespace sim {
namespace {
uint64_t gPlanned = 0;
}

void ServiceFaults::PlanForNextBoots(uint64_t N) { gPlanned = N; }
uint64_t ServiceFaults::Planned() { return gPlanned; }

bool ServiceFaults::Count(const std::string &Service) {
  ++Calls_;
  ++PerService_[Service];
  // Calls_ is at least 1 here, so 0 matches no call.
  return Calls_ == FailAt_;
}

}  // namespace sim
