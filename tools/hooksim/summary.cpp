#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "sim/firmware/platform.h"
#include "sim/report/capsule_checks.h"
#include "sim/trace/device_path_printer.h"
#include "sim/trace/guid_names.h"
#include "sim/report/hook_handlers.h"
#include "sim/scenario/memory_type_tables.h"
#include "sim/trace/variable_describe.h"
#include "stories.h"
#include "variable_changes.h"

namespace hooksim {
namespace {

using sim::TraceEvent;
using Events = std::vector<TraceEvent>;

// json::value gives the default for a missing key but throws when the key holds another type or
// the data is not an object, so this and Str depend on the trace storing strings under these keys.
std::string Op(const TraceEvent &E) { return E.Data.value("op", std::string()); }
bool Is(const TraceEvent &E, const char *Kind, const char *O) { return E.Kind == Kind && Op(E) == O; }
std::string Str(const TraceEvent &E, const char *Key) { return E.Data.value(Key, std::string()); }
uint64_t Num(const TraceEvent &E, const char *Key) {
  const auto It = E.Data.find(Key);
  // Anything not stored as an unsigned number gives 0, a missing key included. For "status" that
  // equals EFI_SUCCESS, so a test for non-zero finds only recorded failures.
  return It != E.Data.end() && It->is_number_unsigned() ? It->get<uint64_t>() : 0;
}
std::vector<uint8_t> Bytes(const TraceEvent &E) {
  const auto It = E.Data.find("data");
  return It != E.Data.end() && It->is_array() ? It->get<std::vector<uint8_t>>() : std::vector<uint8_t>();
}

bool IsOptionName(const std::string &N, const char *Prefix) {
  const std::string P = Prefix;
  // The length test rejects "BootOrder", and the digit test rejects "BootNext", which is as long
  // as "Boot0001". Lower-case hex digits do not match.
  if (N.size() != P.size() + 4 || N.rfind(P, 0) != 0) return false;
  return N.find_first_not_of("0123456789ABCDEF", P.size()) == std::string::npos;
}

// A Driver#### option the driver collects: that name under the global GUID.
bool IsDriverOption(const TraceEvent &E) {
  return IsOptionName(Str(E, "name"), "Driver") && Str(E, "guid") == "gEfiGlobalVariableGuid";
}

std::string HexId(uint64_t V) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), "0x%llX", static_cast<unsigned long long>(V));
  return Buf;
}

// A unit of the boot: a hook call, a callback run, a notification or a driver call at the top
// level, from its first event to the one after its last.
struct Unit {
  enum class What { Start, Hook, Callback, Notify, Call } Kind;
  size_t Begin, End;
};

// Makes one pass with a nesting counter, so whatever runs inside a top-level call belongs to that
// call's unit. A hook call at 3 with a driver call from 4 to 6 inside it and its return at 8 gives
// the single unit [3, 9).
std::vector<Unit> Units(const Events &E) {
  std::vector<Unit> Out;
  int Depth = 0;
  std::optional<size_t> Open;  // a notification at the top level, until the next step begins
  const auto Close = [&](size_t At) {
    // While Open is set the last unit is the notification, because Close runs before another unit
    // is added at the top level. That is why Out.back() is the right one to end.
    if (Open) Out.back().End = At;
    Open.reset();
  };
  for (size_t I = 0; I < E.size(); ++I) {
    const TraceEvent &Ev = E[I];
    const std::string O = Op(Ev);
    const bool Opens = (Ev.Kind == "hook" && O == "call") || (Ev.Kind == "callback" && O == "run") ||
                       (Ev.Kind == "call" && O == "call") || (Ev.Kind == "image" && O == "entry");
    const bool Closes = ((Ev.Kind == "hook" || Ev.Kind == "call") && O == "returned") ||
                        (Ev.Kind == "callback" && O == "returned") || (Ev.Kind == "image" && O == "entry_returned");
    // The platform's own steps end an open notification too, though they start no unit; otherwise
    // their events would be counted as the notification's work.
    if (Depth == 0 && (Opens || Is(Ev, "protocol", "platform_install") || Is(Ev, "group", "platform_signal") ||
                       Is(Ev, "group", "member_added"))) {
      Close(I);
    }
    if (Opens) {
      if (Depth == 0) {
        const Unit::What K = Ev.Kind == "hook" ? Unit::What::Hook
                             : Ev.Kind == "callback" ? Unit::What::Callback
                             : Ev.Kind == "call" ? Unit::What::Call
                                                 : Unit::What::Start;
        // The end is provisional and corrected at the matching return. A call that does not
        // return, as when the boot resets inside it, keeps E.size() and so runs to the end of the
        // trace.
        Out.push_back({K, I, E.size()});
      }
      ++Depth;
      continue;
    }
    // A return without an open call is ignored here, which keeps Depth from going below zero.
    if (Closes && Depth > 0) {
      if (--Depth == 0) Out.back().End = I + 1;
      continue;
    }
    // A notification has no closing event, so it lasts until the next top-level step. One raised
    // inside a call starts no unit and stays part of that call.
    if (Depth == 0 && Is(Ev, "notify", "notify")) {
      Close(I);
      const std::string F = Str(Ev, "function");
      // The platform's own signal and the empty notifications of the event-group hooks decide nothing.
      if (F == "PlatformSignalNotify" || F == "EmptyNotify") continue;
      Out.push_back({Unit::What::Notify, I, E.size()});
      Open = I;
    }
  }
  return Out;
}

