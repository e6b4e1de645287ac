// Hook 0x10011 phase 2: the Thunderbolt level synchronisation told for a person. What the
// handler read and decided, then for each controller its sequence as steps with their
// simulated time (handles disconnected, pad driven, bus lent, presence, probe, level read,
// progress, level set, left, back, read back, each restoration), the restart notice, the
// variables written, and the status the handler returned.
//
// Only what the trace shows is told: raw hardware accesses and pool traffic are passed over
// (whether the trace has them depends on the field that describes the hardware and on --hw), a
// wait is told from its stalls and from the presence changes the controller model recorded
// during it, and every number comes from an event the line names.
#include <deque>
#include <optional>

#include "core/platform_variables.h"
#include "sim/scenario/record_layouts.h"
#include "stories.h"
#include "thunderbolt/tbt_info_hob.h"
#include "thunderbolt/tbt_variables.h"

namespace hooksim {
namespace {

using sim::TraceEvent;

// Stall length is what tells the waits apart: runs of this length are taken as presence waits,
// runs of kBusStepUs as waits on the controller's configuration space or on its leaving and
// returning.
constexpr uint64_t kPresenceStepUs = 100000;  // TbtWaitForDevicePresence samples every 100 ms
constexpr uint64_t kBusStepUs = 10000;        // the command-register waits, every 10 ms
// 500 samples of 10 ms are 5 s; a run this long with no presence change recorded in it is told as
// the configuration space not answering, while 499 samples count as an answer.
constexpr uint64_t kBusWaitSamples = 500;
// Levels from 3 upward are shown as a plain number and never as "already at level", even when the
// desired level holds the same number.
constexpr uint8_t kFirstUndefinedLevel = 3;

// An event without an "op" gives an empty string, so the comparisons against operation names
// simply fail for it.
std::string Op(const TraceEvent &E) { return E.Data.value("op", std::string()); }
bool Is(const TraceEvent &E, const char *Kind, const char *O) { return E.Kind == Kind && Op(E) == O; }

// "00:1C.4" from "root port 00:1C.4" or "Thunderbolt controller behind 00:1C.4"; a
// disconnect's device path gives it as its first PCI node.
std::string RootPortOf(const TraceEvent &E) {
  // Gives an empty string whenever no root port can be told, which callers must test for. Device
  // events need one of the two prefixes; a device text of another form yields nothing even if it
  // contains an address.
  const std::string Device = E.Data.value("device", std::string());
  if (E.Kind == "connect") {
    unsigned Dev = 0, Fn = 0;
    const size_t P = Device.find("/Pci(");
    // Both numbers must parse. "/Pci(0x1C,0x4)" gives Dev 0x1C and Fn 4, printed as "00:1C.4"; the
    // bus is always written as 00 because the first PCI node of the path is the one used.
    if (P == std::string::npos || std::sscanf(Device.c_str() + P, "/Pci(0x%x,0x%x)", &Dev, &Fn) != 2) return "";
    char Buf[16];
    std::snprintf(Buf, sizeof(Buf), "00:%02X.%u", Dev, Fn);
    return Buf;
  }
  if (E.Kind != "device") return "";
  for (const char *Prefix : {"root port ", "Thunderbolt controller behind "}) {
    if (Device.rfind(Prefix, 0) == 0) return Device.substr(std::string(Prefix).size());
  }
  return "";
}

// "GPP_B5" from "GPIO GPP_B5 (port 0x6E register 0x07E0) DW0 = ...".
std::string PadNameOf(const TraceEvent &E) {
  // The name starts after the five characters of "GPIO " and runs up to " (", hence the length End
  // - 5. A text of another form gives an empty name.
  if (E.Text.rfind("GPIO ", 0) != 0) return "";
  const size_t End = E.Text.find(" (");
  return End == std::string::npos ? "" : E.Text.substr(5, End - 5);
}

// One controller's share of the trace. Items holds indices into the event list rather than copies,
// so every line told later can point back to the event it came from.
struct Controller {
  std::string RootPort;             // "" when no event named it
  std::optional<uint64_t> Pad;      // the force-power pad, once a write to it was seen
  std::vector<size_t> Items;        // its events, in order
};

// Works in two passes over one hook call: Attribute sorts the events into controllers and into the
// handler-wide lists, then the const methods turn those into lines. The telling depends on the
// first pass being complete, since the head line already says whether any controller was touched.
class Teller {
 public:
  Teller(const std::vector<TraceEvent> &Events, size_t Call, size_t Return) : E_(Events), Call_(Call), Return_(Return) {}

  // Gives no lines for a phase other than 2. Otherwise the order of the result is the head line,
  // each controller in the order it was first named, then the notice, the writes and the returned
  // status.
  std::vector<StoryLine> Tell() {
    if (E_[Call_].Data.value("phase", 0u) != 2) return {};
    // The platform description is recorded before the hook call, so the search covers the events
    // ahead of it; if there are several, the latest one counts.
    for (size_t I = 0; I < Call_; ++I) {
      if (Is(E_[I], "tbt", "platform")) Platform_ = I;
    }
    for (size_t I = Call_ + 1; I < Return_; ++I) Attribute(I);
    // Events still waiting for a name when the call ends must be handed over here, or they would
    // be missing from the story.
    EndPending();
    std::vector<StoryLine> Out;
    Out.push_back(Head());
    for (const Controller &C : Controllers_) Tell(C, Out);
    Tail(Out);
    return Out;
  }

 private:
  // Starts each line over the same event list, so the indices passed to Quote, Value, Bytes and
  // Covers refer to E_.
  StoryLine Line(const std::string &Words = "") const { return StoryLine(E_, Words); }

  // ---- which controller each event belongs to ------------------------------------------------

  Controller &ControllerAt(const std::string &RootPort) {
    // Finds the controller by root port or appends a new one, so a port met again later in the
    // call continues its existing entry. The reference stays valid when more controllers are
    // appended because the container is a deque.
    for (Controller &C : Controllers_) {
      if (C.RootPort == RootPort) return C;
    }
    Controllers_.push_back(Controller{RootPort, std::nullopt, {}});
    return Controllers_.back();
  }

  // The root port the platform description gives the controller with this force-power pad.
  std::string RootPortOfPad(uint64_t Pad) const {
    // Gives an empty string when no platform event was seen or no entry has this pad; Attribute
    // then has to place the pad write by its neighbours.
    if (!Platform_) return "";
    for (const auto &D : E_[*Platform_].Data.value("controllers", nlohmann::json::array())) {
      // An entry may have no pad or one that is not a number, and the type test comes before the
      // conversion because get would throw on such a value.
      if (D.contains("pad") && D["pad"].is_number_unsigned() && D["pad"].get<uint64_t>() == Pad) {
        return D.value("root_port", std::string());
      }
    }
    return "";
  }

