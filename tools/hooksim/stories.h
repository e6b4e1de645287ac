// Short accounts of what a policy decided at a hook call, told from the trace for a person:
// hooksim prints them inside the call, just before it returns, as events of kind "story".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/report/trace.h"
#include "uefi/base.h"

namespace hooksim {

// Events[Call] is the hook's "call" event and Events[Return] its "returned" event; the story
// may look at everything before Return (installations before the call included).
using HookStory =
    std::function<std::vector<std::string>(const std::vector<sim::TraceEvent> &Events, size_t Call, size_t Return)>;
void RegisterHookStory(UINT32 HookId, HookStory Story);

// Events with the stories of every hook call inserted before the call's "returned" event.
std::vector<sim::TraceEvent> WithStories(const std::vector<sim::TraceEvent> &Events);

// Helpers for stories.
std::string Hex(uint64_t Value, int Digits = 2);
// Events of Kind (and Op, when not empty) in [From, To).
std::vector<const sim::TraceEvent *> Between(const std::vector<sim::TraceEvent> &Events, size_t From, size_t To,
                                             const std::string &Kind, const std::string &Op = "");

}  // namespace hooksim
