// Failure injection by call number, for the fault sweep (sim/sweep.h): every service call that
// can fail in firmware counts, boot services, runtime services, the DXE dispatcher and the
// firmware protocols the simulator provides (console output, text-to-device-path, MP services);
// the Nth call of a boot fails with the error its UEFI or PI definition lists first among those
// a well-formed call can meet. The plan is set in a process before it forks the boots it runs,
// so each boot's platform finds it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "uefi/base.h"

namespace sim {

// The line a failing call writes to standard error, followed by its description as JSON.
inline constexpr const char kFaultMarker[] = "service fault injected: ";

class ServiceFaults {
 public:
  // The Nth failable service call of every boot started from now on in this process fails
  // (0: none fails). Calls are counted per boot.
  static void PlanForNextBoots(uint64_t N);
  static uint64_t Planned();

  ServiceFaults() : FailAt_(Planned()) {}

  // Counts one call of Service; true when this is the call that is to fail.
  bool Count(const std::string &Service);
  uint64_t Calls() const { return Calls_; }
  const std::map<std::string, uint64_t> &PerService() const { return PerService_; }
  uint64_t FailAt() const { return FailAt_; }
  void FailAt(uint64_t N) { FailAt_ = N; }

 private:
  uint64_t FailAt_ = 0;
  uint64_t Calls_ = 0;
  std::map<std::string, uint64_t> PerService_;
};

}  // namespace sim