  // The first pad write fixes the controller's pad; later writes are added to its events without
  // changing it, so a restoring write can be recognised by comparing with Pad.
  void Give(Controller &C, size_t I) {
    if (Is(E_[I], "device", "gpio_dw0") && !C.Pad) C.Pad = E_[I].Data.value("pad", 0ull);
    C.Items.push_back(I);
  }

  // Events that name no controller wait here until the next one that does: a step's first
  // events (no PCI I/O handles to disconnect, a pad the platform description does not name)
  // come before the first event of the step that names its root port.
  void Hold(size_t I) {
    // An event goes straight to the current controller only when nothing is waiting. Otherwise it
    // joins the queue, so that events keep their trace order.
    if (Pending_.empty() && Current_ != nullptr) return Give(*Current_, I);
    Pending_.push_back(I);
  }

  // The waiting events are handed over before event I, which keeps Items in ascending index order.
  // The run detection in Tell and the before and after comparisons of presence changes rely on
  // that order.
  void To(Controller &C, size_t I) {
    for (size_t P : Pending_) Give(C, P);
    Pending_.clear();
    Current_ = &C;
    Give(C, I);
  }

  // The events that follow belong to a controller an event still has to name.
  void NewStep() {
    // Leftover events are settled while Current_ still points to the old step; clearing it first
    // would lose the pad comparison in EndPending.
    EndPending();
    Current_ = nullptr;
  }

  // Settles events that no later event named. They go to the current controller, or to a new
  // nameless one when there is none or when the first waiting event writes a different pad.
  void EndPending() {
    if (Pending_.empty()) return;
    const TraceEvent &First = E_[Pending_.front()];
    const bool OtherPad = Is(First, "device", "gpio_dw0") &&
                          (Current_ == nullptr || !Current_->Pad || *Current_->Pad != First.Data.value("pad", 0ull));
    // The event index makes the temporary key unique, so ControllerAt appends a new entry instead
    // of finding an old one. With a first waiting event at index 812 the key is "pad 812".
    Controller &C = Current_ == nullptr || OtherPad ? ControllerAt("pad " + std::to_string(Pending_.front())) : *Current_;
    // The temporary key must not reach the reader. An empty RootPort is what Name, NameIn and
    // PadNamed take as "not named by an event".
    if (C.RootPort.rfind("pad ", 0) == 0) C.RootPort.clear();
    for (size_t P : Pending_) Give(C, P);
    Pending_.clear();
  }

  // Sorts one event. Variable accesses are kept for the whole handler, since they belong to no
  // single controller; notice, status and protocol lookup keep just their latest index; the rest
  // goes to a controller, waits for one, or is passed over.
  void Attribute(size_t I) {
    const TraceEvent &Ev = E_[I];
    const std::string O = Op(Ev);
    if (Ev.Kind == "variable" && O == "get") return Gets_.push_back(I);
    if (Ev.Kind == "variable" && (O == "set" || O == "delete")) return Sets_.push_back(I);
    if (Is(Ev, "sibling", "post_message")) Notice_ = I;
    if (Is(Ev, "handler", "returned")) Returned_ = I;
    if (Is(Ev, "protocol", "locate") && Ev.Data.value("guid", std::string()) == "gPostMessageProtocolGuid") PostLocate_ = I;
    // A disconnect carries a device path, so it can name its controller by itself and also claims
    // whatever was waiting before it.
    if (Ev.Kind == "connect" && O == "disconnect") return To(ControllerAt(RootPortOf(Ev)), I);
    if (Is(Ev, "protocol", "locate_handle_buffer") && Ev.Text.find("gEfiPciIoProtocolGuid") != std::string::npos) {
      // The search for the handles below a root port begins a controller's step.
      NewStep();
      // Only a failed search is kept, to be told as "no PCI I/O handles". After a successful one
      // the disconnect events tell the result. It is queued directly because NewStep has just
      // cleared Current_.
      if (Ev.Data.value("status", 0ull) != 0) Pending_.push_back(I);
      return;
    }
    if (Ev.Kind == "device") {
      if (O == "gpio_dw0") {
        const uint64_t Pad = Ev.Data.value("pad", 0ull);
        // The platform description is asked first because it identifies the controller even when
        // the pad write is the first event of its step.
        if (const std::string Port = RootPortOfPad(Pad); !Port.empty()) return To(ControllerAt(Port), I);
        // A write to the pad the current controller already used, as when the pad is driven back,
        // stays in the same step.
        if (Current_ != nullptr && Current_->Pad == Pad && Pending_.empty()) return Give(*Current_, I);
        // Another pad than the current controller's: a step whose root port is still to come.
        if (Current_ != nullptr && Current_->Pad && Pending_.empty()) NewStep();
        return Hold(I);
      }
      if (const std::string Port = RootPortOf(Ev); !Port.empty()) {
        // Other device operations are dropped even when they name a root port, since the telling
        // has no words for them.
        if (O == "root_port_bus" || O == "root_port_renumbered" || O == "tbt_present" || O == "tbt_absent" ||
            O.rfind("mailbox_", 0) == 0) {
          return To(ControllerAt(Port), I);
        }
      }
      // These accesses name no root port, so they follow the current controller or wait for the
      // next one. Writes to EC registers other than 1 are passed over.
      if (O == "pm1_enable" || (O == "ec_write" && Ev.Data.value("register", 0) == 1)) return Hold(I);
      return;
    }
    // Stalls, console clears and progress calls also carry no controller name and are placed by
    // their position in the trace alone.
    if (Is(Ev, "time", "stall") || Is(Ev, "screen", "clear") || Is(Ev, "sibling", "progress_show")) return Hold(I);
  }

  // ---- what the handler read ---------------------------------------------------------------

