// Hook 0x10011 phase 2: the Thunderbolt level synchronisation told for a person. What the
// handler read and decided, then for each controller its sequence as steps with their
// simulated time (pad driven, bus lent, presence, probe, level read, progress, level set,
// left, back, confirmed, each restoration), the restart notice, the Setup fields written by
// name, the request, and the status the handler returned.
#include <cstdio>
#include <deque>
#include <map>
#include <optional>

#include "core/platform_variables.h"
#include "sim/scenario/record_layouts.h"
#include "stories.h"
#include "thunderbolt/tbt_variables.h"

namespace hooksim {
namespace {

using sim::TraceEvent;

std::string At(uint64_t Us) {
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%4llu.%06llu s", static_cast<unsigned long long>(Us / 1000000),
                static_cast<unsigned long long>(Us % 1000000));
  return Buf;
}

std::string Ms(uint64_t Us) {
  char Buf[32];
  if (Us % 1000 == 0) {
    std::snprintf(Buf, sizeof(Buf), "%llu ms", static_cast<unsigned long long>(Us / 1000));
  } else {
    std::snprintf(Buf, sizeof(Buf), "%.1f ms", static_cast<double>(Us) / 1000.0);
  }
  return Buf;
}

std::string Op(const TraceEvent &E) { return E.Data.value("op", std::string()); }

std::vector<uint8_t> Bytes(const TraceEvent &E) {
  return E.Data.contains("data") ? E.Data["data"].get<std::vector<uint8_t>>() : std::vector<uint8_t>();
}

// A field as the handler sees it: it reads each record into a zeroed buffer of the record's
// size, so a field beyond a shorter stored variable reads as 0.
int64_t Field(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data, const char *FieldName) {
  const sim::RecordLayout *Layout = sim::FindVariableLayout(Name, Guid);
  if (Layout == nullptr) return -1;
  if (Data.size() < Layout->Size) Data.resize(Layout->Size, 0);
  return sim::RecordFieldValue(*Layout, Data, FieldName);
}

// " (MorvatConfig has 20 bytes: byte 68 lies beyond them and reads as 0)" when it does.
std::string BeyondNote(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<uint8_t> &Data, const char *FieldName) {
  const sim::RecordLayout *Layout = sim::FindVariableLayout(Name, Guid);
  if (Layout == nullptr) return "";
  for (const sim::RecordField &F : Layout->Fields) {
    if (F.Name != FieldName || F.Offset + F.Width <= Data.size()) continue;
    return " (" + Layout->Name + " has " + std::to_string(Data.size()) + " bytes: byte " + std::to_string(F.Offset) +
           " lies beyond them and reads as 0)";
  }
  return "";
}

// "00:1C.4" from "root port 00:1C.4", "Thunderbolt controller behind 00:1C.4" or a device path
// whose first PCI node is Pci(0x1C,0x4).
std::string RootPortOf(const TraceEvent &E) {
  const std::string Device = E.Data.value("device", std::string());
  if (E.Kind == "connect") {
    unsigned Dev = 0, Fn = 0;
    const size_t P = Device.find("/Pci(");
    if (P == std::string::npos || std::sscanf(Device.c_str() + P, "/Pci(0x%x,0x%x)", &Dev, &Fn) != 2) return "";
    char Buf[16];
    std::snprintf(Buf, sizeof(Buf), "00:%02X.%u", Dev, Fn);
    return Buf;
  }
  if (Device.rfind("root port ", 0) == 0 || Device.rfind("Thunderbolt controller behind ", 0) == 0) {
    return Device.substr(Device.size() - 7);
  }
  return "";
}

struct Controller {
  std::string RootPort, PadName;
  std::optional<uint64_t> Pad;
  std::vector<std::string> Lines;
  // Progress of the step, to tell the waits apart.
  int PadWrites = 0;
  bool Started = false;   // anything but the pad was seen
  int LevelCommands = 0;  // 0x35 commands: the probe, the level read, the read-back
  bool FollowUp = false;  // 0x39 was sent
  bool Left = false;
  std::optional<uint64_t> Read, Confirmed;
  bool SetRefused = false, SetDone = false;
  bool BusSaid = false;
  std::optional<size_t> BusKeptLine;  // patched with the bus number once a mailbox command shows it
  std::vector<std::string> Disconnected;
  uint64_t DisconnectAt = 0;
  // A run of stalls in progress.
  uint64_t RunStep = 0, RunCount = 0, RunStart = 0;
  bool RunSawPresent = false, RunSawAbsent = false;
};

class Teller {
 public:
  Teller(const std::vector<TraceEvent> &Events, size_t Call, size_t Return) : Events_(Events), Call_(Call), Return_(Return) {}

