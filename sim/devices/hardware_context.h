// What a device model sees of the platform it is part of: the bus it claims its ranges on, the
// simulated clock and the trace it records into. Nothing else: a model knows neither the
// firmware services nor the file format its settings came from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/devices/hardware_bus.h"
#include "sim/trace/trace.h"

namespace sim {

class HardwareContext {
 public:
  virtual HardwareBus &Bus() = 0;
  virtual Trace &Log() = 0;
  // Simulated time: Stall and timer reads advance it, and a wait that polls a model advances
  // it too.
  virtual uint64_t NowUs() const = 0;
  virtual void AdvanceUs(uint64_t Us) = 0;
  // Told after each advance of the clock, with the new time: models whose state changes while
  // the driver waits follow the clock.
  virtual void OnTimeAdvanced(std::function<void(uint64_t NowUs)> Listener) = 0;
  // Records an event at the current time.
  virtual void Record(const std::string &Kind, const std::string &Text, nlohmann::json Data = nlohmann::json::object()) = 0;
  // Whether the trace keeps events other than misuse: a busy model asks before it formats one.
  bool Tracing() { return Log().Recording; }

 protected:
  ~HardwareContext() = default;
};

}  // namespace sim