  std::optional<size_t> Get(const char *Name, bool Last = false) const {
    // Gives the first read of the variable, or the last one with Last set. The two differ for
    // Setup if the handler reads it more than once: the time-out comes from the last read, the
    // comparison in Written from the first.
    std::optional<size_t> Found;
    for (size_t I : Gets_) {
      if (E_[I].Data.value("name", std::string()) != Name) continue;
      Found = I;
      if (!Last) break;
    }
    return Found;
  }
  // A read counts only with status 0 and recorded data. The default of 1 makes an event without a
  // status count as failed.
  bool Read(std::optional<size_t> I) const { return I && E_[*I].Data.value("status", 1ull) == 0 && E_[*I].Data.contains("data"); }
  const sim::RecordField &Field(const char *Record, const EFI_GUID &Guid, const char *Name) const {
    // The layout tables are keyed by UTF-16 names, so the plain ASCII name is widened character by
    // character. The record must have a layout in those tables, and a field name it does not list
    // throws.
    const sim::RecordLayout *L = sim::FindVariableLayout(std::u16string(Record, Record + std::char_traits<char>::length(Record)), Guid);
    for (const sim::RecordField &F : L->Fields) {
      if (F.Name == Name) return F;
    }
    throw std::logic_error(std::string("no field ") + Name);
  }
  // The field's value as the handler's zeroed buffer holds it.
  uint64_t FieldValue(size_t Get, const sim::RecordField &F) const { return DataBytes(E_[Get], F.Offset, F.Width); }
  // Puts the field into the line as bytes of the read event rather than as a finished number, so
  // the figure shown stays tied to its source.
  StoryLine &FieldClaim(StoryLine &L, size_t Get, const sim::RecordField &F, NumberForm Form) const {
    return L.Bytes(Get, F.Offset, F.Width, Form);
  }
  // This is the size recorded for the read, which may be smaller than the layout's; comparing it
  // with a field's offset tells whether the variable really contained the field.
  uint64_t Size(size_t Get) const { return E_[Get].Data.value("size", 0ull); }
  // " (MorvatSecurityConfig has 26 bytes: byte 59 lies beyond them and reads as 0)".
  void Beyond(StoryLine &L, size_t Get, const char *Record, const sim::RecordField &F) const {
    // Says nothing when the field lies wholly inside the record. The end is Offset + Width, so a
    // two-byte field at offset 25 of a 26-byte record already counts as reaching beyond it.
    if (F.Offset + F.Width <= Size(Get)) return;
    L.Say(std::string(" (") + Record + " has ").Value(Get, "size", NumberForm::Decimal).Say(" bytes: byte ");
    L.Rule(std::to_string(F.Offset)).Say(" lies beyond them and reads as ").Rule("0").Say(")");
  }

  // The presence time-out in 100-ms samples, from the Setup the controllers are configured with.
  uint64_t TimeoutSamples() const {
    const auto Setup = Get("Setup", true);
    // With Setup unreadable the result is 0, which switches off both the splitting of long runs in
    // Tell and the "whole time-out" wording, as a run has at least one stall.
    if (!Read(Setup)) return 0;
    // The division drops the remainder: 2550 ms gives 25 samples.
    return FieldValue(*Setup, Field("Setup", gSetupVariableGuid, "TbtPresenceTimeoutMs")) / 100;
  }

  // An absent level is kept apart from level 0: a record that failed to read or ends at or before
  // the field gives no value, although its zero-filled bytes would read as 0.
  std::optional<uint64_t> DesiredLevel() const {
    const auto Config = Get("MorvatConfig");
    if (!Read(Config)) return std::nullopt;
    const sim::RecordField &F = Field("MorvatConfig", gPlatformVariableGuid, "TbtSecurityLevel");
    if (Size(*Config) <= F.Offset) return std::nullopt;
    return FieldValue(*Config, F);
  }

  // Each finding adds a clause that ends in a semicolon, and the last semicolon is dropped on
  // return. A new clause must keep that ending or the sentence runs together.
  StoryLine Head() const {
    StoryLine L = Line("Thunderbolt sync:");
    for (size_t I : Gets_) {
      if (E_[I].Data.value("status", 0ull) == 0) continue;
      const std::string Text = E_[I].Text;
      // The status is the text after the last "= " of the event, so an equals sign earlier in the
      // text does no harm.
      L.Say(" ").Quote(I, E_[I].Data.value("name", std::string())).Say(" unreadable (").Quote(I, Text.substr(Text.rfind("= ") + 2));
      // "Nothing done" is claimed only when no controller received an event, because a failed read
      // does not by itself prove that the handler stopped.
      L.Say(Controllers_.empty() ? "): nothing done;" : ");");
    }
    const auto Security = Get("MorvatSecurityConfig");
    if (Read(Security)) {
      const sim::RecordField &F = Field("MorvatSecurityConfig", gSecurityConfigVariableGuid, "TbtLevelSyncEnable");
      // A record too short for this field reads as 0 and so also turns synchronisation off; Beyond
      // then explains where that 0 came from.
      if (FieldValue(*Security, F) == 0) {
        L.Say(" MorvatSecurityConfig.TbtLevelSyncEnable is ");
        FieldClaim(L, *Security, F, NumberForm::Decimal);
        Beyond(L, *Security, "MorvatSecurityConfig", F);
        L.Say(": synchronisation off;");
      }
    }
    const auto Config = Get("MorvatConfig");
    if (Read(Config)) {
      const sim::RecordField &F = Field("MorvatConfig", gPlatformVariableGuid, "TbtSecurityLevel");
      if (Size(*Config) <= F.Offset) {
        // The handler takes a record that ends before the level as unreadable.
        L.Say(" MorvatConfig has ").Value(*Config, "size", NumberForm::Decimal).Say(" bytes: TbtSecurityLevel (byte ");
        L.Rule(std::to_string(F.Offset)).Say(") lies beyond them: no desired level, nothing done;");
      } else {
        L.Say(" desired level ");
        FieldClaim(L, *Config, F, NumberForm::Decimal).Say(" (MorvatConfig.TbtSecurityLevel);");
      }
    }
    const auto Request = Get("TbtEnumerationModeSync");
    if (Read(Request)) {
      // Only the first byte decides, and only the exact value TBT_SYNC_REQUESTED is a request;
      // another nonzero value is told as no request.
      const bool Requested = DataBytes(E_[*Request], 0, 1) == TBT_SYNC_REQUESTED;
      L.Say(Requested ? " synchronisation requested (TbtEnumerationModeSync = " : " no request (TbtEnumerationModeSync = ");
      L.Bytes(*Request, 0, 1, NumberForm::Hex2).Say(Requested ? ");" : "): nothing touched;");
    }
    const auto Setup = Get("Setup", true);
    // Five successful reads are required before the absence of controllers is explained. With
    // fewer, the handler may have stopped earlier for a reason the clauses above already give.
    const bool AllRead = Gets_.size() == 5 && std::all_of(Gets_.begin(), Gets_.end(), [&](size_t I) { return Read(I); });
    // The missing HOB is not read from an event of its own. It is inferred from complete reads, no
    // controller touched, nothing written and EFI_NOT_FOUND returned, so all four conditions are
    // needed.
    if (AllRead && Controllers_.empty() && Sets_.empty() && Returned_ && E_[*Returned_].Data.value("status", 0ull) == EFI_NOT_FOUND) {
      L.Say(" no usable controller HOB (gTbtInfoHobGuid missing, or too short for its ").Rule(std::to_string(TBT_INFO_HOB_READ_SIZE));
      L.Say(" bytes): no controller touched;").Covers(*Returned_);
    } else if (AllRead && Controllers_.empty()) {
      const sim::RecordField &C0 = Field("Setup", gSetupVariableGuid, "TbtController0Enable");
      const sim::RecordField &C1 = Field("Setup", gSetupVariableGuid, "TbtController1Enable");
      // If either enable field is nonzero no explanation is offered, since the reads alone then do
      // not say why no controller was touched.
      if (FieldValue(*Setup, C0) == 0 && FieldValue(*Setup, C1) == 0) {
        L.Say(" no controller enabled (Setup.TbtController0Enable = ");
        FieldClaim(L, *Setup, C0, NumberForm::Decimal).Say(", Setup.TbtController1Enable = ");
        FieldClaim(L, *Setup, C1, NumberForm::Decimal).Say(");");
      }
    }
    if (!Controllers_.empty() && Read(Setup)) {
      L.Say(" presence time-out ");
      FieldClaim(L, *Setup, Field("Setup", gSetupVariableGuid, "TbtPresenceTimeoutMs"), NumberForm::Decimal).Say(" ms;");
    }
    // Every read is assigned to the head line, including those that no clause quoted.
    for (size_t I : Gets_) L.Covers(I);
    return L.DropLast(';');
  }