  std::vector<std::string> Tell() {
    if (Events_[Call_].Data.value("phase", 0u) != 2) return {};
    for (size_t I = 0; I < Call_; ++I) {
      if (Events_[I].Kind == "tbt" && Op(Events_[I]) == "platform") Platform_ = &Events_[I];
    }
    for (size_t I = Call_ + 1; I < Return_; ++I) See(Events_[I]);
    FlushRun();
    return Finish();
  }

 private:
  Controller &ControllerAt(const std::string &RootPort) {
    for (Controller &C : Controllers_) {
      if (C.RootPort == RootPort) return C;
    }
    Controllers_.push_back(Controller{});
    Controller &C = Controllers_.back();
    C.RootPort = RootPort;
    if (Platform_ != nullptr) {
      for (const auto &D : Platform_->Data["controllers"]) {
        if (D.value("root_port", std::string()) != RootPort) continue;
        if (!D["pad"].is_null()) C.Pad = D["pad"].get<uint64_t>();
        C.PadName = D.value("pad_name", std::string());
      }
    }
    return C;
  }
  Controller *ControllerOfPad(uint64_t Pad) {
    if (Platform_ == nullptr) return Current_;
    for (const auto &D : Platform_->Data["controllers"]) {
      if (!D["pad"].is_null() && D["pad"].get<uint64_t>() == Pad) return &ControllerAt(D.value("root_port", std::string()));
    }
    return Current_;
  }
  void Say(Controller &C, uint64_t Us, const std::string &Text) { C.Lines.push_back("    " + At(Us) + "  " + Text); }

  void Switch(Controller *C) {
    if (C == Current_) return;
    FlushRun();
    Current_ = C;
  }

  void See(const TraceEvent &E) {
    const std::string O = Op(E);
    if (E.Kind == "variable" && O == "get") Gets_.push_back(&E);
    if (E.Kind == "variable" && O == "set") Sets_.push_back(&E);
    if (E.Kind == "sibling" && O == "post_message") Notice_ = &E;
    if (E.Kind == "handler" && O == "returned") Returned_ = &E;
    if (E.Kind == "protocol" && O == "locate" && E.Data.value("guid", std::string()) == "gPostMessageProtocolGuid") Locate_ = &E;

    std::string Port = RootPortOf(E);
    Controller *Of = nullptr;
    if (!Port.empty() && (E.Kind == "connect" || E.Kind == "device")) Of = &ControllerAt(Port);
    if (E.Kind == "device" && O == "gpio_dw0") Of = ControllerOfPad(E.Data.value("pad", 0ull));
    if (Of != nullptr) Switch(Of);
    if (Current_ == nullptr) return;
    Controller &C = *Current_;

    if (E.Kind == "time" && O == "stall") return Stall(C, E);
    if (E.Kind == "device" && (O == "tbt_present" || O == "tbt_absent")) {
      (O == "tbt_present" ? C.RunSawPresent : C.RunSawAbsent) = true;
      if (O == "tbt_absent" && C.FollowUp && !C.Left && C.RunStep == 10000) {
        // The leave wait ends here; the return wait goes on with the same stalls.
        Say(C, E.TimeUs, "left the bus after " + Ms(C.RunCount * C.RunStep));
        C.Left = true;
        C.RunCount = 0;
        C.RunStart = E.TimeUs;
        C.RunSawAbsent = false;
      }
      return;
    }
    FlushRun();
    if (E.Kind == "connect" && O == "disconnect") {
      if (C.Disconnected.empty()) C.DisconnectAt = E.TimeUs;
      C.Disconnected.push_back(E.Data.value("device", std::string()));
      return;
    }
    FlushDisconnects(C);
    if (E.Kind == "device") Device(C, E, O);
    if ((E.Kind == "screen" && O == "clear") || (E.Kind == "sibling" && O == "progress_show")) {
      Say(C, E.TimeUs, E.Kind == "screen" ? "progress notice on the console" : "progress notice through PROGRESS_MESSAGE_PROTOCOL");
    }
  }