std::vector<const TraceEvent *> In(const Events &E, const Unit &U, const char *Kind, const char *O = nullptr) {
  std::vector<const TraceEvent *> Out;
  for (size_t I = U.Begin; I < U.End; ++I) {
    // With O null the events of the kind match whatever their op. The pointers refer into E, which
    // has to outlive the result.
    if (E[I].Kind == Kind && (O == nullptr || Op(E[I]) == O)) Out.push_back(&E[I]);
  }
  return Out;
}

// The story lines of a hook call, in order (without their indent).
std::vector<std::string> StoryLines(const Events &E, const Unit &U) {
  std::vector<std::string> Out;
  for (const TraceEvent *S : In(E, U, "story")) {
    std::string Line = S->Text;
    // For a line of blanks find_first_not_of returns npos; the min turns that into the line's
    // size, so substr gives "" instead of throwing.
    Out.push_back(Line.substr(std::min(Line.size(), Line.find_first_not_of(' '))));
  }
  return Out;
}

std::string Join(const std::vector<std::string> &Parts, const std::string &Sep) {
  std::string Out;
  // The separator depends on whether Out is still empty, not on the part's position, so empty
  // parts at the front leave no separator: "" and "a" give "a".
  for (const std::string &P : Parts) Out += (Out.empty() ? "" : Sep) + P;
  return Out;
}

// ---- one decision per handler --------------------------------------------------------------

DecisionRow EventGroup(const Events &E, const Unit &U, const std::string &Handler) {
  DecisionRow R{.Handler = Handler};
  std::string Group;
  for (const TraceEvent *C : In(E, U, "event", "create")) {
    // The group's name comes from the event created with the empty notification; an event with
    // another notify function is passed over. If several match, the last one counts.
    if (!Str(*C, "group").empty() && Str(*C, "notify") == "EmptyNotify") Group = Str(*C, "group");
  }
  std::vector<std::string> Ran;
  for (const TraceEvent *M : In(E, U, "group", "member_ran")) Ran.push_back("\"" + Str(*M, "label") + "\"");
  // Without such an event no group can be named, and the row is marked as a refusal.
  if (Group.empty()) {
    R.Decision = "no event created: the group is not signalled";
    R.Refusal = true;
    return R;
  }
  R.Decision = "signalled " + Group;
  R.Reason = Ran.empty() ? "no other driver's event is in the group" : "ran: " + Join(Ran, ", ");
  return R;
}