  // ---- one controller's step ---------------------------------------------------------------

  struct Step {
    // Filled while a controller's events are walked and read by Outcome afterwards. Counters and
    // flags carry the context that gives the same kind of event a different meaning early and late
    // in the sequence.
    const Controller *C = nullptr;
    std::vector<StoryLine> Lines;
    int PadWrites = 0;
    bool Started = false;        // something beyond the disconnects and the pad was seen
    int PresenceWaits = 0;       // 100-ms runs of stalls: the presence wait, then the wait after the pad
    int LevelCommands = 0;       // 0x35 answered or not: the probe, the level read, the read-back
    // Once set, 10 ms stalls mean leaving and returning instead of the configuration space wait,
    // and command 0x35 means the read-back instead of the level read.
    bool FollowUp = false;       // command 0x39 was sent
    // Each holds the event index that proves a milestone or a failure; an empty one means it was
    // not seen.
    std::optional<size_t> Read, ReadBack, SetRefused, ProbeFailed, NeverPresent, SpaceSilent, NotBack;
    // An index into Lines and not a pointer, because Lines may reallocate as it grows. It stays
    // set until a mailbox command supplies the bus number that completes the line.
    std::optional<size_t> BusKeptLine;
    bool BusSaid = false;
  };

  // Used for what happens at an event; EndLine is its counterpart for a wait, whose result is
  // known when the last stall ends, so that line carries the end time.
  StoryLine StepLine(size_t At) const {
    StoryLine L = Line("    ");
    L.Time(At, true).Say("  ");
    return L;
  }
  StoryLine EndLine(size_t Stall) const {
    StoryLine L = Line("    ");
    L.EndTime(Stall, true).Say("  ");
    return L;
  }

  // The controller's name as an event of its step gives it: "00:1C.4" from a root-port,
  // presence or mailbox event, else the device path of a disconnect or the pad.
  void Name(StoryLine &L, const Controller &C) const {
    // The root port is quoted only from an event whose text contains it. If the name came from the
    // platform description and no such event exists, the search goes on to the device path and
    // then the pad.
    for (size_t I : C.Items) {
      if (!C.RootPort.empty() && E_[I].Kind == "device" && E_[I].Text.find(C.RootPort) != std::string::npos) {
        L.Say("controller behind ").Quote(I, C.RootPort);
        return;
      }
    }
    for (size_t I : C.Items) {
      if (E_[I].Kind == "connect") {
        L.Say("controller at ").Quote(I, E_[I].Data.value("device", std::string()));
        return;
      }
    }
    for (size_t I : C.Items) {
      if (Is(E_[I], "device", "gpio_dw0")) {
        L.Say("controller with force-power pad ").Quote(I, PadNameOf(E_[I]));
        return;
      }
    }
    L.Say("a controller");
  }