  void FlushDisconnects(Controller &C) {
    if (C.Disconnected.empty()) return;
    std::string Text = "disconnected at and below the root port:";
    for (const std::string &D : C.Disconnected) Text += " " + D + ";";
    Text.pop_back();
    Say(C, C.DisconnectAt, Text);
    C.Disconnected.clear();
  }

  void Device(Controller &C, const TraceEvent &E, const std::string &O) {
    if (O == "gpio_dw0") {
      const std::string Level = E.Data.value("tx", false) ? "1" : "0";
      const std::string Pad = C.PadName.empty() ? "the force-power pad" : "pad " + C.PadName;
      const bool Restore = C.PadWrites > 0 || C.Started;
      ++C.PadWrites;
      Say(C, E.TimeUs, Restore ? "restored: " + Pad + " back to " + Level : Pad + " driven to " + Level);
      return;
    }
    C.Started = true;
    if (O == "root_port_bus") {
      if (E.Data.value("register", 0) != 0x19) return;  // the subordinate write follows the secondary one
      const unsigned Bus = E.Data.value("value", 0u);
      C.BusSaid = true;
      Say(C, E.TimeUs, Bus != 0 ? "root port " + C.RootPort + " answers; its secondary bus is 0: bus " + Hex(Bus) + " lent (secondary and subordinate)"
                                : "restored: bus numbers of " + C.RootPort + " back to 0");
    } else if (O == "pm1_enable") {
      const unsigned V = E.Data.value("value", 0u);
      Say(C, E.TimeUs, std::string(V & 0x100 ? "restored: power-button event enabled" : "power-button event disabled") +
                           " (PM1 enable " + Hex(V, 4) + ")");
    } else if (O == "ec_write" && E.Data.value("register", 0) == 1) {
      const unsigned V = E.Data.value("value", 0u);
      Say(C, E.TimeUs, std::string(V & 0x10 ? "EC flag raised" : "restored: EC flag dropped") + " (EC register 0x01 = " + Hex(V) + ")");
    } else if (O == "mailbox_command" && C.BusKeptLine) {
      C.Lines[*C.BusKeptLine] += " (secondary bus " + Hex(E.Data.value("bus", 0u)) + ")";
      C.BusKeptLine.reset();
    } else if (O == "mailbox_done" || O == "mailbox_unanswered") {
      Mailbox(C, E, O == "mailbox_done");
    }
  }

