// Every story line says only what the trace shows. For every shipped scenario (and a few
// written here for the stories' rarer turns) each story line of the --json report is checked
// against the events it names, knowing nothing of what the story is about: each claim's number
// or text is worked out again from its events, the events it rests on are among the line's,
// and every number in the line's text belongs to a claim. A line that tells a time, a value, a
// count, a level or a pad from anywhere else fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"
#include "tests/support/hooksim_run.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A number in a report: an integer, a 0x-hex string (statuses, values, large numbers) or a
// boolean.
std::optional<uint64_t> Number(const json &V) {
  // Parsed non-negative integers arrive as unsigned. The next line serves values built in C++ from
  // plain int, which json keeps as signed; a negative number or a fraction gives no value.
  if (V.is_number_unsigned()) return V.get<uint64_t>();
  if (V.is_number_integer() && V.get<int64_t>() >= 0) return static_cast<uint64_t>(V.get<int64_t>());
  if (V.is_boolean()) return V.get<bool>() ? 1 : 0;
  if (V.is_string() && V.get<std::string>().rfind("0x", 0) == 0) return std::stoull(V.get<std::string>().substr(2), nullptr, 16);
  return std::nullopt;
}

// "0x1F" or "31".
std::optional<uint64_t> NumberText(const std::string &T) {
  if (T.empty()) return std::nullopt;
  const bool Hex = T.rfind("0x", 0) == 0;
  const std::string Digits = Hex ? T.substr(2) : T;
  // The whole text must be digits, since stoull would quietly stop at the first other character.
  // "12 ms" and a bare "0x" therefore give no value.
  if (Digits.empty() || Digits.find_first_not_of(Hex ? "0123456789ABCDEFabcdef" : "0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(Digits, nullptr, Hex ? 16 : 10);
}

// "300 ms", "100.1 ms", "0.300000 s", "30 us" in microseconds, with half a unit of the last
// digit shown as the tolerance.
std::optional<std::pair<double, double>> Duration(const std::string &T) {
  const size_t Space = T.rfind(' ');
  if (Space == std::string::npos) return std::nullopt;
  const std::string Figure = T.substr(0, Space), Unit = T.substr(Space + 1);
  // A unit other than these three leaves the scale at 0, which the next line turns into no value.
  const double Scale = Unit == "us" ? 1 : Unit == "ms" ? 1e3 : Unit == "s" ? 1e6 : 0;
  if (Scale == 0 || Figure.empty() || Figure.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  const size_t Dot = Figure.find('.');
  const int Decimals = Dot == std::string::npos ? 0 : static_cast<int>(Figure.size() - Dot - 1);
  // For "100.1 ms" the scale is 1000 and there is one decimal, so the result is 100100 us with a
  // tolerance of 50 us. The added 1e-6 absorbs floating-point error when a time lies exactly on
  // the half-unit edge.
  return std::pair<double, double>{std::stod(Figure) * Scale, 0.5 * Scale * std::pow(10.0, -Decimals) + 1e-6};
}

// Follows a dotted path such as "a.b" down through nested objects. The result points into Data, so
// it is valid only as long as Data is; null means that some step of the path is missing.
const json *Member(const json &Data, const std::string &Field) {
  const json *At = &Data;
  size_t From = 0;
  while (true) {
    const size_t Dot = Field.find('.', From);
    const std::string Name = Field.substr(From, Dot == std::string::npos ? std::string::npos : Dot - From);
    // The key is looked up before it is indexed, because operator[] on a const object with a
    // missing key is undefined.
    if (!At->is_object() || !At->contains(Name)) return nullptr;
    At = &(*At)[Name];
    if (Dot == std::string::npos) return At;
    From = Dot + 1;
  }
}

// Looks for Text as part of any string at any depth. Iterating an object visits its values, so
// member names do not match, and neither do numbers.
bool HasString(const json &V, const std::string &Text) {
  if (V.is_string()) return V.get<std::string>().find(Text) != std::string::npos;
  if (V.is_object() || V.is_array()) {
    for (const auto &Item : V) {
      if (HasString(Item, Text)) return true;
    }
  }
  return false;
}

// An event without a data array gives an empty record. An element that is not a number becomes 0,
// so later bytes keep their offsets.
std::vector<uint8_t> DataBytes(const json &Event) {
  const json *D = Member(Event["data"], "data");
  std::vector<uint8_t> Out;
  if (D == nullptr || !D->is_array()) return Out;
  for (const json &B : *D) Out.push_back(static_cast<uint8_t>(Number(B).value_or(0)));
  return Out;
}

// The numbers in a line's text, as [begin, end): a run of digits (with a fraction) or a 0x-hex
// number that is not part of a word ("PM1", "TbtLevelFlag17", "Pci(0x1C" do not count as
// words: the hex number there does).
std::vector<std::pair<size_t, size_t>> NumbersIn(const std::string &T) {
  std::vector<std::pair<size_t, size_t>> Out;
  const auto Word = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '_'; };
  for (size_t I = 0; I < T.size();) {
    // A digit after a letter, an underscore or a dot does not start a number. In "00:1C.5" only
    // "00" is found: the 1 runs into a C, and the 5 follows a dot.
    if (!std::isdigit(static_cast<unsigned char>(T[I])) || (I > 0 && (Word(T[I - 1]) || T[I - 1] == '.'))) {
      ++I;
      continue;
    }
    size_t End = I;
    if (T.compare(I, 2, "0x") == 0) {
      End += 2;
      while (End < T.size() && std::isxdigit(static_cast<unsigned char>(T[End]))) ++End;
    } else {
      while (End < T.size() && std::isdigit(static_cast<unsigned char>(T[End]))) ++End;
      // The dot is taken only when a digit follows, so "level 3." at the end of a sentence gives
      // "3" and not "3.".
      if (End + 1 < T.size() && T[End] == '.' && std::isdigit(static_cast<unsigned char>(T[End + 1]))) {
        ++End;
        while (End < T.size() && std::isdigit(static_cast<unsigned char>(T[End]))) ++End;
      }
    }
    // Digits that run straight into a letter are part of a word and are dropped. The loop below
    // then skips the rest of that word, so its later digits are not taken for a new number.
    if (End >= T.size() || !Word(T[End])) Out.push_back({I, End});
    I = std::max(End, I + 1);
    while (I < T.size() && Word(T[I])) ++I;
  }
  return Out;
}

// Checks one story line at a time. Check tests which events the line names and where its claims
// sit in the text, Derive works out each claim again, and Check then looks for numbers that no
// claim covers. An event's index is used as its position in the array.
class Checker {
 public:
  explicit Checker(const json &Events) : Events_(Events) {}

  // "" when the story line at index K holds, else what is wrong.
  std::string Check(size_t K) const {
    const json &Line = Events_[K];
    const std::string Text = Line["text"];
    const json &Data = Line["data"];
    const std::string Where = "line \"" + Text + "\": ";
    // Even a line without numbers or claims has to name at least one event.
    if (!Data.contains("events") || !Data["events"].is_array() || Data["events"].empty()) return Where + "names no events";
    std::vector<uint64_t> Covered;
    for (const json &E : Data["events"]) {
      const auto I = Number(E);
      // Demanding an index below K also keeps the lookup on the next line inside the array.
      if (!I || *I >= K) return Where + "names an event that is not before it: " + E.dump();
      // A story line may not serve as evidence for another, so each claim goes back to the trace
      // itself.
      if (Events_[*I]["kind"] == "story") return Where + "names another story line";
      Covered.push_back(*I);
    }
    // Finds an event for a claim only if the line lists it in its own events. Otherwise the result
    // is null, which Derive reports, so a claim cannot lean on an event the line leaves out.
    const auto Of = [&](const json &Index) -> const json * {
      const auto I = Number(Index);
      if (!I || std::find(Covered.begin(), Covered.end(), *I) == Covered.end()) return nullptr;
      return &Events_[*I];
    };
    std::vector<std::pair<size_t, size_t>> Spans;
    for (const json &C : Data.value("claims", json::array())) {
      const std::string Is = C.value("is", ""), Said = C.value("text", "");
      // A claim without "at" gets a position past the end of the text and so fails the test below.
      // That test compares At with the size first, because compare throws when the position is
      // beyond the end.
      const size_t At = C.value("at", Text.size() + 1);
      const std::string Claim = Where + "claim \"" + Said + "\" (" + Is + "): ";
      if (At > Text.size() || Text.compare(At, Said.size(), Said) != 0) return Claim + "is not where it says in the text";
      Spans.push_back({At, At + Said.size()});
      if (std::string Wrong = Derive(C, Said, Of); !Wrong.empty()) return Claim + Wrong;
    }
    for (const auto &Token : NumbersIn(Text)) {
      const size_t Begin = Token.first, End = Token.second;
      // One claim's span has to hold the whole number. A claim on the "30" in "300" does not cover
      // it, nor do two claims that each hold a part.
      const bool Claimed = std::any_of(Spans.begin(), Spans.end(), [&](const auto &S) { return S.first <= Begin && End <= S.second; });
      if (!Claimed) return Where + "\"" + Text.substr(Begin, End - Begin) + "\" at " + std::to_string(Begin) + " is no claim";
    }
    return "";
  }

 private:
  // Returns an empty string when the events give what Said tells, else the reason they do not. Of
  // is the lookup made in Check, so each event used here is one the line names.
  template <class OfFn>
  std::string Derive(const json &C, const std::string &Said, const OfFn &Of) const {
    const std::string Is = C.value("is", "");
    // A claim that lacks the key and one that points at an unnamed event both give null, and so
    // the same message.
    const auto One = [&](const char *Key) -> const json * { return C.contains(Key) ? Of(C[Key]) : nullptr; };
    // Compares within the precision of the text: "300 ms" holds for any time from 299500 to 300500
    // us.
    const auto Time = [&](uint64_t Us) -> std::string {
      const auto D = Duration(Said);
      if (!D || std::fabs(D->first - static_cast<double>(Us)) > D->second) return "says " + Said + ", the events " + std::to_string(Us) + " us";
      return "";
    };
    const auto Equal = [&](uint64_t Derived) -> std::string {
      const auto N = NumberText(Said);
      if (!N || *N != Derived) return "says " + Said + ", the events " + std::to_string(Derived);
      return "";
    };
    // A rule claim is not worked out from events. Check has already tested its place in the text,
    // and its span still covers the number it marks.
    if (Is == "rule") return "";
    if (Is == "time" || Is == "end") {
      const json *E = One("event");
      if (E == nullptr) return "rests on an event the line does not name";
      uint64_t Us = (*E)["time_us"];
      // An event's end is its start plus its "us" field: a stall of 100000 us that starts at 0
      // ends at 100000. An event without that field ends when it starts.
      if (Is == "end") Us += Number((*E)["data"].value("us", json(0))).value_or(0);
      return Time(Us);
    }
    if (Is == "elapsed") {
      const json *From = One("from"), *To = One("to");
      if (From == nullptr || To == nullptr) return "rests on an event the line does not name";
      return Time((*To)["time_us"].get<uint64_t>() - (*From)["time_us"].get<uint64_t>());
    }
    if (Is == "sum" || Is == "count") {
      uint64_t Total = 0, Count = 0;
      for (const json &I : C.value("events", json::array())) {
        const json *E = Of(I);
        if (E == nullptr) return "rests on an event the line does not name";
        const json *V = Member((*E)["data"], C.value("field", ""));
        // An event without the field adds nothing to the sum but still counts below, and an index
        // listed twice is taken twice.
        Total += V != nullptr ? Number(*V).value_or(0) : 0;
        ++Count;
      }
      if (Is == "count") return Equal(Count);
      // Only a sum over "us" is a time and gets the rounding tolerance; other sums have to match
      // exactly.
      return C.value("field", "") == "us" ? Time(Total) : Equal(Total);
    }
    if (Is == "value") {
      const json *E = One("event");
      if (E == nullptr) return "rests on an event the line does not name";
      const json *V = Member((*E)["data"], C.value("field", ""));
      if (V == nullptr || !Number(*V)) return "its event has no number " + C.value("field", "");
      const uint64_t Mask = Number(C.value("mask", json(~0ULL))).value_or(~0ULL);
      // The shift comes before the mask. With value 0x850089, shift 16 and mask 1, the shift gives
      // 0x85 and the mask leaves 1. Without either, the whole value is compared.
      return Equal((*Number(*V) >> C.value("shift", 0u)) & Mask);
    }
    if (Is == "bytes") {
      const json *E = One("event");
      if (E == nullptr) return "rests on an event the line does not name";
      // As the driver's zeroed buffers hold a shorter record: bytes beyond it are 0.
      const std::vector<uint8_t> B = DataBytes(*E);
      uint64_t V = 0;
      for (size_t I = 0; I < C.value("width", 0u); ++I) {
        const size_t At = C.value("offset", 0u) + I;
        // The first byte is the lowest: bytes 34 12 read with width 2 give 0x1234. V holds 64
        // bits, so a width may be at most 8.
        if (At < B.size()) V |= static_cast<uint64_t>(B[At]) << (8 * I);
      }
      return Equal(V);
    }
    if (Is == "changed_bytes") {
      const json *Before = One("before"), *After = One("after");
      if (Before == nullptr || After == nullptr) return "rests on an event the line does not name";
      const std::vector<uint8_t> A = DataBytes(*Before), B = DataBytes(*After);
      uint64_t Changed = 0;
      // A position that only one record has counts as changed. 01 02 against 01 03 04 gives 2: one
      // byte differs and one was added.
      for (size_t I = 0; I < std::max(A.size(), B.size()); ++I) Changed += I >= A.size() || I >= B.size() || A[I] != B[I];
      return Equal(Changed);
    }
    if (Is == "quote") {
      const json *E = One("event");
      if (E == nullptr) return "rests on an event the line does not name";
      // An empty text would be found in any event, so it has to be refused before the search.
      if (Said.empty()) return "quotes nothing";
      if ((*E)["text"].get<std::string>().find(Said) == std::string::npos && !HasString((*E)["data"], Said)) {
        return "is not in its event: " + (*E)["text"].get<std::string>();
      }
      return "";
    }
    if (Is == "decoded") {
      const json *E = One("event");
      if (E == nullptr) return "rests on an event the line does not name";
      const auto Guid = sim::GuidFromNameOrText((*E)["data"].value("guid", ""));
      if (!Guid) return "its event names no vendor GUID";
      // The event's own name, GUID and bytes go through the simulator's decoder, and the claim
      // must equal the full result, not just a part of it.
      const std::string Decoded = sim::DescribeVariableData(sim::StringToUtf16((*E)["data"].value("name", "")), *Guid, DataBytes(*E));
      return Decoded == Said ? "" : "its event's data decode to \"" + Decoded + "\"";
    }
    // A kind without a branch above fails, so a new kind of claim needs its derivation added here
    // before a story can use it.
    return "has no known kind";
  }

  // A reference, not a copy: the events must outlive the Checker.
  const json &Events_;
};

// The check itself: lines that claim what their events do not show are caught.
TEST(StoryClaimsCheck, CatchesALineTheEventsDoNotBear) {
  // The three events take positions 0 to 2 and the story line under test position 3. The stall
  // lasts 100 ms while the controller appears at 300 ms, so a line that tells the stall's length
  // as the waiting time is caught.
  const json Stall = {{"index", 0}, {"time_us", 0}, {"kind", "time"}, {"text", "Stall(100000 us)"}, {"data", {{"op", "stall"}, {"us", 100000}}}};
  const json Present = {{"index", 1}, {"time_us", 300000}, {"kind", "device"}, {"text", "Thunderbolt controller behind 00:1C.4 is on the bus"},
                        {"data", {{"op", "tbt_present"}, {"device", "Thunderbolt controller behind 00:1C.4"}}}};
  const json Read = {{"index", 2}, {"time_us", 300000}, {"kind", "device"}, {"text", "mailbox bus 0x70: get security level -> 1"},
                     {"data", {{"op", "mailbox_done"}, {"data", "0x1"}, {"command", "0x35"}}}};
  const auto Story = [](const std::string &Text, json Events, json Claims) {
    return json{{"index", 3}, {"time_us", 300000}, {"kind", "story"}, {"text", Text},
                {"data", {{"op", "story"}, {"events", std::move(Events)}, {"claims", std::move(Claims)}}}};
  };
  // "present after " has 14 characters, so the claim starts at 14. The last case moves it to 13 to
  // show that a wrong position is refused.
  const json Elapsed = {{"at", 14}, {"text", "300 ms"}, {"is", "elapsed"}, {"from", 0}, {"to", 1}};
  // push_back makes a list of one claim an array too, where braces around a single json value
  // could be read as a copy of it.
  const auto Claims = [](std::initializer_list<json> List) {
    json Out = json::array();
    for (const json &C : List) Out.push_back(C);
    return Out;
  };
  const json None = json::array();
  const struct {
    json Line;
    const char *Expected;  // part of the message; "" when the line holds
  } Cases[] = {
      {Story("present after 300 ms", json::array({0, 1}), Claims({Elapsed})), ""},
      {Story("present after 100 ms", json::array({0, 1}),
             Claims({json{{"at", 14}, {"text", "100 ms"}, {"is", "elapsed"}, {"from", 0}, {"to", 1}}})),
       "the events 300000 us"},
      {Story("present after 300 ms", json::array({0}), Claims({Elapsed})), "rests on an event the line does not name"},
      {Story("present after 300 ms", json::array({0, 1}), None), "\"300\" at 14 is no claim"},
      {Story("present after 300 ms, level 2", json::array({0, 1, 2}),
             Claims({Elapsed, json{{"at", 28}, {"text", "2"}, {"is", "value"}, {"event", 2}, {"field", "data"}}})),
       "says 2, the events 1"},
      {Story("behind 00:1C.5", json::array({1}), Claims({json{{"at", 7}, {"text", "00:1C.5"}, {"is", "quote"}, {"event", 1}}})),
       "is not in its event"},
      {Story("present", None, None), "names no events"},
      {Story("present after 300 ms", json::array({0, 1}),
             Claims({json{{"at", 13}, {"text", "300 ms"}, {"is", "elapsed"}, {"from", 0}, {"to", 1}}})),
       "is not where it says"},
  };
  for (const auto &C : Cases) {
    const json Events = json::array({Stall, Present, Read, C.Line});
    const std::string Wrong = Checker(Events).Check(3);
    if (std::string(C.Expected).empty()) {
      EXPECT_EQ(Wrong, "") << C.Line.dump();
    } else {
      EXPECT_NE(Wrong.find(C.Expected), std::string::npos) << C.Line.dump() << "\n" << Wrong;
    }
  }
}

// The story lines of a report that do not hold, one message each; Lines counts those checked.
std::vector<std::string> FalseLines(const json &Report, size_t &Lines) {
  // Lines is added to and not reset, so the caller sets it to 0 first.
  std::vector<std::string> Out;
  for (const json &Boot : Report["boots"]) {
    const json &Events = Boot["events"];
    // Event indices are positions within one boot, so each boot gets its own Checker.
    const Checker C(Events);
    for (size_t K = 0; K < Events.size(); ++K) {
      if (Events[K]["kind"] != "story") continue;
      ++Lines;
      if (std::string Wrong = C.Check(K); !Wrong.empty()) Out.push_back("boot " + Boot["boot"].dump() + ": " + Wrong);
    }
  }
  return Out;
}

json Report(const std::string &Scenario) {
  const sim::testing::HooksimResult R = sim::testing::RunHooksim("--json " + Scenario);
  // Parsing without exceptions turns output that is not JSON into a discarded value, so the
  // failure can show the start of what hooksim printed.
  json J = json::parse(R.Out, nullptr, false);
  EXPECT_FALSE(J.is_discarded()) << R.Out.substr(0, 2000);
  return J;
}

class ShippedStories : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedStories, EveryLineIsWhatItsEventsShow) {
  const json R = Report(sim::testing::ShippedScenario(GetParam() + ".json"));
  size_t Lines = 0;
  for (const std::string &Wrong : FalseLines(R, Lines)) ADD_FAILURE() << Wrong;
}

// The parameter is used as the test's name, and gtest accepts only letters, digits and underscores
// there. A shipped scenario's name has to keep to these and be unique.
INSTANTIATE_TEST_SUITE_P(Scenarios, ShippedStories, ::testing::ValuesIn(sim::testing::ShippedScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string> &I) { return I.param; });

// Turns of the stories no shipped scenario takes, each a shipped scenario changed a little:
// the lines hold, and they say what happened.
json Shipped(const std::string &Name) {
  // The caller gets its own copy to change; the shipped file stays as it is. Name includes the
  // ".json" here, and a file that cannot be read makes parse throw.
  std::ifstream In(sim::testing::ShippedScenario(Name));
  return json::parse(In);
}

// Returns a reference into Scenario, so assigning to the result edits the scenario in place. A
// missing name throws: were a variable renamed in the shipped file, the test would stop and not
// run an unchanged scenario.
json &VariableNamed(json &Scenario, const std::string &Name) {
  for (json &V : Scenario["variables"]) {
    if (V["name"] == Name) return V;
  }
  throw std::runtime_error("no variable " + Name);
}

TEST(StoryClaims, RarerTurnsHoldAndSayWhatHappened) {
  struct Case {
    const char *Name;
    json Scenario;
    std::vector<std::string> Phrases;
  };
  std::vector<Case> Cases;
  {
    json S = Shipped("tbt_sync_two_controllers.json");
    // Replaces the whole entry with a record of 20 bytes. Byte 68 needs at least 69, so the level
    // cannot be read from it.
    VariableNamed(S, "MorvatConfig") = {{"name", "MorvatConfig"}, {"guid", "gPlatformVariableGuid"}, {"attributes", 3},
                                        {"hex", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}};
    Cases.push_back({"a MorvatConfig too short for the level", S,
                     {"MorvatConfig has 20 bytes: TbtSecurityLevel (byte 68) lies beyond them: no desired level, nothing done",
                      "TbtSyncSecurityLevel returned EFI_NOT_FOUND"}});
  }
  {
    json S = Shipped("tbt_sync_two_controllers.json");
    // Assigns the whole "fields" object, so fields the shipped scenario sets there and that are
    // not repeated here are gone.
    VariableNamed(S, "Setup")["fields"] = {{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 0}, {"TbtController1Enable", 0}};
    Cases.push_back({"both controllers disabled", S,
                     {"no controller enabled (Setup.TbtController0Enable = 0, Setup.TbtController1Enable = 0)",
                      "TbtSecurityLevel 0x00 -> 0xFF", "request cleared"}});
  }
  {
    json S = Shipped("wol_malformed_lwo.json");
    VariableNamed(S, "LWO")["read_only"] = true;
    Cases.push_back({"a malformed LWO that cannot be deleted", S,
                     {"LWO is not a usable record, and deleting it failed (EFI_WRITE_PROTECTED): the default record is used for this boot only",
                      "the boot option goes to the boot-option service"}});
  }
  {
    json S = Shipped("cpu_ratio_alternate.json");
    // 0x850089 already has bit 16 set, so the story has to say that the register was not written.
    S["processors"]["msrs"]["0x1A0"] = "0x00850089";
    // Replaces the fifth protocol by position, so this relies on the order of the list in the
    // shipped scenario.
    S["protocols"][4] = {{"guid", "gEfiMpServiceProtocolGuid"}, {"config", {{"startup_all_aps", "EFI_DEVICE_ERROR"}}}};
    Cases.push_back({"SpeedStep already enabled and StartupAllAPs failing", S,
                     {"IA32_MISC_ENABLE 0x850089: bit 16 (SpeedStep enable) already set, not written",
                      "StartupAllAPs failed (EFI_DEVICE_ERROR", "): only the boot processor has the new ratio",
                      "IA32_PERF_CTL: CPU 0 0x1F00 -> 0x2800"}});
  }
  int N = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = ::testing::TempDir() + "story_turn" + std::to_string(N++) + ".json";
    std::ofstream(Path) << C.Scenario.dump();
    const json R = Report(Path);
    size_t Lines = 0;
    for (const std::string &Wrong : FalseLines(R, Lines)) ADD_FAILURE() << Wrong;
    // Collects the story lines of all boots. The newline after each keeps a phrase from matching
    // across the end of one line and the start of the next.
    std::string Told;
    for (const json &Boot : R["boots"]) {
      for (const json &E : Boot["events"]) {
        if (E["kind"] == "story") Told += E["text"].get<std::string>() + "\n";
      }
    }
    // Phrases are looked for one by one, so a case can split a sentence and leave the part between
    // free, as the StartupAllAPs case does around its closing bracket.
    for (const std::string &Phrase : C.Phrases) EXPECT_NE(Told.find(Phrase), std::string::npos) << Phrase << "\n" << Told;
  }
}

