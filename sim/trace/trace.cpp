#include "sim/trace/trace.h"

namespace sim {

void Trace::Add(uint64_t TimeUs, std::string Kind, std::string Text, nlohmann::json Data) {
  if (!Recording && Kind != "misuse") return;
  Events_.push_back(TraceEvent{TimeUs, std::move(Kind), std::move(Text), std::move(Data)});
}

std::vector<TraceEvent> Trace::OfKind(const std::string &Kind) const {
  std::vector<TraceEvent> Out;
  for (const TraceEvent &E : Events_) {
    if (E.Kind == Kind) Out.push_back(E);
  }
  return Out;
}

std::vector<TraceEvent> Trace::Ops(const std::string &Kind, const std::string &Op) const {
  std::vector<TraceEvent> Out;
  for (const TraceEvent &E : Events_) {
    if (E.Kind == Kind && E.Data.value("op", "") == Op) Out.push_back(E);
  }
  return Out;
}

nlohmann::json ToJson(const TraceEvent &Event) {
  return {{"time_us", Event.TimeUs}, {"kind", Event.Kind}, {"text", Event.Text}, {"data", Event.Data}};
}

TraceEvent TraceEventFromJson(const nlohmann::json &Json) {
  return TraceEvent{Json.at("time_us").get<uint64_t>(), Json.at("kind").get<std::string>(),
                    Json.at("text").get<std::string>(), Json.at("data")};
}

}  // namespace sim
