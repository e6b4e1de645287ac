// Whether the driver image did what the host build's driver did: two reports of one scenario
// (hooksim --json, or the boots' events and variables) compared once what must differ is taken
// out: the events that say which driver runs (kind "emulator"); addresses of memory (the host
// build's pool is the program's heap, the image's is guest memory), which are the only 12-digit
// hex numbers in a report; and the driver function a misuse event names as its caller, which
// link-time inlining in the image moves into the function it was inlined into (a misuse is
// still compared by its service and its rule, so one the other build does not make shows). Used
// by hooksim --image and by the image comparisons of the tests.
#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hooksim {

using nlohmann::json;

inline bool IsHex(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

// "capsule in memory at 0x2000003F1000" -> "capsule in memory at <address>".
inline std::string WithoutAddresses(const std::string &S) {
  std::string Out;
  for (size_t I = 0; I < S.size();) {
    size_t Digits = 0;
    if (S.compare(I, 2, "0x") == 0) {
      while (I + 2 + Digits < S.size() && IsHex(S[I + 2 + Digits])) ++Digits;
    }
    if (Digits == 12) {
      Out += "<address>";
      I += 14;
    } else {
      Out += S[I++];
    }
  }
  return Out;
}

// "FreePool: a buffer freed twice (called from PruneDriverOrder)" -> "... (called from <caller>)".
inline std::string WithoutCaller(const std::string &S) {
  const size_t At = S.rfind(" (called from ");
  if (At == std::string::npos || S.empty() || S.back() != ')') return S;
  return S.substr(0, At) + " (called from <caller>)";
}

// A misuse event with its caller taken out, in its text and its data.
inline json WithoutMisuseCaller(const json &E) {
  json Out = E;
  if (Out.contains("text") && Out["text"].is_string()) Out["text"] = WithoutCaller(Out["text"].get<std::string>());
  if (Out.contains("data") && Out["data"].is_object() && Out["data"].contains("caller")) Out["data"]["caller"] = "<caller>";
  return Out;
}

// A boot's events without the "emulator" ones, and every event index in the boot (an event's
// "index" and "hook_call", a decision's "event", the events a story line and its claims name)
// renumbered to match.
inline json WithoutEmulatorEvents(const json &Boot) {
  if (!Boot.contains("events") || !Boot.at("events").is_array()) return Boot;
  json Out = Boot;
  std::vector<int64_t> NewIndex;
  json Events = json::array();
  for (const json &E : Boot.at("events")) {
    const bool Emulator = E.is_object() && E.value("kind", "") == "emulator";
    // A removed event stands for the event after it.
    NewIndex.push_back(static_cast<int64_t>(Events.size()));
    if (!Emulator) Events.push_back(E);
  }
  const auto Renumber = [&](json &Field) {
    if (Field.is_number_unsigned() && Field.get<uint64_t>() < NewIndex.size()) Field = NewIndex[Field.get<uint64_t>()];
  };
  for (json &E : Events) {
    if (!E.is_object()) continue;
    if (E.contains("index")) Renumber(E["index"]);
    if (E.contains("hook_call")) Renumber(E["hook_call"]);
    // A story line names the events it summarises and those each of its claims rests on.
    if (E.value("kind", "") != "story" || !E.contains("data") || !E["data"].is_object()) continue;
    json &Data = E["data"];
    if (Data.contains("events") && Data["events"].is_array()) {
      for (json &I : Data["events"]) Renumber(I);
    }
    if (!Data.contains("claims") || !Data["claims"].is_array()) continue;
    for (json &C : Data["claims"]) {
      if (!C.is_object()) continue;
      for (const char *Key : {"event", "from", "to", "before", "after"}) {
        if (C.contains(Key)) Renumber(C[Key]);
      }
      if (C.contains("events") && C["events"].is_array()) {
        for (json &I : C["events"]) Renumber(I);
      }
    }
  }
  Out["events"] = Events;
  if (Out.contains("decisions") && Out["decisions"].is_array()) {
    for (json &D : Out["decisions"]) {
      if (D.is_object() && D.contains("event")) Renumber(D["event"]);
    }
  }
  return Out;
}

// Addresses of user memory on x64 Linux lie in [2^44, 2^47): the image's guest memory at
// 0x200000000000, the program's heap, stack and code above it.
inline json Normalized(const json &V) {
  if (V.is_object() && V.contains("events") && V.contains("decisions")) {
    const json Boot = WithoutEmulatorEvents(V);
    json Out = json::object();
    for (const auto &[Key, Item] : Boot.items()) Out[Key] = Normalized(Item);
    // The boot's misuse lines are the misuse events' texts.
    if (Out.contains("misuse") && Out["misuse"].is_array()) {
      for (json &M : Out["misuse"]) {
        if (M.is_string()) M = WithoutCaller(M.get<std::string>());
      }
    }
    return Out;
  }
  if (V.is_object()) {
    const json Source = V.value("kind", "") == "misuse" ? WithoutMisuseCaller(V) : V;
    json Out = json::object();
    for (const auto &[Key, Item] : Source.items()) Out[Key] = Normalized(Item);
    return Out;
  }
  if (V.is_array()) {
    json Out = json::array();
    for (const json &Item : V) {
      if (Item.is_object() && Item.value("kind", "") == "emulator") continue;
      Out.push_back(Normalized(Item));
    }
    return Out;
  }
  if (V.is_string()) return WithoutAddresses(V.get<std::string>());
  if (V.is_number_unsigned() && V.get<uint64_t>() >= (1ULL << 44) && V.get<uint64_t>() < (1ULL << 47)) return "<address>";
  return V;
}

// "[hw] msr_write 0x199 IA32_PERF_CTL = 0x2800 on CPU 0" for a trace event.
inline std::string EventLine(const json &E) {
  if (!E.is_object() || !E.contains("kind")) return E.dump();
  return "[" + E.value("kind", "") + "] " + E.value("text", "");
}

// Where two reports part, with the events before it, for a person to see what the image did
// otherwise.
inline std::string FirstDifference(const json &Host, const json &Image, const std::string &Path = "") {
  if (Host == Image) return "";
  if (Host.is_object() && Image.is_object()) {
    for (const auto &[Key, Item] : Host.items()) {
      if (!Image.contains(Key)) return Path + "." + Key + ": only in the host build's report";
      if (std::string D = FirstDifference(Item, Image.at(Key), Path + "." + Key); !D.empty()) return D;
    }
    return Path + ": the image's report has more fields";
  }
  if (Host.is_array() && Image.is_array()) {
    const size_t Common = std::min(Host.size(), Image.size());
    for (size_t I = 0; I < Common; ++I) {
      if (Host[I] == Image[I]) continue;
      const std::string Where = Path + "[" + std::to_string(I) + "]";
      // Into a boot, but not into an event: an event is shown whole, after the ones before it.
      if (!Host[I].is_object() || Host[I].contains("kind") == false) return FirstDifference(Host[I], Image[I], Where);
      std::string Out = Where + ", after:";
      for (size_t Before = I >= 4 ? I - 4 : 0; Before < I; ++Before) Out += "\n    " + EventLine(Host[Before]);
      Out += "\n  host build: " + EventLine(Host[I]) + "\n              " + Host[I].dump();
      Out += "\n  image:      " + EventLine(Image[I]) + "\n              " + Image[I].dump();
      const bool HostMisuse = Host[I].value("kind", "") == "misuse";
      const bool ImageMisuse = Image[I].is_object() && Image[I].value("kind", "") == "misuse";
      if (HostMisuse != ImageMisuse) Out += std::string("\n  a misuse in the ") + (ImageMisuse ? "image's" : "host build's") + " run only";
      return Out;
    }
    const bool HostLonger = Common < Host.size();
    return Path + ": " + std::to_string(Host.size()) + " items in the host build's report, " + std::to_string(Image.size()) +
           " in the image's; the first extra one: " + EventLine(HostLonger ? Host[Common] : Image[Common]);
  }
  return Path + ": host build " + Host.dump() + ", image " + Image.dump();
}

}  // namespace hooksim