  // The steps are gathered in S first, because the heading that goes above them states the
  // outcome, which is known only after the last event.
  void Tell(const Controller &C, std::vector<StoryLine> &Out) const {
    Step S;
    S.C = &C;
    const std::vector<size_t> &Items = C.Items;
    std::vector<size_t> Disconnects;
    // Consecutive disconnects become one line, timed at the first of them. Clearing the list lets
    // a later group start a line of its own.
    const auto FlushDisconnects = [&] {
      if (Disconnects.empty()) return;
      StoryLine L = StepLine(Disconnects.front());
      L.Say("disconnected at and below the root port:");
      for (size_t I = 0; I < Disconnects.size(); ++I) {
        L.Say(I == 0 ? " " : "; ").Quote(Disconnects[I], E_[Disconnects[I]].Data.value("device", std::string()));
      }
      S.Lines.push_back(L);
      Disconnects.clear();
    };
    for (size_t K = 0; K < Items.size(); ++K) {
      const size_t I = Items[K];
      const TraceEvent &Ev = E_[I];
      const std::string O = Op(Ev);
      if (Ev.Kind == "connect") {
        Disconnects.push_back(I);
        continue;
      }
      // Must run before any other event is told, so that the disconnect line stands ahead of what
      // followed it.
      FlushDisconnects();
      if (Is(Ev, "time", "stall")) {
        size_t End = K;
        std::vector<size_t> Stalls, Marks;
        const uint64_t Us = Ev.Data.value("us", 0ull);
        // Collects stalls of one length together with the presence changes among them. A different
        // length or any other event ends the run, so two waits of equal length with nothing
        // between them arrive here as one.
        while (End < Items.size()) {
          const TraceEvent &N = E_[Items[End]];
          if (Is(N, "time", "stall") && N.Data.value("us", 0ull) == Us) {
            Stalls.push_back(Items[End]);
          } else if (Is(N, "device", "tbt_present") || Is(N, "device", "tbt_absent")) {
            Marks.push_back(Items[End]);
          } else {
            break;
          }
          ++End;
        }
        // The loop's own increment then moves to the first event after the run.
        K = End - 1;
        // A presence wait has at most the time-out's samples; stalls beyond them, with nothing
        // between, are the wait after the pad was driven back.
        const size_t Samples = TimeoutSamples();
        // Only the first 100 ms run can hold both waits. With a time-out of 3000 ms there are 30
        // samples, so a run of 47 stalls is told as a presence wait of 30 and a wait of 17 after
        // the pad.
        if (Us == kPresenceStepUs && S.PresenceWaits == 0 && Samples != 0 && Stalls.size() > Samples) {
          const std::vector<size_t> Presence(Stalls.begin(), Stalls.begin() + static_cast<std::ptrdiff_t>(Samples));
          const std::vector<size_t> After(Stalls.begin() + static_cast<std::ptrdiff_t>(Samples), Stalls.end());
          std::vector<size_t> MarksIn, MarksAfter;
          // Both sides are event indices, so a presence change goes to the part of the run in
          // which it was recorded.
          for (size_t M : Marks) (M < After.front() ? MarksIn : MarksAfter).push_back(M);
          Wait(S, Us, Presence, MarksIn);
          Wait(S, Us, After, MarksAfter);
          continue;
        }
        Wait(S, Us, Stalls, Marks);
        continue;
      }
      if (Is(Ev, "device", "tbt_present") || Is(Ev, "device", "tbt_absent")) {
        // A presence change outside a wait: the access that found it belongs to the step.
        StoryLine L = StepLine(I);
        S.Lines.push_back(L.Quote(I, Ev.Text));
        continue;
      }
      // Attribute lets only failed searches into a controller's events, so the status needs no
      // test here.
      if (Is(Ev, "protocol", "locate_handle_buffer")) {
        StoryLine L = StepLine(I);
        L.Say("no PCI I/O handles (LocateHandleBuffer ").Quote(I, sim_status(Ev)).Say("): nothing disconnected");
        S.Lines.push_back(L);
        continue;
      }
      // Handled ahead of setting Started, because a pad write alone must not count as progress:
      // Outcome and the restore wording in Pad both depend on that.
      if (O == "gpio_dw0") {
        Pad(S, I);
        continue;
      }
      S.Started = true;
      if (O == "root_port_bus") {
        RootPortBus(S, Items, K);
      } else if (O == "root_port_renumbered") {
        StoryLine L = StepLine(I);
        S.Lines.push_back(L.Quote(I, Ev.Text));
      } else if (O == "pm1_enable") {
        // Bit 0x100 of the written value decides the wording: 0x0100 is told as the power-button
        // event restored, 0x0000 as disabled.
        const bool Enabled = (Ev.Data.value("value", 0u) & 0x100) != 0;
        StoryLine L = StepLine(I);
        L.Say(Enabled ? "restored: power-button event enabled (PM1 enable " : "power-button event disabled (PM1 enable ");
        S.Lines.push_back(L.Value(I, "value", NumberForm::Hex4).Say(")"));
      } else if (O == "ec_write") {
        // Bit 0x10 is the flag, so a value of 0x10 is told as raised and 0x00 as dropped, whatever
        // the other bits hold.
        const bool Raised = (Ev.Data.value("value", 0u) & 0x10) != 0;
        StoryLine L = StepLine(I);
        L.Say(Raised ? "EC flag raised (EC register " : "restored: EC flag dropped (EC register ").Value(I, "register", NumberForm::Hex2);
        S.Lines.push_back(L.Say(" = ").Value(I, "value", NumberForm::Hex2).Say(")"));
      } else if (O == "mailbox_command") {
        // The sending of a command gets no line, as its completion event tells the result. Its bus
        // number is used once, to complete the earlier line about kept bus numbers.
        if (S.BusKeptLine) {
          StoryLine &Kept = S.Lines[*S.BusKeptLine];
          Kept.Say(" (secondary bus ").Value(I, "bus", NumberForm::Hex2).Say(")");
          S.BusKeptLine.reset();
        }
      } else if (O == "mailbox_done" || O == "mailbox_unanswered" || O == "mailbox_no_pair") {
        Mailbox(S, I);
      } else if (Is(Ev, "screen", "clear") || Is(Ev, "sibling", "progress_show")) {
        StoryLine L = StepLine(I);
        S.Lines.push_back(L.Say(Ev.Kind == "screen" ? "progress notice on the console" : "progress notice through PROGRESS_MESSAGE_PROTOCOL"));
      }
    }
    // A step may end with disconnects, which no later event would have flushed.
    FlushDisconnects();
    StoryLine Head = Line("  ");
    Name(Head, C);
    Head.Say(": ");
    Outcome(S, Head);
    Out.push_back(Head);
    Out.insert(Out.end(), S.Lines.begin(), S.Lines.end());
  }

  // Takes what stands between the first "= " and the next comma, so "= Not Found, 0 handles"
  // yields "Not Found". A text without "= " is returned whole.
  static std::string sim_status(const TraceEvent &E) {
    const size_t At = E.Text.find("= ");
    if (At == std::string::npos) return E.Text;
    const size_t End = E.Text.find(',', At);
    return E.Text.substr(At + 2, End == std::string::npos ? std::string::npos : End - At - 2);
  }

  void Pad(Step &S, size_t I) const {
    const TraceEvent &Ev = E_[I];
    // A write is a restoration if the pad was written before or the sequence has gone past the
    // pad. The second test covers a step whose first pad write is missing from the trace.
    const bool Restore = S.PadWrites > 0 || S.Started;
    ++S.PadWrites;
    StoryLine L = StepLine(I);
    const std::string Name = PadNameOf(Ev);
    if (Restore) L.Say("restored: ");
    L.Say("pad ").Quote(I, Name);
    // An ignored write still counts in PadWrites, and the line gives the level the output kept
    // instead of claiming a change.
    if (Ev.Data.value("ignored", false)) {
      L.Say(": the write is ignored (TX lock set), the output stays ").Value(I, "tx", NumberForm::Decimal);
    } else {
      L.Say(Restore ? " back to " : " driven to ").Value(I, "tx", NumberForm::Decimal);
    }
    S.Lines.push_back(L);
  }