DecisionRow ConnectPolicy(const Events &E, const Unit &U, const std::string &Handler) {
  DecisionRow R{.Handler = Handler};
  for (const TraceEvent *P : In(E, U, "policy", "decision")) {
    // The handlers of one hook phase are all given the same span, so the decision has to be
    // matched by handler name. The first match makes the row.
    if (Str(*P, "handler") != Handler) continue;
    const nlohmann::json &D = P->Data;
    const bool Fast = D.value("fast_path", false);
    std::vector<std::string> Facts = {D.value("legacy_bios", false) ? "legacy BIOS present" : "legacy BIOS absent",
                                      D.value("s4_resume", false) ? "an S4 resume" : "not an S4 resume",
                                      D.value("full_connect_required", false) ? "full connect forced" : "full connect not forced",
                                      D.value("windows_boot_manager_first", false) ? "Windows Boot Manager first"
                                                                                   : "Windows Boot Manager not first"};
    std::vector<std::string> Connected;
    for (const auto &C : D.value("connected", nlohmann::json::array())) {
      std::string Text = C.value("device", std::string());
      if (!C.value("remaining", std::string()).empty()) Text += " +" + C.value("remaining", std::string());
      // Only neighbouring repeats are merged: A, A, B, A counts as three, and the order of
      // connecting stays visible.
      if (Connected.empty() || Connected.back() != Text) Connected.push_back(Text);
    }
    R.Decision = std::string(Fast ? "fast path" : "not the fast path") + ": ";
    // Only this handler's row tells whether the platform state was asked and what it answered.
    if (Handler == "FastBootConnectNotify") {
      R.Decision += D.value("platform_state_asked", false)
                        ? (D.value("lists_processed", false) ? "the platform state asks for a connect; " : "the platform state asks for nothing; ")
                        : "the platform state is not asked; ";
    }
    // Names are listed for up to three entries; four give just "connected 4 devices".
    R.Decision += Connected.empty() ? "nothing connected"
                                    : "connected " + std::to_string(Connected.size()) + (Connected.size() == 1 ? " device" : " devices") +
                                          (Connected.size() <= 3 ? " (" + Join(Connected, ", ") + ")" : "");
    R.Reason = Join(Facts, ", ");
    return R;
  }
  R.Decision = "no decision recorded";
  return R;
}

DecisionRow DriverOptionRegistration(const Events &E, const Unit &U, const std::string &Handler) {
  DecisionRow R{.Handler = Handler};
  // A registration found in the span decides the row, whatever the lookups before it returned.
  // Only without one is a failed locate of the protocol looked for, and with neither the row says
  // nothing was done.
  for (const TraceEvent *C : In(E, U, "callback", "register")) {
    if (C->Data.value("id", 0u) == 5) {
      R.Decision = "registered callback Id 5 (" + Str(*C, "callback") + ")";
      R.Reason = "the boot manager runs it when it processes the driver options";
      return R;
    }
  }
  for (const TraceEvent *L : In(E, U, "protocol", "locate")) {
    if (Str(*L, "guid") == "gBootManagerCallbackProtocolGuid" && Num(*L, "status") != 0) {
      R.Decision = "not registered";
      R.Reason = "BOOT_MANAGER_CALLBACK_PROTOCOL is not installed";
      R.Refusal = true;
      return R;
    }
  }
  R.Decision = "nothing done";
  R.Reason = "the callback is registered once per boot";
  return R;
}

DecisionRow Capsule(const Events &E, const Unit &U, const std::string &Handler, UINT32 BootMode) {
  DecisionRow R{.Handler = Handler};
  // The slice starts at the hook call but runs to the end of the trace, not to U.End, so the
  // verdict can also rest on events after the call returned.
  const Events Slice(E.begin() + static_cast<std::ptrdiff_t>(U.Begin), E.end());
  const sim::CapsuleVerdict V = sim::CapsuleOutcome(Slice, BootMode);
  if (!V.Shown) {
    R.Decision = "nothing done";
    R.Reason = "not a flash-update boot (the boot mode is " + std::to_string(BootMode) + ")";
    return R;
  }
  R.Decision = "update capsule " + V.Decision;
  R.Reason = V.Reason;
  R.Refusal = V.Decision == "refused";
  return R;
}

