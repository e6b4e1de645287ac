/*
 * Builds story lines from a boot's trace and inserts them into the event list. Stories are
 * registered per hook id in one process-wide table; WithStories walks the events, pairs each hook
 * return with its call and runs that hook's stories. A story composes a StoryLine through chained
 * calls, which append words or claims and gather the events covered. Claims hold indices into the
 * original event list until Data maps them to positions in the list with stories inserted.
 */
#include "stories.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace hooksim {
namespace {

// The table is a function-local static, built on first use, so a registration made during another
// source file's static initialisation finds it ready.
std::multimap<UINT32, HookStory> &Stories() {
  static std::multimap<UINT32, HookStory> S;
  return S;
}

// The member of Data that Field names, with "." between the names of nested members.
const nlohmann::json *Member(const nlohmann::json &Data, const std::string &Field) {
  const nlohmann::json *At = &Data;
  size_t From = 0;
  while (true) {
    const size_t Dot = Field.find('.', From);
    const std::string Name = Field.substr(From, Dot == std::string::npos ? std::string::npos : Dot - From);
    // The contains check has to come first, because operator[] on a const JSON object must not be
    // given a missing key. For "ratios.BootRatio2" the first pass steps into "ratios" and the
    // second returns the address of "BootRatio2" inside Data, valid only as long as Data is
    // unchanged.
    if (!At->is_object() || !At->contains(Name)) return nullptr;
    At = &(*At)[Name];
    if (Dot == std::string::npos) return At;
    From = Dot + 1;
  }
}

}  // namespace

uint64_t DataNumber(const sim::TraceEvent &E, const std::string &Field) {
  const nlohmann::json *V = Member(E.Data, Field);
  if (V == nullptr) return 0;
  if (V->is_number_unsigned()) return V->get<uint64_t>();
  // A negative number wraps to its 64-bit two's complement, so -1 becomes 0xFFFFFFFFFFFFFFFF.
  // Strings, fractions and missing fields end as 0, which a caller can't tell from a real 0.
  if (V->is_number_integer()) return static_cast<uint64_t>(V->get<int64_t>());
  if (V->is_boolean()) return V->get<bool>() ? 1 : 0;
  return 0;
}

uint64_t DataBytes(const sim::TraceEvent &E, size_t Offset, size_t Width) {
  const auto It = E.Data.find("data");
  if (It == E.Data.end() || !It->is_array()) return 0;
  uint64_t V = 0;
  // At most 8 bytes fit the result, so a greater Width adds nothing. Data bytes 0x34, 0x12 read at
  // offset 0 with width 4 give 0x1234.
  for (size_t I = 0; I < Width && I < 8; ++I) {
    const size_t At = Offset + I;
    if (At < It->size()) V |= static_cast<uint64_t>((*It)[At].get<uint8_t>()) << (8 * I);
  }
  return V;
}

// Several stories may share a hook id; a multimap keeps equal keys in insertion order, so they run
// in the order registered.
void RegisterHookStory(UINT32 HookId, HookStory Story) { Stories().emplace(HookId, std::move(Story)); }

