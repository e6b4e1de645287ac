// The record of everything the driver did on the simulated platform: service calls, hardware
// accesses, sibling calls, screen output and resets, each stamped with the simulated time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct TraceEvent {
  uint64_t TimeUs = 0;
  std::string Kind;   // "hook", "variable", "event", "protocol", "pool", "hw", "screen", "reset", ...
  std::string Text;   // one line for a person
  nlohmann::json Data = nlohmann::json::object();  // the same, for machines and tests
};

class Trace {
 public:
  void Add(uint64_t TimeUs, std::string Kind, std::string Text, nlohmann::json Data = nlohmann::json::object());
  const std::vector<TraceEvent> &Events() const { return Events_; }
  // An event already recorded, for a model that keeps one summary line up to date (a wait
  // that is still going on).
  TraceEvent &EventAt(size_t Index) { return Events_.at(Index); }
  std::vector<TraceEvent> OfKind(const std::string &Kind) const;
  // Events of Kind whose Data["op"] equals Op.
  std::vector<TraceEvent> Ops(const std::string &Kind, const std::string &Op) const;
  void Clear() { Events_.clear(); }
  // Whether events are kept. Switched off, Add keeps only "misuse" events, and the busy call
  // sites of the simulator (Platform::Tracing) build no text or JSON at all: a fuzzer runs
  // millions of calls whose trace nobody prints, and formatting an event costs far more than
  // the call it describes. Misuse events are kept either way, so every check still sees them.
  bool Recording = true;
  // Hardware accesses are many; they can be kept out of the trace while a test sets up state.
  bool RecordHardware = true;
  // Accesses a device model decodes into events of its own can be left out on their own.
  bool RecordDecodedHardware = true;

 private:
  std::vector<TraceEvent> Events_;
};

nlohmann::json ToJson(const TraceEvent &Event);
TraceEvent TraceEventFromJson(const nlohmann::json &Json);

}  // namespace sim