  // A write of the secondary bus and, right after it, of the subordinate one.
  void RootPortBus(Step &S, const std::vector<size_t> &Items, size_t &K) const {
    const size_t I = Items[K];
    const TraceEvent &Ev = E_[I];
    StoryLine L = StepLine(I);
    // 0x19 and 0x1A are the secondary and subordinate bus number registers of a PCI bridge's
    // configuration header.
    const bool Secondary = Ev.Data.value("register", 0) == 0x19;
    std::optional<size_t> Pair;
    if (Secondary && K + 1 < Items.size() && Is(E_[Items[K + 1]], "device", "root_port_bus") &&
        E_[Items[K + 1]].Data.value("register", 0) == 0x1A && E_[Items[K + 1]].Data.value("value", 0u) == Ev.Data.value("value", 0u)) {
      // K is the caller's loop position; advancing it consumes the second write so that it is not
      // told again. The two are joined only if adjacent and equal in value.
      Pair = Items[++K];
    }
    // Bus number 0 marks the return to the unassigned state; any other value is told as a bus lent
    // to the controller.
    const bool Zero = Ev.Data.value("value", 0u) == 0;
    const std::string Port = RootPortOf(Ev);
    if (Zero) {
      L.Say("restored: bus numbers of ").Quote(I, Port).Say(Pair ? " back to " : " (secondary bus only) back to ");
      L.Value(I, "value", NumberForm::Decimal);
    } else {
      L.Say("root port ").Quote(I, Port).Say(": bus ").Value(I, "value", NumberForm::Hex2);
      L.Say(Pair ? " lent (secondary and subordinate)" : " lent (secondary bus only)");
    }
    if (Pair) L.Covers(*Pair);
    // Only lending a bus counts. Without it PresenceWait adds the line that the root port keeps
    // its own numbers.
    S.BusSaid = S.BusSaid || !Zero;
    S.Lines.push_back(L);
  }

  // The low byte of the command selects the meaning. For 0x35 that is not enough, so its position
  // decides: the first is the probe, later ones are level reads, and those after command 0x39 are
  // the read-back.
  void Mailbox(Step &S, size_t I) const {
    const TraceEvent &Ev = E_[I];
    const std::string O = Op(Ev);
    const bool Done = O == "mailbox_done";
    const uint64_t Command = Ev.Data.value("command", 0ull);
    StoryLine L = StepLine(I);
    if (O == "mailbox_no_pair") {
      L.Say("command ").Value(I, "command", NumberForm::Hex2).Say(" sent on a register pair this controller does not have: no answer");
      // Only a failure of the first command is a failed probe. The command is counted either way,
      // so that a following 0x35 is not mistaken for the probe.
      if (S.LevelCommands == 0) S.ProbeFailed = I;
      ++S.LevelCommands;
      S.Lines.push_back(L);
      return;
    }
    if ((Command & 0xFF) == 0x35) {
      ++S.LevelCommands;
      if (S.LevelCommands == 1) {
        L.Say(Done ? "probe answered" : "probe not answered");
        if (!Done) S.ProbeFailed = I;
      } else if (!S.FollowUp) {
        if (Done) S.Read = I;
        Done ? L.Say("level read: ").Value(I, "data", NumberForm::Decimal) : L.Say("level read not answered");
      } else {
        if (Done) S.ReadBack = I;
        Done ? L.Say("level read back: ").Value(I, "data", NumberForm::Decimal) : L.Say("level read back not answered");
      }
    } else if ((Command & 0xFF) == 0x37) {
      if (!Done) S.SetRefused = I;
      // The level is the byte above the command code: 0x0237 is command 0x37 with level 2.
      Done ? L.Say("level set to ").Value(I, "command", NumberForm::Decimal, 8, 0xFF).Say(" (acknowledged)")
           : L.Say("set to level ").Value(I, "command", NumberForm::Decimal, 8, 0xFF).Say(" not acknowledged: refused");
    } else if ((Command & 0xFF) == 0x39) {
      // Set even when the command was not answered, since the waits and reads that follow it still
      // belong to the time after the change.
      S.FollowUp = true;
      L.Say("command ").Value(I, "command", NumberForm::Hex2).Say(Done ? " answered" : " not answered");
    } else {
      L.Quote(I, Ev.Text);
    }
    S.Lines.push_back(L);
  }

  // The last presence change among Marks that comes after event From, or none.
  std::optional<size_t> LastMark(const std::vector<size_t> &Marks, size_t From = 0) const {
    std::optional<size_t> Last;
    for (size_t M : Marks) {
      if (M > From) Last = M;
    }
    return Last;
  }

  // A run of stalls of Us each, with the presence changes the controller model recorded
  // during it.
  void Wait(Step &S, uint64_t Us, const std::vector<size_t> &Stalls, const std::vector<size_t> &Marks) const {
    // Any wait shows that the handler went past the pad. The branches below depend on stall length
    // first and then on how far the step has come.
    S.Started = true;
    const size_t First = Stalls.front(), Last = Stalls.back();
    // The increment happens only for 100 ms runs, so the first of them is the presence wait and
    // every later one falls through to the wait after the pad.
    if (Us == kPresenceStepUs && S.PresenceWaits++ == 0) return PresenceWait(S, Stalls, Marks);
    if (Us == kPresenceStepUs) {
      // The wait after the pad was driven back, for the controller to follow it.
      StoryLine L = EndLine(Last);
      // No pad write in the step's events means the line must say so, instead of claiming that the
      // controller was following the pad.
      if (S.PadWrites == 0) {
        L.Say("no write to ");
        PadNamed(L, *S.C);
        L.Say(" was seen; ");
      }
      L.Say("waited ").Sum(Stalls).Say(" (").Count(Stalls).Say(Stalls.size() == 1 ? " sample)" : " samples)");
      L.Say(S.PadWrites == 0 ? " for the controller to follow it" : " for the controller to follow the pad");
      if (const auto M = LastMark(Marks)) {
        const bool On = Is(E_[*M], "device", "tbt_present");
        L.Say("; the controller is ").Quote(*M, On ? "on the bus" : "off the bus").Say(" after ").Elapsed(First, *M);
      } else if (Stalls.size() == TimeoutSamples()) {
        L.Say(" (the whole time-out; the result is not examined)");
      }
      S.Lines.push_back(L);
      return;
    }
    if (Us == kBusStepUs && !S.FollowUp) {
      // The controller's configuration space coming up before the probe.
      const bool Silent = Stalls.size() >= kBusWaitSamples && !LastMark(Marks);
      StoryLine L = EndLine(Last);
      L.Say(Silent ? "configuration space not answering after " : "configuration space answers after ").Sum(Stalls);
      L.Say(" (").Count(Stalls).Say(" samples)");
      if (Silent) S.SpaceSilent = Last;
      S.Lines.push_back(L);
      return;
    }
    if (Us == kBusStepUs) {
      // After command 0x39: the wait for it to leave the bus, then the wait for it to return.
      std::optional<size_t> Left;
      // Takes the first disappearance; the stalls are then divided there, with those before it
      // spent on leaving and those after it on returning.
      for (size_t M : Marks) {
        if (Is(E_[M], "device", "tbt_absent")) {
          Left = M;
          break;
        }
      }
      std::vector<size_t> Leaving, Returning;
      for (size_t St : Stalls) (Left && St > *Left ? Returning : Leaving).push_back(St);
      if (Left) {
        StoryLine L = StepLine(*Left);
        S.Lines.push_back(L.Say("left the bus after ").Elapsed(First, *Left));
        std::optional<size_t> Back;
        for (size_t M : Marks) {
          // Only a reappearance after the departure counts, and the latest one is kept. Its time
          // is measured from the departure, not from the start of the wait.
          if (M > *Left && Is(E_[M], "device", "tbt_present")) Back = M;
        }
        if (Back) {
          StoryLine B = StepLine(*Back);
          S.Lines.push_back(B.Say("back on the bus after ").Elapsed(*Left, *Back));
        } else if (!Returning.empty()) {
          StoryLine B = EndLine(Returning.back());
          B.Say("not back on the bus after ").Sum(Returning).Say(" (").Count(Returning).Say(" samples)");
          S.NotBack = Returning.back();
          S.Lines.push_back(B);
        }
        return;
      }
      StoryLine L = EndLine(Last);
      // Neither NotBack nor a failure is recorded here, so Outcome goes on to judge the step by
      // the level read back.
      L.Say("did not leave the bus within ").Sum(Stalls).Say(" (").Count(Stalls).Say(" samples; not an error)");
      S.Lines.push_back(L);
      return;
    }
    // A stall length with no known meaning is told as a bare sum and count.
    StoryLine L = EndLine(Last);
    S.Lines.push_back(L.Say("stalled ").Sum(Stalls).Say(" (").Count(Stalls).Say(Stalls.size() == 1 ? " stall)" : " stalls)"));
  }