// Builds a row from the wording of the story lines, matched by prefixes and phrases. A change to
// those texts has to be repeated here, or the lines fall into the wrong column or out of the row.
// Area selects the reading: "wol", "ratio", and Thunderbolt for anything else.
DecisionRow FromStory(const Events &E, const Unit &U, const std::string &Handler, const std::string &Area) {
  DecisionRow R{.Handler = Handler};
  std::vector<std::string> Lines = StoryLines(E, U);
  if (Area == "wol") {
    std::vector<std::string> Mine;
    for (const std::string &L : Lines) {
      // Lines with none of these marks are left out of the row.
      if (L.find("Wake-on-LAN") != std::string::npos || L.find("LWO") != std::string::npos || L.rfind("state ", 0) == 0) {
        Mine.push_back(L);
      }
    }
    if (Mine.empty()) return {.Handler = Handler, .Decision = "nothing told"};
    // The last matching line is taken as the outcome, and those before it become the reason.
    R.Decision = Mine.back();
    Mine.pop_back();
    R.Reason = Join(Mine, "; ");
    return R;
  }
  if (Area == "ratio") {
    std::string Chosen, Ec;
    std::vector<std::string> Rest;
    for (const std::string &L : Lines) {
      if (L.rfind("chosen: ", 0) == 0) {
        // The 8 here and the 34 below are the lengths of the prefixes just matched, and must
        // change with them.
        Chosen = L.substr(8);
      } else if (L.rfind("ratio decision from EC registers: ", 0) == 0) {
        Ec = "EC " + L.substr(34);
      } else if (L.rfind("no boot ratio", 0) == 0) {
        R.Decision = L;
        R.Refusal = true;
      } else {
        Rest.push_back(L);
      }
    }
    // A "no boot ratio" line overrides the rest: the row is a refusal and the other lines are
    // dropped.
    if (!R.Decision.empty()) return R;
    if (Chosen.empty()) return {.Handler = Handler, .Decision = "nothing done"};
    R.Decision = Chosen + (Rest.empty() ? "" : "; " + Join(Rest, "; "));
    R.Reason = Ec;
    // One further line that mentions a failure is enough to mark the row, even though a ratio was
    // chosen.
    for (const std::string &L : Rest) R.Refusal |= L.find("failed") != std::string::npos;
    return R;
  }
  // Thunderbolt: the head line says what was read and decided, each controller its outcome.
  std::vector<std::string> Outcomes;
  std::string Returned;
  for (const std::string &L : Lines) {
    if (L.rfind("controller behind ", 0) == 0) Outcomes.push_back(L);
    // Adding 1 skips the leading space but keeps the word, so "X returned EFI_SUCCESS" leaves
    // "returned EFI_SUCCESS". The last such line wins.
    if (L.find(" returned ") != std::string::npos) Returned = L.substr(L.find(" returned ") + 1);
  }
  if (Lines.empty()) return {.Handler = Handler, .Decision = "nothing told"};
  std::string Head = Lines.front();
  // Keeps what follows the colon and its space. With no colon, or nothing after it, the head
  // becomes empty, and the clamps keep substr from throwing.
  if (Head.rfind("Thunderbolt sync", 0) == 0) Head = Head.substr(std::min(Head.size(), Head.find_first_of(":") == std::string::npos ? Head.size() : Head.find(':') + 2));
  // When controllers have outcomes of their own, those are the decision and the head moves to the
  // reason; otherwise the head is the decision itself.
  R.Decision = Outcomes.empty() ? (Head.empty() ? "nothing done" : Head) : Join(Outcomes, "; ");
  if (!Returned.empty()) R.Decision += "; " + Returned;
  R.Reason = Outcomes.empty() ? "" : Head;
  // Two things mark a refusal: a told return status without EFI_SUCCESS, or, below, a controller
  // line that says "refused".
  R.Refusal = Returned.find("EFI_SUCCESS") == std::string::npos && !Returned.empty();
  for (const std::string &L : Outcomes) R.Refusal |= L.find("refused") != std::string::npos;
  return R;
}

DecisionRow NetworkCard(const Events &E, const Unit &U, const std::string &Handler) {
  DecisionRow R{.Handler = Handler};
  size_t Done = 0;
  // The first and last events of the unit are the call and its return, so they are left out, as
  // are the story events inserted before the return. A hook that did nothing thus counts 0.
  for (size_t I = U.Begin + 1; I + 1 < U.End; ++I) Done += E[I].Kind == "story" ? 0 : 1;
  R.Decision = Done == 0 ? "nothing done" : "checked the network card (" + std::to_string(Done) + " events)";
  R.Reason = Done == 0 ? "its gate is closed on this platform" : "";
  return R;
}

// ---- callbacks and notifications -----------------------------------------------------------

// The file path of a load option's bytes (EFI_LOAD_OPTION: attributes, FilePathListLength,
// the NUL-terminated description, then the path), or nullopt where the bytes do not hold one.
std::optional<std::vector<uint8_t>> OptionFilePath(const std::vector<uint8_t> &D) {
  if (D.size() < 6) return std::nullopt;
  const size_t PathLength = D[4] | D[5] << 8;
  size_t At = 6;
  while (At + 1 < D.size() && (D[At] | D[At + 1]) != 0) At += 2;
  At += 2;
  if (At > D.size() || PathLength > D.size() - At) return std::nullopt;
  return std::vector<uint8_t>(D.begin() + static_cast<std::ptrdiff_t>(At), D.begin() + static_cast<std::ptrdiff_t>(At + PathLength));
}

