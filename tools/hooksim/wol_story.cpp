// Hook 0x10030: the Wake-on-LAN state and where it came from, what became of LWO, and whether
// the boot option went to the boot-option service; each from the events that show it.
#include <optional>

#include "core/platform_variables.h"
#include "stories.h"

namespace hooksim {
namespace {

using sim::TraceEvent;

// Tell names the port as the state's source only when it finds both a write to the index port and
// a read of the data port.
constexpr uint64_t kIndexPort = 0x15EC;
constexpr uint64_t kDataPort = 0x15EE;

bool Named(const TraceEvent &E, const char *Name) { return E.Data.value("name", std::string()) == Name; }
// An event without a status counts as failed: the default is 1, and only 0 is success.
bool Succeeded(const TraceEvent &E) { return E.Data.value("status", 1ull) == 0; }

// "EFI_NOT_FOUND" from "GetVariable(...) = EFI_NOT_FOUND", "EFI_SUCCESS, flash write 3" from a
// SetVariable's text.
std::string Outcome(const TraceEvent &E) {
  // The last ") = " is taken, so that one inside the arguments does not cut the text too early; +
  // 4 steps over its four characters. A text without it is returned whole.
  const size_t At = E.Text.rfind(") = ");
  return At == std::string::npos ? E.Text : E.Text.substr(At + 4);
}
std::string StatusOf(const TraceEvent &E) {
  // Drops the detail after the first comma: "EFI_SUCCESS, flash write 3" gives "EFI_SUCCESS".
  // Without a comma the outcome stays whole.
  const std::string O = Outcome(E);
  return O.substr(0, O.find(','));
}

// Tells one call of the hook from the events between Call and Return. A failed locate of the
// service, or a call that did not touch MorvatWolInfo, ends the story early. Otherwise the lines
// follow in a fixed order: the state and its source, whether it was stored, LWO, and the
// boot-option service.
std::vector<StoryLine> Tell(const std::vector<TraceEvent> &Events, size_t Call, size_t Return) {
  const auto Line = [&](const std::string &Words = "") { return StoryLine(Events, Words); };
  for (size_t I : IndicesBetween(Events, Call, Return, "protocol", "locate")) {
    if (Events[I].Data.value("guid", std::string()) == "gBootOptionServiceProtocolGuid" && !Succeeded(Events[I])) {
      StoryLine L = Line("Wake-on-LAN: BOOT_OPTION_SERVICE_PROTOCOL is not installed (");
      return {L.Quote(I, StatusOf(Events[I])).Say("): nothing is done on this boot")};
    }
  }
  const auto Gets = IndicesBetween(Events, Call, Return, "variable", "get");
  const auto Sets = IndicesBetween(Events, Call, Return, "variable", "set");
  const auto Deletes = IndicesBetween(Events, Call, Return, "variable", "delete");
  std::optional<size_t> StateWrite, StateRead, StateProbe;
  for (size_t I : Sets) {
    if (Named(Events[I], "MorvatWolInfo")) StateWrite = I;
  }
  // StateProbe is the last read tried, StateRead the last one that succeeded with data. The failed
  // read is kept too, because its status is quoted when the state came neither from the port nor
  // from storage.
  for (size_t I : Gets) {
    if (!Named(Events[I], "MorvatWolInfo")) continue;
    StateProbe = I;
    if (Succeeded(Events[I]) && Events[I].Data.contains("data")) StateRead = I;
  }
  if (!StateWrite && !StateProbe) {
    // The handler works once per boot; a later call reads and writes nothing.
    for (size_t I = Call; I-- > 0;) {
      const TraceEvent &E = Events[I];
      if (E.Kind == "hook" && E.Data.value("op", "") == "call" && E.Data.value("hook", 0u) == 0x10030) {
        StoryLine L = Line("Wake-on-LAN: nothing read or written on this call; the call at");
        return {L.Say(" ").Time(I).Say(" did the work of this boot")};
      }
    }
    return {Line("Wake-on-LAN: nothing read or written")};
  }

  std::vector<StoryLine> Lines;
  // The state, as written, or as stored and not written again.
  const size_t StateEvent = StateWrite ? *StateWrite : *StateRead;
  std::optional<size_t> IndexWrite, DataRead;
  for (size_t I : IndicesBetween(Events, Call, Return, "hw")) {
    const TraceEvent &E = Events[I];
    const uint64_t Port = E.Data.value("address", 0ull);
    if (E.Data.value("op", "") == "io_write" && Port == kIndexPort) IndexWrite = I;
    if (E.Data.value("op", "") == "io_read" && Port == kDataPort) DataRead = I;
  }
  StoryLine State = Line("Wake-on-LAN state ");
  State.Bytes(StateEvent, 0, 1, NumberForm::Decimal);
  // Tested before StateRead, so the port is named as the source even when MorvatWolInfo was read
  // on the same call.
  if (IndexWrite && DataRead) {
    State.Say(" from register ").Value(*IndexWrite, "value", NumberForm::Hex2).Say(" behind ports ");
    State.Value(*IndexWrite, "address", NumberForm::Hex4).Say("/").Value(*DataRead, "address", NumberForm::Hex4).Say(": ");
    State.Value(*DataRead, "value", NumberForm::Hex2).Say(", bit ").Rule("2");
    // The mask 4 is bit 2: a value of 0x05 (binary 0101) reads as set, 0x0B (binary 1011) as
    // clear.
    State.Say((DataNumber(Events[*DataRead], "value") & 4) != 0 ? " set" : " clear");
  } else if (StateRead) {
    State.Say(" from MorvatWolInfo as the previous boot stored it (the port is not read: an S4 resume)").Covers(*StateRead);
  } else {
    State.Say(": no MorvatWolInfo stored (").Quote(*StateProbe, StatusOf(Events[*StateProbe]));
    State.Say(") and the port is not read (an S4 resume)");
  }
  Lines.push_back(State);
  if (StateWrite) {
    StoryLine W = Line("MorvatWolInfo written: ");
    Lines.push_back(W.Quote(*StateWrite, Outcome(Events[*StateWrite])));
  } else {
    StoryLine W = Line("MorvatWolInfo holds state ");
    Lines.push_back(W.Bytes(*StateRead, 0, 1, NumberForm::Decimal).Say(" already: not written again"));
  }

  // LWO: used as stored, created, or not usable and replaced.
  std::optional<size_t> LwoRead, LwoWrite, LwoDelete;
  // The first read is taken, and after that only successful ones replace it. With reads that fail,
  // succeed and fail again, the second is told, so a late failure does not hide the stored record.
  for (size_t I : Gets) {
    if (Named(Events[I], "LWO") && (!LwoRead || Succeeded(Events[I]))) LwoRead = I;
  }
  for (size_t I : Sets) {
    if (Named(Events[I], "LWO")) LwoWrite = I;
  }
  for (size_t I : Deletes) {
    if (Named(Events[I], "LWO")) LwoDelete = I;
  }
  const bool Stored = LwoRead && Succeeded(Events[*LwoRead]) && Events[*LwoRead].Data.contains("data");
  if (Stored) {
    StoryLine L = Line("LWO as stored (");
    L.Value(*LwoRead, "size", NumberForm::Decimal).Say(" bytes: ");
    L.Decoded(*LwoRead);
    if (!LwoDelete && !LwoWrite) {
      Lines.push_back(L.Say(") is used unchanged"));
    } else {
      Lines.push_back(L.Say(")"));
      // A default record is mentioned as a replacement only if a write of LWO was seen as well; a
      // failed delete leads to the other line, for this boot only.
      if (LwoDelete && Succeeded(Events[*LwoDelete])) {
        StoryLine R = Line("LWO is not a usable record: deleted (");
        R.Quote(*LwoDelete, Outcome(Events[*LwoDelete])).Say(")");
        if (LwoWrite) R.Say(" and replaced by the default record (").Quote(*LwoWrite, Outcome(Events[*LwoWrite])).Say(")");
        Lines.push_back(R);
      } else if (LwoDelete) {
        StoryLine R = Line("LWO is not a usable record, and deleting it failed (");
        Lines.push_back(R.Quote(*LwoDelete, StatusOf(Events[*LwoDelete])).Say("): the default record is used for this boot only"));
      }
    }
  } else if (LwoRead) {
    // Only EFI_NOT_FOUND counts as absent; other errors are told as unreadable. If LWO was not
    // read at all, the story has no line about it.
    const bool Absent = StatusOf(Events[*LwoRead]) == "EFI_NOT_FOUND";
    StoryLine L = Line(Absent ? "LWO absent (" : "LWO unreadable (");
    L.Quote(*LwoRead, StatusOf(Events[*LwoRead])).Say(")");
    if (LwoWrite) {
      L.Say(": the default record is created (").Quote(*LwoWrite, Outcome(Events[*LwoWrite])).Say(")");
    } else {
      L.Say(": the default record is used for this boot only, not stored");
    }
    Lines.push_back(L);
  }

  const auto Calls = IndicesBetween(Events, Call, Return, "bootopt", "call");
  // The recorded call decides, not the state: if there is one, it is told whatever the state is,
  // and the last is quoted. Without a call, state 1 is explained by the missing record and any
  // other state by not being 1.
  if (!Calls.empty()) {
    StoryLine L = Line("state ");
    L.Bytes(StateEvent, 0, 1, NumberForm::Decimal).Say(": the boot option goes to the boot-option service, device path \"");
    Lines.push_back(L.Quote(Calls.back(), Events[Calls.back()].Data.value("device_path_text", std::string())).Say("\""));
  } else if (DataBytes(Events[StateEvent], 0, 1) == 1) {
    StoryLine L = Line("state ");
    Lines.push_back(L.Bytes(StateEvent, 0, 1, NumberForm::Decimal).Say(", but no usable record: the boot-option service is not called"));
  } else {
    StoryLine L = Line("state ");
    L.Bytes(StateEvent, 0, 1, NumberForm::Decimal).Say(" is not ").Rule("1");
    Lines.push_back(L.Say(": the boot-option service is not called"));
  }
  return Lines;
}

// The comma expression registers Tell while the program's static objects are initialised; the
// constant exists only to carry that call. In a static library the linker must take in this object
// file, or the hook has no story.
const bool kRegistered = (RegisterHookStory(0x10030, Tell), true);

}  // namespace
}  // namespace hooksim