std::string Hex(uint64_t Value, int Digits) {
  char Buf[24];
  // Digits is a minimum, not a limit: with 2, the value 5 gives "0x05" and 0x2800 gives "0x2800".
  // With 0 there is no padding.
  std::snprintf(Buf, sizeof(Buf), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buf;
}

std::string NumberText(uint64_t Value, NumberForm Form) {
  switch (Form) {
    case NumberForm::Decimal: return std::to_string(Value);
    case NumberForm::Hex: return Hex(Value, 0);
    case NumberForm::Hex2: return Hex(Value, 2);
    case NumberForm::Hex4: return Hex(Value, 4);
    case NumberForm::Hex8: return Hex(Value, 8);
  }
  return std::to_string(Value);
}

std::string StoryTime(uint64_t Us) {
  char Buf[32];
  // From 10000 seconds on, the number outgrows its four places and the text gets wider; no digits
  // are lost.
  std::snprintf(Buf, sizeof(Buf), "%4llu.%06llu s", static_cast<unsigned long long>(Us / 1000000),
                static_cast<unsigned long long>(Us % 1000000));
  return Buf;
}

std::string StoryDuration(uint64_t Us) {
  char Buf[32];
  // Whole milliseconds print exactly; anything else is rounded to a tenth, so 1234 us reads "1.2
  // ms".
  if (Us % 1000 == 0) {
    std::snprintf(Buf, sizeof(Buf), "%llu ms", static_cast<unsigned long long>(Us / 1000));
  } else {
    std::snprintf(Buf, sizeof(Buf), "%.1f ms", static_cast<double>(Us) / 1000.0);
  }
  return Buf;
}

StoryLine &StoryLine::Say(const std::string &Words) {
  Text_ += Words;
  return *this;
}

StoryLine &StoryLine::Covers(size_t Event) {
  // Each event is kept once, in the order first named, however many claims rest on it.
  for (size_t E : Events_) {
    if (E == Event) return *this;
  }
  Events_.push_back(Event);
  return *this;
}

StoryLine &StoryLine::DropLast(char C) {
  if (Text_.empty() || Text_.back() != C) return *this;
  for (const nlohmann::json &Claim : Claims_) {
    // A claim that reaches the end of the text owns the last character, so nothing is dropped.
    // With the claim "10" at 0 and the text "10,", the claim ends at 2 of 3 and the comma may go.
    if (Claim["at"].get<size_t>() + Claim["text"].get<std::string>().size() >= Text_.size()) return *this;
  }
  Text_.pop_back();
  return *this;
}

StoryLine &StoryLine::Claim(const std::string &Text, nlohmann::json C, std::initializer_list<size_t> Covered) {
  // The offset must be taken before the text is appended, since it marks where the claim starts.
  // It counts bytes, not characters.
  C["at"] = Text_.size();
  C["text"] = Text;
  Claims_.push_back(std::move(C));
  Text_ += Text;
  for (size_t E : Covered) Covers(E);
  return *this;
}

// A time's padding is words; the claim is the number and its unit.
StoryLine &StoryLine::Time(size_t Event, bool Aligned) {
  // For "   0.300000 s" the three spaces go in as words when Aligned, so the claim's offset points
  // at the first digit.
  const std::string T = StoryTime(At(Event).TimeUs);
  if (Aligned) Say(T.substr(0, T.find_first_not_of(' ')));
  return Claim(T.substr(T.find_first_not_of(' ')), {{"is", "time"}, {"event", Event}}, {Event});
}
StoryLine &StoryLine::EndTime(size_t Event, bool Aligned) {
  // A stall at 300000 us with a "us" of 1000000 ends at "1.300000 s". Without a "us" the end
  // equals the start.
  const std::string T = StoryTime(At(Event).TimeUs + DataNumber(At(Event), "us"));
  if (Aligned) Say(T.substr(0, T.find_first_not_of(' ')));
  return Claim(T.substr(T.find_first_not_of(' ')), {{"is", "end"}, {"event", Event}}, {Event});
}
StoryLine &StoryLine::Elapsed(size_t From, size_t To) {
  const uint64_t A = At(From).TimeUs, B = At(To).TimeUs;
  // The times are unsigned, so a To earlier than From is shown as 0 instead of wrapping to a huge
  // number.
  return Claim(StoryDuration(B >= A ? B - A : 0), {{"is", "elapsed"}, {"from", From}, {"to", To}}, {From, To});
}
StoryLine &StoryLine::Sum(const std::vector<size_t> &Events, const char *Field) {
  uint64_t Total = 0;
  for (size_t E : Events) Total += DataNumber(At(E), Field);
  // Only the field "us" is shown as a duration; the sum of any other field is a plain decimal
  // number. The events are covered in a loop afterwards, as a vector can't be passed as the
  // initializer list.
  Claim(std::string(Field) == "us" ? StoryDuration(Total) : std::to_string(Total), {{"is", "sum"}, {"events", Events}, {"field", Field}},
        {});
  for (size_t E : Events) Covers(E);
  return *this;
}
StoryLine &StoryLine::Count(const std::vector<size_t> &Events) {
  // An index given twice counts twice here, though Covers lists it once.
  Claim(std::to_string(Events.size()), {{"is", "count"}, {"events", Events}}, {});
  for (size_t E : Events) Covers(E);
  return *this;
}
StoryLine &StoryLine::Value(size_t Event, const std::string &Field, NumberForm Form, unsigned Shift, uint64_t Mask) {
  nlohmann::json C = {{"is", "value"}, {"event", Event}, {"field", Field}};
  // Shift and mask are recorded only when they change something, so a claim without them means the
  // whole number. For 0x2800, a shift of 8 and a mask of 0xFF show 0x28. Shift must stay below 64.
  if (Shift != 0) C["shift"] = Shift;
  if (Mask != ~0ULL) C["mask"] = Mask;
  return Claim(NumberText((DataNumber(At(Event), Field) >> Shift) & Mask, Form), std::move(C), {Event});
}
StoryLine &StoryLine::Bytes(size_t Event, size_t Offset, size_t Width, NumberForm Form) {
  return Claim(NumberText(DataBytes(At(Event), Offset, Width), Form),
               {{"is", "bytes"}, {"event", Event}, {"offset", Offset}, {"width", Width}}, {Event});
}
StoryLine &StoryLine::ChangedBytes(size_t Before, size_t After) {
  const auto Of = [this](size_t E) {
    const auto It = At(E).Data.find("data");
    return It != At(E).Data.end() && It->is_array() ? It->get<std::vector<uint8_t>>() : std::vector<uint8_t>();
  };
  const std::vector<uint8_t> A = Of(Before), B = Of(After);
  size_t Changed = 0;
  // Positions past the end of the shorter record count as changed: {1, 2, 3} against {1, 5} gives
  // 2. An event without a "data" array compares as empty.
  for (size_t I = 0; I < std::max(A.size(), B.size()); ++I) Changed += I >= A.size() || I >= B.size() || A[I] != B[I] ? 1 : 0;
  return Claim(std::to_string(Changed), {{"is", "changed_bytes"}, {"before", Before}, {"after", After}}, {Before, After});
}
StoryLine &StoryLine::Quote(size_t Event, const std::string &Text) {
  return Claim(Text, {{"is", "quote"}, {"event", Event}}, {Event});
}
StoryLine &StoryLine::Decoded(size_t Event) {
  const nlohmann::json &D = At(Event).Data;
  const auto Guid = sim::GuidFromNameOrText(D.value("guid", std::string()));
  const auto It = D.find("data");
  const std::vector<uint8_t> Bytes = It != D.end() && It->is_array() ? It->get<std::vector<uint8_t>>() : std::vector<uint8_t>();
  // If the GUID isn't resolved, the claim's text is empty but the claim and its event are still
  // recorded.
  const std::string Text = Guid ? sim::DescribeVariableData(sim::StringToUtf16(D.value("name", std::string())), *Guid, Bytes) : "";
  return Claim(Text, {{"is", "decoded"}, {"event", Event}}, {Event});
}
StoryLine &StoryLine::Rule(const std::string &Text) { return Claim(Text, {{"is", "rule"}}, {}); }

nlohmann::json StoryLine::Data(const std::function<size_t(size_t)> &Map) const {
  nlohmann::json Events = nlohmann::json::array();
  for (size_t E : Events_) Events.push_back(Map(E));
  // The mapping works on a copy, so the line keeps its original indices. Only the keys that hold
  // event indices are moved; "at" is a text offset and must stay as it is.
  nlohmann::json Claims = Claims_;
  for (nlohmann::json &C : Claims) {
    for (const char *Key : {"event", "from", "to", "before", "after"}) {
      if (C.contains(Key)) C[Key] = Map(C[Key].get<size_t>());
    }
    if (C.contains("events")) {
      for (nlohmann::json &E : C["events"]) E = Map(E.get<size_t>());
    }
  }
  return {{"events", Events}, {"claims", Claims}};
}

std::vector<const sim::TraceEvent *> Between(const std::vector<sim::TraceEvent> &Events, size_t From, size_t To,
                                             const std::string &Kind, const std::string &Op) {
  // The pointers refer into Events, so they hold only while that vector is alive and not resized.
  std::vector<const sim::TraceEvent *> Out;
  for (size_t I = From; I < To && I < Events.size(); ++I) {
    if (Events[I].Kind == Kind && (Op.empty() || Events[I].Data.value("op", "") == Op)) Out.push_back(&Events[I]);
  }
  return Out;
}

std::vector<size_t> IndicesBetween(const std::vector<sim::TraceEvent> &Events, size_t From, size_t To, const std::string &Kind,
                                   const std::string &Op) {
  std::vector<size_t> Out;
  // The indices count from the start of Events, not from From, so they can go straight into Sum or
  // Count when Events is the list the story was given.
  for (size_t I = From; I < To && I < Events.size(); ++I) {
    if (Events[I].Kind == Kind && (Op.empty() || Events[I].Data.value("op", "") == Op)) Out.push_back(I);
  }
  return Out;
}

std::vector<sim::TraceEvent> WithStories(const std::vector<sim::TraceEvent> &Events) {
  std::vector<sim::TraceEvent> Out;
  std::vector<size_t> NewIndex;  // where each of Events went
  std::vector<size_t> Open;      // indices of hook calls not yet returned
  for (size_t I = 0; I < Events.size(); ++I) {
    const sim::TraceEvent &E = Events[I];
    // The value call throws on anything but a JSON object, so every event needs an object as its
    // Data.
    const std::string Op = E.Data.value("op", "");
    if (E.Kind == "hook" && Op == "call") Open.push_back(I);
    if (E.Kind == "hook" && Op == "returned" && !Open.empty()) {
      // Calls can nest, so a return closes the call opened last. A return with no open call passes
      // through without stories.
      const size_t Call = Open.back();
      Open.pop_back();
      const UINT32 Hook = E.Data.value("hook", 0u);
      auto [First, Last] = Stories().equal_range(Hook);
      for (auto It = First; It != Last; ++It) {
        for (const StoryLine &Line : It->second(Events, Call, I)) {
          // A story looks only at events before the call returned, which are in place already.
          nlohmann::json Data = {{"op", "story"}, {"hook", Hook}};
          // NewIndex covers just the events before this return; any later index would pass
          // unmapped.
          Data.update(Line.Data([&](size_t K) { return K < NewIndex.size() ? NewIndex[K] : K; }));
          Out.push_back(sim::TraceEvent{E.TimeUs, "story", Line.Text(), std::move(Data)});
        }
      }
    }
    // The position is noted after the stories are added and before the event itself. With a call,
    // one event and a return at 0, 1 and 2, a single story line takes position 2 and the return
    // moves to 3.
    NewIndex.push_back(Out.size());
    Out.push_back(E);
  }
  return Out;
}

}  // namespace hooksim