// Which Driver#### option a LoadImage was for: the driver collects every option before it
// loads any, so the option read last says nothing; the path LoadImage was given does. Options
// are the paths each Driver#### was read with so far in the boot; where several options share
// the path, the first of them in DriverOrder not yet loaded since DriverOrder was read.
class OptionsByPath {
 public:
  void Read(const std::string &Name, const std::vector<uint8_t> &Data) {
    if (const auto Path = OptionFilePath(Data)) Paths_[Name].insert(sim::DevicePathToText(*Path));
  }
  void Order(const std::vector<uint8_t> &Data) {
    Order_.clear();
    for (size_t I = 0; I + 1 < Data.size(); I += 2) {
      char Buf[12];
      std::snprintf(Buf, sizeof(Buf), "Driver%04X", Data[I] | Data[I + 1] << 8);
      Order_.push_back(Buf);
    }
    Loaded_.clear();
  }
  // "Driver0002", or "" when no option read so far has that path.
  std::string Loaded(const std::string &Path) {
    std::vector<std::string> Candidates;
    for (const auto &[Name, Seen] : Paths_) {
      if (Seen.count(Path) != 0) Candidates.push_back(Name);
    }
    std::string Chosen = Candidates.size() == 1 ? Candidates.front() : "";
    for (const std::string &Name : Order_) {
      if (!Chosen.empty()) break;
      if (Loaded_.count(Name) == 0 && std::find(Candidates.begin(), Candidates.end(), Name) != Candidates.end()) Chosen = Name;
    }
    if (!Chosen.empty()) Loaded_.insert(Chosen);
    return Chosen;
  }

 private:
  std::map<std::string, std::set<std::string>> Paths_;
  std::vector<std::string> Order_;
  std::set<std::string> Loaded_;
};

DecisionRow DriverOptions(const Events &E, const Unit &U) {
  DecisionRow R{.Handler = "DriverOptionCallback"};
  std::vector<std::string> Started;
  OptionsByPath Options;
  std::map<std::string, std::string> OptionOfImage;  // image label -> its option, until it starts
  std::optional<std::vector<uint8_t>> BootOrderFirst, BootOrderLast;
  std::string DriverOrderChange;
  // Options read in earlier calls of the boot count too: the driver keeps what it collected.
  for (size_t I = 0; I < U.Begin; ++I) {
    if (Is(E[I], "variable", "get") && Num(E[I], "status") == 0 && IsDriverOption(E[I])) {
      Options.Read(Str(E[I], "name"), Bytes(E[I]));
    }
  }
  for (size_t I = U.Begin; I < U.End; ++I) {
    const TraceEvent &Ev = E[I];
    const std::string Name = Str(Ev, "name");
    if (Is(Ev, "variable", "get") && Num(Ev, "status") == 0 && Ev.Data.contains("data")) {
      if (IsDriverOption(Ev)) Options.Read(Name, Bytes(Ev));
      if (Name == "DriverOrder") Options.Order(Bytes(Ev));
      if (Name == "BootOrder") {
        if (!BootOrderFirst) BootOrderFirst = Bytes(Ev);
        BootOrderLast = Bytes(Ev);
      }
    }
    const std::string Refused = Num(Ev, "status") == 0 ? "" : " = " + sim::StatusName(Num(Ev, "status"));
    if (Is(Ev, "variable", "set") && Name == "DriverOrder") DriverOrderChange = "DriverOrder -> " + OrderText(Bytes(Ev)) + Refused;
    if (Is(Ev, "variable", "delete") && Name == "DriverOrder") DriverOrderChange = "DriverOrder deleted" + Refused;
    if (Is(Ev, "image", "load")) {
      const std::string Option = Options.Loaded(Str(Ev, "path"));
      if (Num(Ev, "status") != 0) {
        Started.push_back((Option.empty() ? "" : Option + " ") + "not loaded (" + sim::StatusName(Num(Ev, "status")) + ")");
      } else {
        OptionOfImage[Str(Ev, "label")] = Option;
      }
    }
    if (Is(Ev, "image", "started")) {
      const std::string Option = OptionOfImage[Str(Ev, "label")];
      Started.push_back((Option.empty() ? "" : Option + " ") + "\"" + Str(Ev, "label") + "\" started: " +
                        sim::StatusName(Num(Ev, "status")));
    }
  }
  // The boot ended in this call when a reset is its last event (the emulator's own closing
  // line, with an image, comes after the end of the boot).
  size_t Last = E.size();
  while (Last > 0 && E[Last - 1].Kind == "emulator") --Last;
  const bool Reset = U.End >= Last && Last > 0 && Is(E[Last - 1], "reset", "reset");
  std::string Order;
  if (BootOrderFirst && BootOrderLast && *BootOrderFirst != *BootOrderLast) {
    Order = "BootOrder " + OrderText(*BootOrderFirst) + " -> " + OrderText(*BootOrderLast);
  }
  std::vector<std::string> Parts;
  if (Started.empty()) Parts.push_back("no driver option started");
  Parts.insert(Parts.end(), Started.begin(), Started.end());
  if (!DriverOrderChange.empty()) Parts.push_back(DriverOrderChange);
  if (!Order.empty()) Parts.push_back(Order + (Reset ? ": warm reset" : ""));
  R.Decision = Join(Parts, "; ");
  if (Reset && Order.empty()) R.Decision += "; reset";
  R.Reason = !Order.empty() ? "a started driver changed BootOrder, which the boot manager read before"
             : Started.empty() ? "DriverOrder names no option that is active and valid"
                               : "BootOrder unchanged: no restart";
  for (const std::string &S : Started) R.Refusal |= S.find("EFI_SUCCESS") == std::string::npos;
  return R;
}