  void Mailbox(Controller &C, const TraceEvent &E, bool Done) {
    const uint64_t Command = E.Data.value("command", 0ull);
    const uint64_t Data = E.Data.value("data", 0ull);
    if (Command == 0x35) {
      ++C.LevelCommands;
      if (C.LevelCommands == 1) {
        Say(C, E.TimeUs, Done ? "probe answered" : "probe not answered");
      } else if (!C.FollowUp) {
        C.Read = Done ? Data : 0xFF;
        Say(C, E.TimeUs, Done ? "level read: " + std::to_string(Data) : "level read not answered (0xFF)");
      } else {
        C.Confirmed = Done ? Data : 0xFF;
        Say(C, E.TimeUs, Done ? "level read back: " + std::to_string(Data) : "level read back not answered (0xFF)");
      }
    } else if ((Command & 0xFF) == 0x37) {
      (Done ? C.SetDone : C.SetRefused) = true;
      Say(C, E.TimeUs, Done ? "level set to " + std::to_string(Command >> 8) + " (acknowledged)"
                            : "set to level " + std::to_string(Command >> 8) + " not acknowledged: refused");
    } else if (Command == 0x39) {
      C.FollowUp = true;
      Say(C, E.TimeUs, Done ? "command 0x39 answered" : "command 0x39 not answered");
    }
  }

  void Stall(Controller &C, const TraceEvent &E) {
    const uint64_t Us = E.Data.value("us", 0ull);
    if (C.RunCount != 0 && Us != C.RunStep) FlushRun();
    if (C.RunCount == 0) {
      C.RunStep = Us;
      C.RunStart = E.TimeUs;
      C.RunSawPresent = C.RunSawAbsent = false;
    }
    ++C.RunCount;
  }

  // Tells the run of stalls that just ended.
  void FlushRun() {
    if (Current_ == nullptr || Current_->RunCount == 0) return;
    Controller &C = *Current_;
    const uint64_t Took = C.RunCount * C.RunStep, End = C.RunStart + Took;
    C.Started = true;
    if (C.RunStep == 100000) {
      const bool Restoring = C.PadWrites >= 2 || (C.PadWrites == 1 && C.Lines.size() > 1 && C.Lines.back().find("restored: pad") != std::string::npos);
      if (Restoring) {
        Say(C, End, "waited " + Ms(Took) + " for the controller to follow the pad" +
                        (C.RunCount == TimeoutSamples() ? " (the whole time-out; the result is not examined)" : ""));
      } else {
        if (!C.BusSaid) {
          Say(C, C.RunStart, "root port " + C.RootPort + " answers; its bus numbers are kept");
          C.BusKeptLine = C.Lines.size() - 1;
          C.BusSaid = true;
        }
      }
      if (Restoring) {
      } else if (C.RunSawPresent || C.RunCount < TimeoutSamples()) {
        Say(C, End, "present after " + Ms(Took));
      } else {
        Say(C, End, "not present within the " + Ms(Took) + " time-out");
      }
    } else if (C.RunStep == 10000) {
      if (!C.FollowUp) {
        Say(C, End, C.RunSawPresent || C.RunCount < 500 ? "configuration space answers after " + Ms(Took)
                                                        : "command register still 0xFFFF after " + Ms(Took));
      } else if (!C.Left) {
        Say(C, End, "did not leave the bus within " + Ms(Took) + " (not an error)");
        C.Left = true;
      } else {
        Say(C, End, C.RunSawPresent || C.RunCount < 500 ? "back on the bus after " + Ms(Took) : "not back within " + Ms(Took));
      }
    } else {
      Say(C, End, "stalled " + Ms(Took));
    }
    C.RunCount = 0;
  }

  uint64_t TimeoutSamples() const {
    for (const TraceEvent *E : Gets_) {
      if (E->Data.value("name", std::string()) == "Setup" && E->Data.contains("data")) {
        const int64_t T = Field(kSetupName, gSetupVariableGuid, Bytes(*E), "TbtPresenceTimeoutMs");
        return T < 0 ? 0 : static_cast<uint64_t>(T) / 100;
      }
    }
    return 0;
  }

  const TraceEvent *Get(const char *Name) const {
    for (const TraceEvent *E : Gets_) {
      if (E->Data.value("name", std::string()) == Name) return E;
    }
    return nullptr;
  }

