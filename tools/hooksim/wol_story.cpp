// Hook 0x10030: the Wake-on-LAN state and where it came from, what became of LWO, and whether
// the boot option went to the boot-option service.
#include "core/platform_variables.h"
#include "sim/report/variable_describe.h"
#include "stories.h"

namespace hooksim {
namespace {

bool Named(const sim::TraceEvent *E, const char *Name) { return E->Data.value("name", std::string()) == Name; }

std::vector<std::string> Tell(const std::vector<sim::TraceEvent> &Events, size_t Call, size_t Return) {
  for (const sim::TraceEvent *E : Between(Events, Call, Return, "protocol", "locate")) {
    if (E->Data.value("guid", std::string()) == "gBootOptionServiceProtocolGuid" && E->Data.value("status", 0ull) != 0) {
      return {"Wake-on-LAN: BOOT_OPTION_SERVICE_PROTOCOL is not installed: nothing is done on this boot"};
    }
  }
  const auto Gets = Between(Events, Call, Return, "variable", "get");
  const auto Sets = Between(Events, Call, Return, "variable", "set");
  const auto Deletes = Between(Events, Call, Return, "variable", "delete");
  const sim::TraceEvent *StateWrite = nullptr;
  const sim::TraceEvent *StateRead = nullptr;  // the read that delivered the stored state
  for (const sim::TraceEvent *E : Sets) {
    if (Named(E, "MorvatWolInfo")) StateWrite = E;
  }
  for (const sim::TraceEvent *E : Gets) {
    if (Named(E, "MorvatWolInfo") && E->Data.value("status", 1ull) == 0 && E->Data.contains("data")) StateRead = E;
  }
  if (StateWrite == nullptr && StateRead == nullptr) return {"Wake-on-LAN: already done on this boot"};
  const sim::TraceEvent *StateEvent = StateWrite != nullptr ? StateWrite : StateRead;
  const unsigned State = StateEvent->Data["data"].empty() ? 0 : StateEvent->Data["data"][0].get<unsigned>();

  std::vector<std::string> Lines;
  const auto PortReads = Between(Events, Call, Return, "hw", "io_read");
  if (!PortReads.empty()) {
    const uint64_t Value = PortReads.back()->Data.value("value", 0ull);
    Lines.push_back("Wake-on-LAN state " + std::to_string(State) + " from register 0x26 behind ports 0x15EC/0x15EE: " +
                    Hex(Value) + ", bit 2 " + ((Value & 4) ? "set" : "clear"));
  } else {
    bool Stored = false;
    for (const sim::TraceEvent *E : Gets) Stored |= Named(E, "MorvatWolInfo") && E->Data.value("status", 1ull) == 0;
    Lines.push_back(Stored ? "Wake-on-LAN state " + std::to_string(State) +
                                 " from MorvatWolInfo as the previous boot stored it (S4 resume: the port is not read)"
                           : "Wake-on-LAN state 0: S4 resume and no MorvatWolInfo stored (the port is not read)");
  }

  if (StateWrite == nullptr) Lines.push_back("MorvatWolInfo holds state " + std::to_string(State) + " already: not written again");

  bool Read = false, Created = false, Deleted = false;
  uint64_t ReadSize = 0;
  std::string Decoded;
  for (const sim::TraceEvent *E : Gets) {
    if (Named(E, "LWO") && E->Data.value("status", 1ull) == 0) {
      Read = true;
      ReadSize = E->Data.value("size", 0ull);
      if (E->Data.contains("data")) {
        Decoded = ": " + sim::DescribeVariableData(u"LWO", gPlatformVariableGuid, E->Data["data"].get<std::vector<uint8_t>>());
      }
    }
  }
  for (const sim::TraceEvent *E : Sets) Created |= Named(E, "LWO");
  for (const sim::TraceEvent *E : Deletes) Deleted |= Named(E, "LWO");
  if (Read && Deleted) {
    Lines.push_back("LWO as stored (" + std::to_string(ReadSize) + " bytes" + Decoded + ")");
    Lines.push_back("LWO is not a usable record: it is deleted and replaced by the default record");
  } else if (Read) {
    Lines.push_back("LWO as stored is used unchanged (" + std::to_string(ReadSize) + " bytes" + Decoded + ")");
  } else if (Created) {
    Lines.push_back("LWO absent: the default record is created");
  }

  const auto Calls = Between(Events, Call, Return, "bootopt", "call");
  if (!Calls.empty()) {
    Lines.push_back("state 1: the boot option goes to the boot-option service, device path \"" +
                    Calls.back()->Data.value("device_path_text", std::string()) + "\"");
  } else {
    Lines.push_back("state " + std::to_string(State) + " is not 1: the boot-option service is not called");
  }
  return Lines;
}

const bool kRegistered = (RegisterHookStory(0x10030, Tell), true);

}  // namespace
}  // namespace hooksim