// Memory type entries (type, pages) of a MemoryTypeInformation-shaped record.
std::map<uint32_t, uint32_t> Entries(const std::vector<uint8_t> &D) {
  std::map<uint32_t, uint32_t> Out;
  for (size_t I = 0; I + 8 <= D.size(); I += 8) {
    // Each entry is two little-endian 32-bit numbers, type then pages: 04 00 00 00 10 02 00 00 is
    // type 4 with 0x210 pages. The top byte is cast first because shifting it by 24 as an int
    // could reach the sign bit. A type that occurs twice keeps its last pages, and an incomplete
    // entry at the end is ignored.
    Out[D[I] | D[I + 1] << 8 | D[I + 2] << 16 | static_cast<uint32_t>(D[I + 3]) << 24] =
        D[I + 4] | D[I + 5] << 8 | D[I + 6] << 16 | static_cast<uint32_t>(D[I + 7]) << 24;
  }
  return Out;
}

DecisionRow MemoryRecord(const Events &E, const Unit &U, const std::string &Handler, const char *Written) {
  DecisionRow R{.Handler = Handler};
  std::vector<uint8_t> Before, Record;
  const TraceEvent *Write = nullptr, *Deleted = nullptr;
  std::optional<uint64_t> RecordRead;  // the status of the last read of the record
  for (size_t I = U.Begin; I < U.End; ++I) {
    const TraceEvent &Ev = E[I];
    if (Is(Ev, "variable", "get") && Str(Ev, "name") == "LastMemoryMapInfomation" && Num(Ev, "status") != EFI_BUFFER_TOO_SMALL) {
      RecordRead = Num(Ev, "status");
    }
    if (Is(Ev, "variable", "get") && Num(Ev, "status") == 0 && Ev.Data.contains("data")) {
      if (Str(Ev, "name") == Written) Before = Bytes(Ev);
      if (Str(Ev, "name") == "LastMemoryMapInfomation") Record = Bytes(Ev);
    }
    if (Is(Ev, "variable", "set") && Str(Ev, "name") == Written) Write = &Ev;
    if (Is(Ev, "variable", "delete") && Str(Ev, "name") == Written) Deleted = &Ev;
  }
  // Without a record the sync deletes the variable: there is nothing to fold.
  if (Deleted != nullptr) {
    R.Decision = std::string(Written) + " deleted";
    R.Reason = RecordRead == EFI_NOT_FOUND ? "there is no LastMemoryMapInfomation record to build it from" : "";
    if (Num(*Deleted, "status") != 0) {
      R.Decision += " = " + sim::StatusName(Num(*Deleted, "status"));
      R.Refusal = true;
    }
    return R;
  }
  if (Write == nullptr) {
    R.Decision = std::string(Written) + " not written";
    bool Read = false, Forwarded = false;
    for (size_t I = U.Begin; I < U.End; ++I) {
      Read |= Is(E[I], "variable", "get");
      Forwarded |= Is(E[I], "callback", "forward");
    }
    if (RecordRead && *RecordRead != 0 && *RecordRead != EFI_NOT_FOUND) {
      R.Reason = "LastMemoryMapInfomation could not be read (" + sim::StatusName(*RecordRead) + "): left as it is";
    } else if (!Read) {
      // The work is done once a boot; before it is done, a missing table or HOB ends the call
      // without a read (and, for the callback, without passing it on).
      R.Reason = Forwarded || Handler == "SyncMemoryTypeInformation" ? "done once already in this boot"
                                                                     : "nothing to record from (no statistics table or no MemoryTypeInformation HOB)";
    } else {
      R.Reason = Before.empty() && Record.empty() ? "nothing to record from" : "it already holds these pages";
    }
    return R;
  }
  const std::vector<uint8_t> After = Bytes(*Write);
  const std::map<uint32_t, uint32_t> Old = Entries(Before.empty() ? Record : Before), New = Entries(After);
  std::vector<std::string> Changed;
  for (const auto &[Type, Pages] : New) {
    const auto It = Old.find(Type);
    if (Type == 15) continue;
    if (It == Old.end()) {
      Changed.push_back(sim::MemoryTypeName(Type) + " " + HexId(Pages) + (Old.empty() ? "" : " (new)"));
    } else if (It->second != Pages) {
      Changed.push_back(sim::MemoryTypeName(Type) + " " + HexId(It->second) + " -> " + HexId(Pages));
    }
  }
  R.Decision = std::string(Written) + " written (" + std::to_string(After.size() / 8) + " entries)";
  R.Reason = Changed.empty()                   ? "the same pages as before"
             : Before.empty() && Record.empty() ? "pages: " + Join(Changed, ", ")
             : std::string(Before.empty() && Written != std::string("LastMemoryMapInfomation") ? "pages against the record: "
                                                                                               : "pages against before: ") +
                   Join(Changed, ", ");
  if (Num(*Write, "status") != 0) {
    R.Decision += " = " + sim::StatusName(Num(*Write, "status"));
    R.Refusal = true;
  }
  return R;
}

}  // namespace