  std::vector<std::string> Finish() {
    std::vector<std::string> Out;
    const TraceEvent *Security = Get("MorvatSecurityConfig"), *Config = Get("MorvatConfig"), *Request = Get("TbtEnumerationModeSync");
    std::string Head = "Thunderbolt sync:";
    for (const TraceEvent *E : Gets_) {
      if (E->Data.value("status", 0ull) == 0) continue;
      Head += " " + E->Data.value("name", std::string()) + " unreadable (" + E->Text.substr(E->Text.rfind("= ") + 2) + ")";
      Head += Controllers_.empty() ? ": nothing done;" : ";";
    }
    if (Security != nullptr && Security->Data.contains("data") &&
        Field(kSecurityConfigName, gSecurityConfigVariableGuid, Bytes(*Security), "TbtLevelSyncEnable") == 0) {
      Head += " MorvatSecurityConfig.TbtLevelSyncEnable is 0" +
              BeyondNote(kSecurityConfigName, gSecurityConfigVariableGuid, Bytes(*Security), "TbtLevelSyncEnable") +
              ": synchronisation off;";
    }
    if (Config != nullptr && Config->Data.contains("data")) {
      Head += " desired level " + std::to_string(Field(kMorvatConfigName, gPlatformVariableGuid, Bytes(*Config), "TbtSecurityLevel")) +
              " (MorvatConfig.TbtSecurityLevel" +
              BeyondNote(kMorvatConfigName, gPlatformVariableGuid, Bytes(*Config), "TbtSecurityLevel") + ");";
    }
    if (Request != nullptr && Request->Data.contains("data")) {
      const int64_t R = Field(kTbtEnumerationModeSyncName, gPlatformVariableGuid, Bytes(*Request), "Request");
      Head += R == TBT_SYNC_REQUESTED ? " synchronisation requested (TbtEnumerationModeSync = 0xC0);"
                                      : " no request (TbtEnumerationModeSync = " + Hex(R < 0 ? 0 : R) + "): nothing touched;";
    }
    bool AllRead = Gets_.size() == 5;
    for (const TraceEvent *E : Gets_) AllRead &= E->Data.value("status", 0ull) == 0;
    if (AllRead && Controllers_.empty() && Sets_.empty() && Returned_ != nullptr &&
        Returned_->Data.value("status", 0ull) == EFI_NOT_FOUND) {
      Head += " no usable controller HOB (gTbtInfoHobGuid missing, or too short for its 124 bytes): no controller touched;";
    }
    if (!Controllers_.empty()) Head += " presence time-out " + std::to_string(TimeoutSamples() * 100) + " ms;";
    Head.pop_back();
    Out.push_back(Head);
    for (Controller &C : Controllers_) {
      FlushDisconnects(C);
      Out.push_back("  controller behind " + C.RootPort + ": " + Outcome(C));
      Out.insert(Out.end(), C.Lines.begin(), C.Lines.end());
    }
    if (Notice_ != nullptr) Out.push_back("  restart notice posted: \"" + Notice_->Data.value("text", std::string()) + "\"");
    if (Locate_ != nullptr && Locate_->Data.value("status", 0ull) != 0) {
      Out.push_back("  a controller was changed but POST_MESSAGE_PROTOCOL is not installed: nothing written");
    }
    for (const TraceEvent *E : Sets_) Out.push_back("  " + Written(*E));
    if (Sets_.empty() && Request != nullptr && Request->Data.contains("data") && Bytes(*Request) == std::vector<uint8_t>{TBT_SYNC_REQUESTED}) {
      Out.push_back("  nothing written: the request stays raised for the next boot");
    }
    if (Returned_ != nullptr) Out.push_back("  " + Returned_->Text);
    return Out;
  }