  void PresenceWait(Step &S, const std::vector<size_t> &Stalls, const std::vector<size_t> &Marks) const {
    const size_t First = Stalls.front(), Last = Stalls.back();
    // Must come before the result of the wait, because the bus numbers were settled before it
    // began and the line carries the time of the first stall.
    if (!S.BusSaid) {
      // No bus numbers written before the wait: the root port's own are used.
      StoryLine L = StepLine(First);
      L.Say("root port");
      if (const auto Named = NameIn(*S.C)) L.Say(" ").Quote(*Named, S.C->RootPort);
      // Taken before the push, so it is the index of the line about to be added; Tell later
      // appends the bus number to that line.
      S.BusKeptLine = S.Lines.size();
      S.Lines.push_back(L.Say(": its bus numbers are kept"));
      S.BusSaid = true;
    }
    // The last change decides: a controller that appeared and vanished again within the run is not
    // told as present.
    const auto M = LastMark(Marks);
    if (M && Is(E_[*M], "device", "tbt_present")) {
      StoryLine L = StepLine(*M);
      S.Lines.push_back(L.Say("present after ").Elapsed(First, *M));
      return;
    }
    // Absence is claimed only for a run of exactly the time-out's samples. A shorter run without a
    // change is told as having ended, with no cause given.
    if (Stalls.size() == TimeoutSamples()) {
      S.NeverPresent = Last;
      StoryLine L = EndLine(Last);
      L.Say("not present within the ");
      const auto Setup = Get("Setup", true);
      if (Read(Setup)) FieldClaim(L, *Setup, Field("Setup", gSetupVariableGuid, "TbtPresenceTimeoutMs"), NumberForm::Decimal);
      L.Say(" ms time-out (").Count(Stalls).Say(" samples over ").Sum(Stalls).Say(")");
      S.Lines.push_back(L);
      return;
    }
    if (M) {
      StoryLine L = StepLine(*M);
      S.Lines.push_back(L.Quote(*M, E_[*M].Text).Say(" after ").Elapsed(First, *M));
      return;
    }
    StoryLine L = EndLine(Last);
    S.Lines.push_back(L.Say("the presence wait ended after ").Count(Stalls).Say(" samples over ").Sum(Stalls));
  }

  // "pad GPP_E3" as the platform description names the controller's pad, or "its pad".
  void PadNamed(StoryLine &L, const Controller &C) const {
    // The platform description can name the pad even when no write to it was traced, which is the
    // case this wording is needed for.
    if (Platform_ && !C.RootPort.empty()) {
      for (const auto &D : E_[*Platform_].Data.value("controllers", nlohmann::json::array())) {
        const std::string Name = D.value("pad_name", std::string());
        if (D.value("root_port", std::string()) == C.RootPort && !Name.empty()) {
          L.Say("pad ").Quote(*Platform_, Name);
          return;
        }
      }
    }
    L.Say("its pad");
  }

  // An event of the controller's step whose text names its root port.
  std::optional<size_t> NameIn(const Controller &C) const {
    // Lets a caller quote the root port from a real event; without one the port is left out of the
    // line.
    if (C.RootPort.empty()) return std::nullopt;
    for (size_t I : C.Items) {
      if (E_[I].Kind == "device" && E_[I].Text.find(C.RootPort) != std::string::npos) return I;
    }
    return std::nullopt;
  }

  // Tests the furthest stage first, because a step that got far also carries the marks of earlier
  // stages. Moving a test up would let an early finding hide a later one.
  void Outcome(const Step &S, StoryLine &L) const {
    const auto Config = Get("MorvatConfig");
    const auto Desired = DesiredLevel();
    const auto Level = [&](size_t I) { return DataNumber(E_[I], "data"); };
    // "Changed from" needs both the level before and the level after. A read-back without the
    // earlier read falls through to the FollowUp wording, or to the refusal if there was one.
    if (S.ReadBack) {
      if (S.Read) {
        if (Desired && Level(*S.ReadBack) == *Desired) {
          L.Say("changed from ").Value(*S.Read, "data", NumberForm::Decimal).Say(" to ").Value(*S.ReadBack, "data", NumberForm::Decimal);
        } else {
          L.Say("read back ").Value(*S.ReadBack, "data", NumberForm::Decimal).Say(" after the change, not the desired level");
          // Config may be dereferenced here because Desired has a value only when that same record
          // was read.
          if (Desired) L.Say(" ").Bytes(*Config, Field("MorvatConfig", gPlatformVariableGuid, "TbtSecurityLevel").Offset, 1, NumberForm::Decimal);
        }
        return;
      }
    }
    if (S.SetRefused) {
      L.Say("refused the change");
      if (S.Read) L.Say(" from ").Value(*S.Read, "data", NumberForm::Decimal);
      return;
    }
    if (S.FollowUp) {
      L.Say(S.NotBack ? "did not come back after the change" : "changed, but its level was not read back");
      return;
    }
    if (S.Read) {
      // Equality alone is not enough: a controller at level 3 with 3 desired is told as "level 3",
      // since 3 is beyond the defined levels.
      if (Desired && Level(*S.Read) < kFirstUndefinedLevel && Level(*S.Read) == *Desired) {
        L.Say("already at level ").Value(*S.Read, "data", NumberForm::Decimal);
      } else {
        L.Say("level ").Value(*S.Read, "data", NumberForm::Decimal);
      }
      return;
    }
    // Again from late to early: a controller that missed its time-out and then failed the probe is
    // reported for the probe.
    if (S.ProbeFailed) return void(L.Say("did not answer the probe"));
    if (S.NeverPresent) return void(L.Say("never appeared"));
    if (S.SpaceSilent) return void(L.Say("its configuration space never answered"));
    // Started is still unset when only disconnects, a failed handle search, pad writes or presence
    // changes outside a wait were seen.
    if (!S.Started) return void(L.Say("nothing beyond its pad: its root port was not located or does not answer"));
    L.Say("stopped");
  }