// Lists the units as labelled spans, including hook calls whose phase has no handler, which
// BootDecisions gathers in one row. Begin and End are indices into the list passed in.
std::vector<CallSpan> TopLevelCalls(const Events &E) {
  std::vector<CallSpan> Out;
  for (const Unit &U : Units(E)) {
    const TraceEvent &First = E[U.Begin];
    std::string Call;
    switch (U.Kind) {
      case Unit::What::Start: Call = "start-up"; break;
      case Unit::What::Hook:
        Call = "hook " + HexId(First.Data.value("hook", 0u)) + " phase " + std::to_string(First.Data.value("phase", 0u));
        break;
      case Unit::What::Callback: Call = "callback Id " + std::to_string(First.Data.value("id", 0u)); break;
      case Unit::What::Notify: Call = "notify " + Str(First, "function"); break;
      case Unit::What::Call: Call = "call " + Str(First, "function"); break;
    }
    Out.push_back({Call, U.Begin, U.End});
  }
  return Out;
}

std::vector<DecisionRow> BootDecisions(const Events &E, UINT32 BootMode) {
  std::vector<DecisionRow> Rows;
  std::vector<std::string> Idle;  // hook calls whose phase has no handler
  for (const Unit &U : Units(E)) {
    const TraceEvent &First = E[U.Begin];
    // Fills the columns that depend on the unit and not on the handler, so the functions above
    // need not know where they were called from. Event is an index into E as given.
    const auto Add = [&](DecisionRow R, const std::string &Call) {
      R.Call = Call;
      R.Event = U.Begin;
      R.TimeUs = First.TimeUs;
      Rows.push_back(std::move(R));
    };
    switch (U.Kind) {
      case Unit::What::Start: {
        std::vector<std::string> Did;
        for (size_t I = U.Begin; I < U.End; ++I) {
          const TraceEvent &Ev = E[I];
          // These notes are collected in trace order and become the reason of the start-up row.
          if (Is(Ev, "callback", "register")) Did.push_back("registered callback Id " + std::to_string(Ev.Data.value("id", 0)));
          if (Is(Ev, "protocol", "register_notify")) Did.push_back("waits for " + Str(Ev, "guid"));
          if (Is(Ev, "event", "create") && !Str(Ev, "group").empty()) Did.push_back("joined " + Str(Ev, "group"));
          if (Is(Ev, "variable", "delete")) Did.push_back("deleted " + Str(Ev, "name"));
        }
        // The comparison with Begin protects the access to U.End - 1. If the boot ended inside the
        // entry point, the unit's last event is not the return and the row says so.
        const bool Returned = U.End <= E.size() && U.End > U.Begin && Is(E[U.End - 1], "image", "entry_returned");
        DecisionRow R{.Handler = "_ModuleEntryPoint"};
        R.Decision = Returned ? "returned " + sim::StatusName(Num(E[U.End - 1], "status")) : "did not return";
        R.Reason = Join(Did, "; ");
        R.Refusal = !Returned;
        Add(R, "start-up");
        break;
      }
      case Unit::What::Hook: {
        const UINT32 Hook = First.Data.value("hook", 0u), Phase = First.Data.value("phase", 0u);
        const std::string Call = "hook " + HexId(Hook) + " phase " + std::to_string(Phase);
        // The handlers come from the simulator's table for this hook and phase, not from the
        // trace. Several handlers give several rows with the same call, event and time.
        const std::vector<std::string> Handlers = sim::HookHandlerNames(Hook, Phase);
        if (Handlers.empty()) {
          Idle.push_back(HexId(Hook) + "/" + std::to_string(Phase));
          break;
        }
        for (const std::string &H : Handlers) {
          if (H.rfind("SignalEventGroup", 0) == 0) {
            Add(EventGroup(E, U, H), Call);
          } else if (H.rfind("FastBootConnect", 0) == 0) {
            Add(ConnectPolicy(E, U, H), Call);
          } else if (H == "RegisterDriverOptionCallback") {
            Add(DriverOptionRegistration(E, U, H), Call);
          } else if (H == "SecureFlashAuthenticate") {
            Add(Capsule(E, U, H, BootMode), Call);
          } else if (H == "TbtSyncSecurityLevel") {
            Add(FromStory(E, U, H, "tbt"), Call);
          } else if (H == "WolBootOptionHook") {
            Add(FromStory(E, U, H, "wol"), Call);
          } else if (H == "CpuBootRatioHook") {
            Add(FromStory(E, U, H, "ratio"), Call);
          } else if (H == "CheckNetworkCardAuthorization") {
            Add(NetworkCard(E, U, H), Call);
          } else {
            // A handler with no reader of its own still gets a row, so a newly added one shows up
            // before it is explained here.
            Add({.Handler = H, .Decision = "ran"}, Call);
          }
        }
        break;
      }
      case Unit::What::Callback: {
        const unsigned Id = First.Data.value("id", 0u);
        const std::string Call = "callback Id " + std::to_string(Id);
        // The callback's name is the last word of the event's text. With no space rfind returns
        // npos, npos + 1 is 0, and the whole text is taken.
        const std::string Name = First.Text.substr(First.Text.rfind(' ') + 1);
        if (Name == "DriverOptionCallback") {
          Add(DriverOptions(E, U), Call);
        } else if (Name == "SaveLastMemoryMapInfo") {
          Add(MemoryRecord(E, U, Name, "LastMemoryMapInfomation"), Call);
        } else {
          Add({.Handler = Name, .Decision = First.Text}, Call);
        }
        break;
      }
      case Unit::What::Notify: {
        const std::string F = Str(First, "function");
        if (F == "SyncMemoryTypeInformation") {
          Add(MemoryRecord(E, U, F, "MemoryTypeInformation"), "notification");
        } else if (F == "FastBootConnectNotify") {
          Add(ConnectPolicy(E, U, F), "notification");
        } else {
          bool Driver = false;
          // The unit's first event is the notification itself. If only group or further notify
          // events follow, no driver work was seen and the row is left out.
          for (size_t I = U.Begin + 1; I < U.End; ++I) Driver |= E[I].Kind != "group" && E[I].Kind != "notify";
          if (Driver) Add({.Handler = F, .Decision = "ran"}, "notification");
        }
        break;
      }
      case Unit::What::Call: {
        const std::string F = Str(First, "function");
        const bool Returned = U.End > U.Begin && Is(E[U.End - 1], "call", "returned");
        DecisionRow R{.Handler = F};
        // The returned event's own text serves as the decision, so it is shown as the trace has
        // it.
        R.Decision = Returned ? E[U.End - 1].Text : "did not return";
        Add(R, "driver call");
        break;
      }
    }
  }
  // Hook calls without a handler share one row at the end, as id/phase pairs, to keep them from
  // crowding out the decisions. The row bypasses Add because it belongs to no single event.
  if (!Idle.empty()) Rows.push_back({.Call = "no handler", .Decision = "hook calls whose phase runs no handler: " + Join(Idle, ", ")});
  return Rows;
}

}  // namespace hooksim
