#include "stories.h"

#include <cstdio>
#include <map>

namespace hooksim {
namespace {

std::multimap<UINT32, HookStory> &Stories() {
  static std::multimap<UINT32, HookStory> S;
  return S;
}

}  // namespace

void RegisterHookStory(UINT32 HookId, HookStory Story) { Stories().emplace(HookId, std::move(Story)); }

std::string Hex(uint64_t Value, int Digits) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buf;
}

std::vector<const sim::TraceEvent *> Between(const std::vector<sim::TraceEvent> &Events, size_t From, size_t To,
                                             const std::string &Kind, const std::string &Op) {
  std::vector<const sim::TraceEvent *> Out;
  for (size_t I = From; I < To && I < Events.size(); ++I) {
    if (Events[I].Kind == Kind && (Op.empty() || Events[I].Data.value("op", "") == Op)) Out.push_back(&Events[I]);
  }
  return Out;
}

std::vector<sim::TraceEvent> WithStories(const std::vector<sim::TraceEvent> &Events) {
  std::vector<sim::TraceEvent> Out;
  std::vector<size_t> Open;  // indices of hook calls not yet returned
  for (size_t I = 0; I < Events.size(); ++I) {
    const sim::TraceEvent &E = Events[I];
    const std::string Op = E.Data.value("op", "");
    if (E.Kind == "hook" && Op == "call") Open.push_back(I);
    if (E.Kind == "hook" && Op == "returned" && !Open.empty()) {
      const size_t Call = Open.back();
      Open.pop_back();
      const UINT32 Hook = E.Data.value("hook", 0u);
      auto [First, Last] = Stories().equal_range(Hook);
      for (auto It = First; It != Last; ++It) {
        for (const std::string &Line : It->second(Events, Call, I)) {
          Out.push_back(sim::TraceEvent{E.TimeUs, "story", Line, {{"op", "story"}, {"hook", Hook}}});
        }
      }
    }
    Out.push_back(E);
  }
  return Out;
}

}  // namespace hooksim