  // ---- after the controllers ---------------------------------------------------------------

  void Tail(std::vector<StoryLine> &Out) const {
    // The lines follow the order notice, missing protocol, writes, pending request, returned
    // status, whichever of them the trace has.
    if (Notice_) {
      StoryLine L = Line("  restart notice posted: \"");
      Out.push_back(L.Quote(*Notice_, E_[*Notice_].Data.value("text", std::string())).Say("\""));
    }
    if (PostLocate_ && E_[*PostLocate_].Data.value("status", 0ull) != 0) {
      StoryLine L = Line("  a controller was changed, but POST_MESSAGE_PROTOCOL is not installed (");
      Out.push_back(L.Quote(*PostLocate_, sim_status(E_[*PostLocate_])).Say("): nothing written"));
    }
    for (size_t I : Sets_) Out.push_back(Written(I));
    const auto Request = Get("TbtEnumerationModeSync");
    // Said only when the request byte was read and really raised; without that, the absence of
    // writes says nothing about the next boot.
    if (Sets_.empty() && Read(Request) && DataBytes(E_[*Request], 0, 1) == TBT_SYNC_REQUESTED) {
      StoryLine L = Line("  nothing written: the request stays raised for the next boot (TbtEnumerationModeSync = ");
      Out.push_back(L.Bytes(*Request, 0, 1, NumberForm::Hex2).Say(")"));
    }
    if (Returned_) {
      StoryLine L = Line("  ");
      Out.push_back(L.Quote(*Returned_, E_[*Returned_].Text));
    }
  }

  // A write, with Setup's fields shown as they changed from what the handler read.
  StoryLine Written(size_t I) const {
    const TraceEvent &Ev = E_[I];
    const std::string Name = Ev.Data.value("name", std::string());
    // Skips the four characters of ") = " at its last occurrence, leaving the status alone.
    const std::string Status = Ev.Text.substr(Ev.Text.rfind(") = ") + 4);
    StoryLine L = Line("  ");
    if (Name == "TbtEnumerationModeSync" && Op(Ev) == "set") {
      // A first byte of 0 is the cleared request; any other value is told neutrally as written.
      L.Say(DataBytes(Ev, 0, 1) == 0 ? "request cleared (TbtEnumerationModeSync = " : "TbtEnumerationModeSync written (");
      L.Bytes(I, 0, 1, NumberForm::Hex2).Say(", attributes ").Value(I, "attributes", NumberForm::Decimal).Say("): ");
      return L.Quote(I, Status);
    }
    // The first read is the state the handler started from, so the comparison covers all it
    // changed. Without it, or for another variable, the event's own text is quoted.
    const auto Before = Get("Setup");
    if (Name != "Setup" || Op(Ev) != "set" || !Read(Before)) return L.Quote(I, Ev.Text);
    const sim::RecordLayout &Layout = *sim::FindVariableLayout(kSetupName, gSetupVariableGuid);
    L.Say("Setup written back (").Value(I, "size", NumberForm::Decimal).Say(" bytes, attributes ");
    L.Value(I, "attributes", NumberForm::Decimal).Say("): ").Quote(I, Status).Say(";");
    size_t InFields = 0, Changed = 0;
    bool Any = false;
    for (const sim::RecordField &F : Layout.Fields) {
      const uint64_t Old = DataBytes(E_[*Before], F.Offset, F.Width), New = DataBytes(Ev, F.Offset, F.Width);
      // Counted byte by byte, because a field of four bytes may differ in just one, and the total
      // below is in bytes too.
      for (unsigned B = 0; B < F.Width; ++B) InFields += DataBytes(E_[*Before], F.Offset + B, 1) != DataBytes(Ev, F.Offset + B, 1) ? 1 : 0;
      if (Old == New) continue;
      const NumberForm Form = F.Width == 1 ? NumberForm::Hex2 : F.Width == 2 ? NumberForm::Hex4 : NumberForm::Hex8;
      L.Say(std::string(Any ? ", " : " ") + F.Name + " ").Bytes(*Before, F.Offset, F.Width, Form).Say(" -> ").Bytes(I, F.Offset, F.Width, Form);
      Any = true;
    }
    if (!Any) L.Say(" no field changed");
    const auto Data = [&](size_t E) { return E_[E].Data.value("data", nlohmann::json::array()); };
    const nlohmann::json A = Data(*Before), B = Data(I);
    // Positions beyond the end of the shorter record count as changed, so a write of another size
    // shows up even when the common bytes agree.
    for (size_t K = 0; K < std::max(A.size(), B.size()); ++K) Changed += K >= A.size() || K >= B.size() || A[K] != B[K] ? 1 : 0;
    // The total is added only when bytes outside the named fields changed: with 2 changed bytes in
    // fields and 5 overall, the line ends in the count for the whole record.
    if (Changed != InFields) L.Say("; ").ChangedBytes(*Before, I).Say(" bytes changed in all");
    return L;
  }

  // Held by reference, so the event list must outlive the Teller; the registered handler creates
  // one for each call and uses it at once.
  const std::vector<TraceEvent> &E_;
  size_t Call_, Return_;
  // Indices into E_, empty until Tell has seen the event; the telling methods test each before
  // use.
  std::optional<size_t> Platform_, Notice_, Returned_, PostLocate_;
  std::vector<size_t> Gets_, Sets_, Pending_;
  std::deque<Controller> Controllers_;  // stable addresses for Current_
  // Null between steps, meaning that the next events wait in Pending_ until one names its
  // controller.
  Controller *Current_ = nullptr;
};

// Registration runs during static initialisation as the left side of a comma expression; the
// constant exists only to trigger it. Hook 0x10011 is registered for every phase, and Tell turns
// away those other than 2.
const bool kRegistered = (RegisterHookStory(0x10011, [](const std::vector<TraceEvent> &Events, size_t Call, size_t Return) {
                            return Teller(Events, Call, Return).Tell();
                          }),
                          true);

}  // namespace
}  // namespace hooksim
