#include "sim/power_cut.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "host/json/hex_text.h"
#include "sim/firmware/platform.h"
#include "sim/report/capsule_checks.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/status_names.h"
#include "sim/trace/symbol_names.h"
#include "sim/worker_processes.h"
#include "uefi/hob.h"

namespace sim {
namespace {

using nlohmann::json;

// ---- in the process of one boot: the cut points and the stores they leave ------------------

// What a boot's process records of its power moments. Snapshots: the uncut run, which lists the
// cut points with the non-volatile store just before and just after each (stores told once,
// by index); otherwise only the variables the driver wrote.
struct MomentRecord {
  bool Snapshots = false;
  json Points = json::array();
  json Stores = json::array();
  std::vector<std::string> StoreKeys;  // Stores, as CBOR, to find one already told
  json Written = json::array();
  std::set<std::string> WrittenKeys;
  json Pending;  // a write's point until the write is done
  size_t Start = 0;
};

MomentRecord &Moments() {
  static MomentRecord R;
  return R;
}

json KeyJson(const VariableKey &Key) {
  std::vector<uint8_t> Name;
  for (char16_t C : Key.first) Name.insert(Name.end(), {static_cast<uint8_t>(C), static_cast<uint8_t>(C >> 8)});
  return {{"name", json::binary(std::move(Name))}, {"guid", GuidToString(Key.second)}};
}
VariableKey KeyFromJson(const json &J) {
  const std::vector<uint8_t> &Bytes = J.at("name").get_binary();
  std::u16string Name;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) Name += static_cast<char16_t>(Bytes[I] | (Bytes[I + 1] << 8));
  return {Name, *ParseGuid(J.at("guid").get<std::string>())};
}

size_t Snapshot(const Platform &P) {
  VariableStore Store = P.Variables();
  Store.DropVolatile();
  json J = Store.ToJson();
  const std::vector<uint8_t> Cbor = json::to_cbor(J);
  const std::string Key(Cbor.begin(), Cbor.end());
  MomentRecord &R = Moments();
  const auto Found = std::find(R.StoreKeys.begin(), R.StoreKeys.end(), Key);
  if (Found != R.StoreKeys.end()) return static_cast<size_t>(Found - R.StoreKeys.begin());
  R.StoreKeys.push_back(Key);
  R.Stores.push_back(std::move(J));
  return R.StoreKeys.size() - 1;
}

bool Deletes(const PowerMoment &M) {
  return M.DataSize == 0 || (M.Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
}

// A write that can change the non-volatile store: non-volatile attributes, a variable stored
// non-volatile, or the deletion of one that is not stored (it may have been).
bool NonVolatileWrite(const PowerMoment &M, const VariableStore &Store) {
  if ((M.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) return true;
  const Variable *Stored = Store.Find(M.Name, *M.Guid);
  if (Stored != nullptr) return (Stored->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  return Deletes(M);
}

void Observe(Platform &P, const PowerMoment &M) {
  MomentRecord &R = Moments();
  switch (M.What) {
    case PowerMoment::Kind::BeforeWrite: {
      if (M.ByImage || M.Name == nullptr || M.Name[0] == 0 || M.Guid == nullptr || !NonVolatileWrite(M, P.Variables())) return;
      const VariableKey Key{M.Name, *M.Guid};
      json K = KeyJson(Key);
      if (R.WrittenKeys.insert(K.dump()).second) R.Written.push_back(K);
      if (!R.Snapshots) return;
      // The driver function that wrote and its caller (neither the wrapper that records a hook
      // handler's result nor the program's start is one).
      std::string Caller;
      size_t Named = 0;
      for (const std::string &Name : DriverFunctionsOnStack(3)) {
        if (Name.rfind("__wrap_", 0) == 0 || Name == "_start" || Named == 2) continue;
        Caller += (Caller.empty() ? "" : ", from ") + Name;
        ++Named;
      }
      const std::string Variable = "\"" + Utf16ToString(M.Name) + "\" " + GuidName(*M.Guid);
      R.Pending = {{"kind", "write"},
                   {"variable", Variable},
                   {"call", std::string(Deletes(M) ? "DeleteVariable(" : "SetVariable(") + Variable + ", attributes " +
                                std::to_string(M.Attributes) +
                                (Deletes(M) ? "" : ", " + std::to_string(M.DataSize) + (M.DataSize == 1 ? " byte" : " bytes")) + ")"},
                   {"caller", Caller},
                   {"before", Snapshot(P)}};
      return;
    }
    case PowerMoment::Kind::AfterWrite:
      if (R.Pending.is_null()) return;
      R.Pending["what"] = R.Pending["call"].get<std::string>() + " = " + StatusName(M.Status) +
                          (R.Pending["caller"].get<std::string>().empty() ? "" : ", in " + R.Pending["caller"].get<std::string>());
      R.Pending["after"] = Snapshot(P);
      R.Points.push_back(std::move(R.Pending));
      R.Pending = nullptr;
      return;
    case PowerMoment::Kind::Reset:
    case PowerMoment::Kind::HookEnd: {
      if (!R.Snapshots) return;
      const size_t Store = Snapshot(P);
      const std::string What = M.What == PowerMoment::Kind::Reset
                                   ? std::string("ResetSystem(") + ResetTypeName(M.ResetType) + ")"
                                   : "the end of hook " + jsonvalues::HexText(M.HookId) + " phase " + std::to_string(M.Phase);
      R.Points.push_back({{"kind", "moment"}, {"variable", ""}, {"what", What}, {"before", Store}, {"after", Store}});
      return;
    }
  }
}

// The platform's power moments go to Observe. (Not set from inside another lambda: the
// frames of a lambda within a lambda would be taken for the driver's when a write names its
// caller.)
void ObservePowerMoments(Platform &P) {
  P.OnPowerMoment = [&P](const PowerMoment &M) { Observe(P, M); };
}

// Sets what the boots this process runs from now on send back.
void Configure(bool Snapshots, bool AllEvents) {
  BootRunSettings Settings;
  if (!AllEvents) Settings.EventKinds = std::set<std::string>{"misuse", "capsule", "reset"};
  Settings.CaptureErrors = true;
  Settings.Prepare = [Snapshots](Platform &P) {
    Moments() = MomentRecord{};
    Moments().Snapshots = Snapshots;
    if (Snapshots) Moments().Start = Snapshot(P);
    ObservePowerMoments(P);
  };
  Settings.Extra = [](Platform &) {
    MomentRecord &R = Moments();
    return json{{"points", R.Points}, {"stores", R.Stores}, {"start", R.Start}, {"written", R.Written}};
  };
  SetBootRunSettings(std::move(Settings));
}

VariableKeys WrittenBy(const BootOutcome &B) {
  VariableKeys Out;
  if (B.Extra.is_object()) {
    for (const json &K : B.Extra.at("written")) Out.insert(KeyFromJson(K));
  }
  return Out;
}

VariableStore NonVolatile(VariableStore Store) {
  Store.DropVolatile();
  return Store;
}

std::string BootName(size_t Index) { return "boot " + std::to_string(Index + 1); }

// The flash-update boot again, after the boots that followed: as written, with its capsule,
// but without putting its variables again.
ScenarioBoot CapsuleBootAgain(const ScenarioBoot &Boot) {
  ScenarioBoot Again = Boot;
  Again.Variables.clear();
  return Again;
}

// ---- the uncut run and the starts after a cut --------------------------------------------

struct RecordedCut {
  CutPoint Point;
  size_t Before = 0;  // indices in Stores
  size_t After = 0;
};

struct UncutRecord {
  UncutRun Run;
  std::vector<RecordedCut> Cuts;
  std::vector<VariableStore> Stores;
  std::vector<RuleBreak> Broken;  // by the uncut run itself
  bool Complete = true;           // no boot crashed
};

UncutRecord RunUncut(const Scenario &S, const BootBody &Body) {
  UncutRecord U;
  U.Run.S = &S;
  std::map<std::string, size_t> StoreIndex;
  VariableStore Variables = S.InitialVariables;
  for (size_t I = 0; I < S.Boots.size(); ++I) {
    Configure(true, false);
    BootOutcome B = RunBootInChild(S.Boots[I], Variables, Body);
    const std::string Label = S.Boots.size() > 1 ? BootName(I) : "";
    for (RuleBreak &R : UsualRules(B, Label)) U.Broken.push_back(std::move(R));
    U.Run.Ends.push_back(NonVolatile(B.VariablesAfter));
    U.Run.CapsuleDecisions.push_back(CapsuleDecision(B.Events));
    if (!B.Extra.is_object()) {
      U.Run.Starts.push_back(NonVolatile(B.VariablesBefore));
      U.Run.Boots.push_back(std::move(B));
      U.Complete = false;
      break;
    }
    // This boot's stores, by their index in the list of the whole run.
    std::vector<size_t> Index;
    for (const json &J : B.Extra.at("stores")) {
      const std::vector<uint8_t> Cbor = json::to_cbor(J);
      const auto [It, New] = StoreIndex.emplace(std::string(Cbor.begin(), Cbor.end()), U.Stores.size());
      if (New) U.Stores.push_back(VariableStore::FromJson(J));
      Index.push_back(It->second);
    }
    U.Run.Starts.push_back(U.Stores.at(Index.at(B.Extra.at("start").get<size_t>())));
    for (const json &P : B.Extra.at("points")) {
      RecordedCut Cut;
      Cut.Point.Number = U.Cuts.size() + 1;
      Cut.Point.Boot = I;
      Cut.Point.What = P.at("what").get<std::string>();
      Cut.Point.Variable = P.at("variable").get<std::string>();
      Cut.Before = Index.at(P.at("before").get<size_t>());
      Cut.After = Index.at(P.at("after").get<size_t>());
      U.Cuts.push_back(std::move(Cut));
    }
    const VariableKeys Written = WrittenBy(B);
    U.Run.DriverWrites.insert(Written.begin(), Written.end());
    Variables = U.Run.Ends.back();
    U.Run.Boots.push_back(std::move(B));
  }
  // What a refused capsule's boot decides again after the whole uncut run: the judge of the
  // same boot after a cut.
  U.Run.CapsuleAgain.resize(U.Run.Boots.size());
  for (size_t I = 0; U.Complete && I < U.Run.Boots.size(); ++I) {
    if (U.Run.CapsuleDecisions[I] != "refused") continue;
    Configure(false, true);
    const BootOutcome Again = RunBootInChild(CapsuleBootAgain(S.Boots[I]), U.Run.Ends.back(), Body);
    U.Run.CapsuleAgain[I] = CapsuleOutcome(Again.Events, S.Boots[I].BootMode).Decision;
  }
  return U;
}

// Runs the boots after a cut in boot CutBoot that left Left: that boot again, cold, the
// scenario's remaining boots, at most two extra boots while the run has not settled, and the
// flash-update boot again after a cut in a capsule refusal.
Continuation RunAfterCut(const Scenario &S, const UncutRun &U, size_t CutBoot, const VariableStore &Left, const BootBody &Body) {
  Continuation C;
  C.CutBoot = CutBoot;
  C.Left = Left;
  VariableStore Variables = Left;
  const auto Run = [&](const ScenarioBoot &Boot, std::string Label, bool Cold, UINT32 WrittenBootMode) {
    BootAfterCut A;
    A.Label = std::move(Label);
    A.Cold = Cold;
    A.WrittenBootMode = WrittenBootMode;
    A.Outcome = RunBootInChild(Boot, Variables, Body);
    A.End = NonVolatile(A.Outcome.VariablesAfter);
    A.DriverWrites = WrittenBy(A.Outcome);
    return A;
  };
  const auto Next = [&](const ScenarioBoot &Boot, std::string Label, bool Cold, UINT32 WrittenBootMode) {
    Configure(false, false);
    C.Boots.push_back(Run(Boot, std::move(Label), Cold, WrittenBootMode));
    Variables = C.Boots.back().End;
    return !C.Boots.back().Outcome.Crashed;
  };
  bool Alive = Next(ColdBootAfterPowerLoss(S.Boots[CutBoot]), "the re-run of " + BootName(CutBoot), true, S.Boots[CutBoot].BootMode);
  for (size_t I = CutBoot + 1; Alive && I < S.Boots.size(); ++I) Alive = Next(S.Boots[I], BootName(I), false, S.Boots[I].BootMode);
  while (Alive && C.ExtraBoots < 2 && !Unsettled(U, C).empty()) {
    ++C.ExtraBoots;
    Alive = Next(ColdBootAfterPowerLoss(S.Boots.back()), "extra boot " + std::to_string(C.ExtraBoots), true, S.Boots.back().BootMode);
  }
  if (Alive && U.CapsuleAgain.at(CutBoot)) {
    Configure(false, true);
    C.CapsuleAgain = Run(CapsuleBootAgain(S.Boots[CutBoot]), "the flash-update boot with the same capsule again", false,
                         S.Boots[CutBoot].BootMode);
  }
  return C;
}

json BreaksJson(const std::vector<RuleBreak> &What) {
  json Out = json::array();
  for (const RuleBreak &B : What) Out.push_back({{"rule", B.Rule}, {"variable", B.Variable}, {"text", B.Text}});
  return Out;
}
std::vector<RuleBreak> BreaksFromJson(const json &J) {
  std::vector<RuleBreak> Out;
  for (const json &B : J) Out.push_back({B.at("rule"), B.at("variable"), B.at("text")});
  return Out;
}

}  // namespace

ScenarioBoot ColdBootAfterPowerLoss(const ScenarioBoot &Boot) {
  ScenarioBoot Cold = Boot;
  Cold.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Cold.Fields.erase("capsule");
  std::erase_if(Cold.Hobs, [](const ScenarioHob &H) {
    return !H.Guid && H.Bytes.size() >= 2 && (H.Bytes[0] | (H.Bytes[1] << 8)) == EFI_HOB_TYPE_UEFI_CAPSULE;
  });
  Cold.Variables.clear();
  return Cold;
}

PowerCutResult PowerCutScenario(const Scenario &S, const PowerCutOptions &Options) {
  const auto Started = std::chrono::steady_clock::now();
  PowerCutResult R;
  R.Scenario = S.Name;
  // The program's symbol table, read once here rather than in every boot's process.
  SymbolNameAt(nullptr);
  const UncutRecord U = RunUncut(S, Options.Body);
  if (!U.Broken.empty()) R.Breaks.push_back({0, false, U.Broken});
  for (const RecordedCut &Cut : U.Cuts) R.Points.push_back(Cut.Point);
  R.Runs = 2 * U.Cuts.size();

  // The runs by where they start: the cut boot and the store the cut left.
  struct Start {
    size_t Boot = 0;
    size_t Store = 0;
    std::vector<std::pair<size_t, bool>> Runs;  // the cut's index, and whether just after it
  };
  std::vector<Start> Starts;
  if (U.Complete) {
    std::map<std::pair<size_t, size_t>, size_t> Found;
    for (size_t I = 0; I < U.Cuts.size(); ++I) {
      for (const bool After : {false, true}) {
        const std::pair<size_t, size_t> Key{U.Cuts[I].Point.Boot, After ? U.Cuts[I].After : U.Cuts[I].Before};
        const auto [It, New] = Found.emplace(Key, Starts.size());
        if (New) Starts.push_back({Key.first, Key.second, {}});
        Starts[It->second].Runs.emplace_back(I, After);
      }
    }
  }
  R.Continuations = Starts.size();
  R.Jobs = WorkerCount(Options.Jobs, Starts.size());

  uint64_t RunsDone = 0, Broken = 0, Done = 0;
  const auto ShowProgress = [&](bool Final) {
    if (Options.Progress == nullptr) return;
    *Options.Progress << "\rpower cut " << (S.Name.empty() ? "scenario" : S.Name) << ": " << RunsDone << "/" << R.Runs << " runs, "
                      << Broken << " broke a rule" << (Final ? "\n" : "") << std::flush;
  };
  const auto Work = [&](uint64_t Task) {
    const Start &From = Starts[Task - 1];
    json Line = {{"task", Task}, {"runs", From.Runs.size()}, {"boots", 0}, {"breaks", json::array()}};
    try {
      const Continuation C = RunAfterCut(S, U.Run, From.Boot, U.Stores[From.Store], Options.Body);
      Line["boots"] = C.Boots.size() + (C.CapsuleAgain ? 1 : 0);
      for (const auto &[Cut, After] : From.Runs) {
        const std::vector<RuleBreak> What = JudgeRun(U.Run, U.Cuts[Cut].Point, U.Stores[U.Cuts[Cut].Before], C);
        if (!What.empty()) Line["breaks"].push_back({{"point", U.Cuts[Cut].Point.Number}, {"after", After}, {"broke", BreaksJson(What)}});
      }
    } catch (const std::exception &E) {
      for (const auto &[Cut, After] : From.Runs) {
        Line["breaks"].push_back({{"point", U.Cuts[Cut].Point.Number},
                                  {"after", After},
                                  {"broke", BreaksJson({{"the run", "", std::string("could not be made: ") + E.what()}})}});
      }
    }
    return Line;
  };
  RunInWorkers(Starts.size(), R.Jobs, Work, [&](const json &Line) {
    ++Done;
    RunsDone += Line.at("runs").get<uint64_t>();
    R.BootsRun += Line.at("boots").get<uint64_t>();
    for (const json &B : Line.at("breaks")) {
      R.Breaks.push_back({B.at("point"), B.at("after"), BreaksFromJson(B.at("broke"))});
      ++Broken;
    }
    ShowProgress(false);
  });
  ShowProgress(true);
  if (Done < Starts.size()) {
    R.Breaks.push_back({0, false, {{"the run", "", "only " + std::to_string(Done) + " of " + std::to_string(Starts.size()) +
                                                        " starts after a cut reported back"}}});
  }
  std::sort(R.Breaks.begin(), R.Breaks.end(),
            [](const PowerCutBreak &A, const PowerCutBreak &B) { return std::pair(A.Point, A.After) < std::pair(B.Point, B.After); });
  // Boots this process runs later send back everything again.
  SetBootRunSettings({});
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  return R;
}

}  // namespace sim