// The raw accesses --hw adds to the trace change no story, and the lines still hold.
TEST(StoryClaims, RawAccessesInTheTraceChangeNoStory) {
  const std::string Scenario = sim::testing::ShippedScenario("tbt_sync_platform_quirks.json");
  std::vector<std::vector<std::string>> Told;
  // The trailing space in each string separates the options from the path appended to them.
  for (const char *Options : {"--json ", "--json --hw "}) {
    const sim::testing::HooksimResult R = sim::testing::RunHooksim(Options + Scenario);
    const json J = json::parse(R.Out, nullptr, false);
    ASSERT_FALSE(J.is_discarded()) << R.Out.substr(0, 2000);
    size_t Lines = 0;
    for (const std::string &Wrong : FalseLines(J, Lines)) ADD_FAILURE() << Options << Wrong;
    Told.emplace_back();
    for (const json &E : J["boots"][0]["events"]) {
      if (E["kind"] == "story") Told.back().push_back(E["text"]);
    }
  }
  // Makes sure there are stories to compare, since two empty lists would be equal as well.
  EXPECT_GT(Told[0].size(), 20u);
  // Only the texts are compared, in order. The event indices behind them may differ, because added
  // events move the later ones.
  EXPECT_EQ(Told[0], Told[1]);
}

}  // namespace
