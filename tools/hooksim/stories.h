// Short accounts of what a policy decided at a hook call, told from the trace for a person:
// hooksim prints them inside the call, just before it returns, as events of kind "story".
//
// A story says only what the trace shows. Each line names the events it summarises, and each
// claim in it (a time, a length of time, a value, a count, a level, a pad) says where in the
// text it stands and how it follows from those events, so that a claim can be checked against
// the trace without knowing what the story is about (tests/tools/hooksim/story_claims_test.cpp).
// In --json a story event's data carries them: {"op": "story", "hook", "events": [indices of
// the events summarised], "claims": [{"at", "text", "is", ...}]}; docs/scenarios.md lists what
// each kind of claim ("is") derives from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/trace/trace.h"
#include "uefi/base.h"

namespace hooksim {

// How a number stands in a story's text.
enum class NumberForm { Decimal, Hex, Hex2, Hex4, Hex8 };

// A line's claims are made from the events they rest on, so a claim shows what its events
// hold; choosing the right events is the story's part.
class StoryLine {
 public:
  explicit StoryLine(const std::vector<sim::TraceEvent> &Events, const std::string &Words = "") : Trace_(&Events) {
    Say(Words);
  }

  // Words that claim nothing a trace could contradict (what the driver does, in words).
  StoryLine &Say(const std::string &Words);
  // An event the line summarises, though no claim rests on it alone.
  StoryLine &Covers(size_t Event);
  // Drops a last character C of the words (a separator left after the last part).
  StoryLine &DropLast(char C);

  // Claims, each appended to the text. Event indices are those of the boot's events as the
  // story was given them.
  // The event's simulated time, "0.300000 s"; Aligned puts spaces before it to the width the
  // time column of a story's steps has ("   0.300000 s").
  StoryLine &Time(size_t Event, bool Aligned = false);
  // The end of a stall: its time and its "us".
  StoryLine &EndTime(size_t StallEvent, bool Aligned = false);
  // "300 ms": the time from one event to another.
  StoryLine &Elapsed(size_t From, size_t To);
  // "1000 ms": the sum of the events' "us".
  StoryLine &Sum(const std::vector<size_t> &Events, const char *Field = "us");
  // "10": how many events.
  StoryLine &Count(const std::vector<size_t> &Events);
  // A number in the event's data; Field may name a member of a member ("ratios.BootRatio2").
  // (Number >> Shift) & Mask is what is shown.
  StoryLine &Value(size_t Event, const std::string &Field, NumberForm Form, unsigned Shift = 0, uint64_t Mask = ~0ULL);
  // A little-endian number of Width bytes at Offset of the event's "data" bytes, as a buffer of
  // the record's size holds it: bytes beyond the data read as 0.
  StoryLine &Bytes(size_t Event, size_t Offset, size_t Width, NumberForm Form);
  // How many bytes of "data" differ between two events (a byte only one of them has differs).
  StoryLine &ChangedBytes(size_t Before, size_t After);
  // Text that the event's text, or one of the strings in its data, contains.
  StoryLine &Quote(size_t Event, const std::string &Text);
  // The report's decoding of the event's variable data (sim::DescribeVariableData of its
  // "name", "guid" and "data").
  StoryLine &Decoded(size_t Event);
  // A constant of the driver's rules (a bit, an offset, a size), not read from the trace.
  StoryLine &Rule(const std::string &Text);

  const std::string &Text() const { return Text_; }
  const std::vector<size_t> &Events() const { return Events_; }
  const nlohmann::json &Claims() const { return Claims_; }
  // The events of the line, and of the claims, moved by Map (a story's indices into the
  // boot's events as the report shows them).
  nlohmann::json Data(const std::function<size_t(size_t)> &Map) const;

 private:
  StoryLine &Claim(const std::string &Text, nlohmann::json Claim, std::initializer_list<size_t> Covered);
  const sim::TraceEvent &At(size_t Event) const { return Trace_->at(Event); }
  const std::vector<sim::TraceEvent> *Trace_;
  std::string Text_;
  std::vector<size_t> Events_;
  nlohmann::json Claims_ = nlohmann::json::array();
};

// Events[Call] is the hook's "call" event and Events[Return] its "returned" event; the story
// may look at everything before Return (installations before the call included).
using HookStory =
    std::function<std::vector<StoryLine>(const std::vector<sim::TraceEvent> &Events, size_t Call, size_t Return)>;
void RegisterHookStory(UINT32 HookId, HookStory Story);

// Events with the stories of every hook call inserted before the call's "returned" event.
std::vector<sim::TraceEvent> WithStories(const std::vector<sim::TraceEvent> &Events);

// A number in an event's data, Field as StoryLine::Value takes it, or 0 when it has none.
uint64_t DataNumber(const sim::TraceEvent &E, const std::string &Field);
// The little-endian number of Width bytes at Offset of the event's "data" bytes (0 beyond them).
uint64_t DataBytes(const sim::TraceEvent &E, size_t Offset, size_t Width);

// Helpers for stories.
std::string Hex(uint64_t Value, int Digits = 2);
std::string NumberText(uint64_t Value, NumberForm Form);
// "   0.300000 s" and "300 ms" / "100.1 ms", as story lines (and the trace, the first) show times.
std::string StoryTime(uint64_t Us);
std::string StoryDuration(uint64_t Us);
// Events of Kind (and Op, when not empty) in [From, To).
std::vector<const sim::TraceEvent *> Between(const std::vector<sim::TraceEvent> &Events, size_t From, size_t To,
                                             const std::string &Kind, const std::string &Op = "");
// The same as indices.
std::vector<size_t> IndicesBetween(const std::vector<sim::TraceEvent> &Events, size_t From, size_t To,
                                   const std::string &Kind, const std::string &Op = "");

}  // namespace hooksim