  std::string Outcome(const Controller &C) const {
    if (C.Confirmed) return C.Confirmed == DesiredLevel() ? "changed from " + Level(C.Read) + " to " + Level(C.Confirmed) : "read back " + Level(C.Confirmed) + ", not the desired level";
    if (C.SetRefused) return "refused the change from " + Level(C.Read);
    if (C.FollowUp) return "did not come back after the change";
    if (C.Read) return C.Read == DesiredLevel() ? "already at level " + Level(C.Read) : "level " + Level(C.Read);
    if (C.LevelCommands == 1) return "did not answer the probe";
    for (const std::string &L : C.Lines) {
      if (L.find("not present within") != std::string::npos) return "never appeared";
      if (L.find("still 0xFFFF") != std::string::npos) return "its configuration space never answered";
    }
    if (!C.Started) return "root port not located or not answering: the pad is driven back without a wait (no bus known)";
    return "stopped";
  }

  static std::string Level(const std::optional<uint64_t> &L) { return !L ? "?" : *L == 0xFF ? "0xFF (none)" : std::to_string(*L); }

  std::optional<uint64_t> DesiredLevel() const {
    const TraceEvent *Config = Get("MorvatConfig");
    if (Config == nullptr || !Config->Data.contains("data")) return std::nullopt;
    return static_cast<uint64_t>(Field(kMorvatConfigName, gPlatformVariableGuid, Bytes(*Config), "TbtSecurityLevel"));
  }

  // A write, with Setup's fields shown as they changed from what the handler read.
  std::string Written(const TraceEvent &E) const {
    const std::string Name = E.Data.value("name", std::string());
    const std::string Status = E.Text.substr(E.Text.rfind(") = ") + 4);
    if (Name == "TbtEnumerationModeSync") return "request cleared (TbtEnumerationModeSync = 0x00, attributes " + std::to_string(E.Data.value("attributes", 0)) + "): " + Status;
    if (Name != "Setup") return E.Text;
    const sim::RecordLayout &Layout = *sim::FindVariableLayout(kSetupName, gSetupVariableGuid);
    const std::vector<uint8_t> After = Bytes(E);
    const TraceEvent *Read = Get("Setup");
    const std::vector<uint8_t> Before = Read != nullptr ? Bytes(*Read) : std::vector<uint8_t>();
    std::string Text = "Setup written back (" + std::to_string(After.size()) + " bytes, attributes " + std::to_string(E.Data.value("attributes", 0)) + "): " + Status + ";";
    std::vector<bool> InField(After.size(), false);
    for (const sim::RecordField &F : Layout.Fields) {
      for (size_t B = F.Offset; B < F.Offset + F.Width && B < InField.size(); ++B) InField[B] = true;
      const int64_t Old = sim::RecordFieldValue(Layout, Before, F.Name), New = sim::RecordFieldValue(Layout, After, F.Name);
      if (Old == New) continue;
      Text += " " + F.Name + " " + (Old < 0 ? "(absent)" : Hex(static_cast<uint64_t>(Old), 2 * F.Width)) + " -> " +
              Hex(static_cast<uint64_t>(New), 2 * F.Width) + ",";
    }
    size_t Others = 0;
    for (size_t I = 0; I < After.size(); ++I) Others += !InField[I] && (I >= Before.size() || After[I] != Before[I]) ? 1 : 0;
    if (Text.back() == ',') Text.pop_back();
    if (Text.back() == ';') Text += " no field changed";
    if (Others != 0) Text += "; " + std::to_string(Others) + " other bytes changed";
    return Text;
  }

  const std::vector<TraceEvent> &Events_;
  size_t Call_, Return_;
  const TraceEvent *Platform_ = nullptr, *Notice_ = nullptr, *Returned_ = nullptr, *Locate_ = nullptr;
  std::vector<const TraceEvent *> Gets_, Sets_;
  std::deque<Controller> Controllers_;  // stable addresses for Current_
  Controller *Current_ = nullptr;
};

const bool kRegistered = (RegisterHookStory(0x10011, [](const std::vector<TraceEvent> &Events, size_t Call, size_t Return) {
                            return Teller(Events, Call, Return).Tell();
                          }),
                          true);

}  // namespace
}  // namespace hooksim
