/*
 * Judges one run cut by a power loss against the uncut run. JudgeRun calls the rules one after
 * another; each compares variable stores or boot endings in UncutRun and Continuation and yields a
 * RuleBreak for what differs, so an empty result means the run kept them. Nothing here runs a boot
 * or changes a store, and no state is kept between calls. The rules look at three moments: the
 * store the cut left, the store after the last boot that followed, and the end of the separate
 * capsule boot.
 */
#include "sim/power_cut_rules.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/platform_variables.h"
#include "sim/devices/device_events.h"
#include "sim/report/capsule_checks.h"
#include "sim/report/wol_records.h"
#include "sim/trace/guid_names.h"
#include "thunderbolt/tbt_variables.h"
#include "uefi/hob.h"

namespace sim {
namespace {

// Each key pairs a name with its vendor GUID, since the same name under another GUID is another
// variable.
const VariableKey kDriverOrder{kDriverOrderName, gEfiGlobalVariableGuid};
const VariableKey kSyncRequest{kTbtEnumerationModeSyncName, gPlatformVariableGuid};
const VariableKey kSetup{kSetupName, gSetupVariableGuid};
const VariableKey kMemoryTypes{kMemoryTypeInformationName, gEfiMemoryTypeInformationGuid};
const VariableKey kLwo{kLwoName, gPlatformVariableGuid};
const VariableKey kWolInfo{kWolInfoName, gWolInfoVariableGuid};

// A null result stands for "absent" throughout these rules, and the helpers below take it as such.
const Variable *Find(const VariableStore &Store, const VariableKey &Key) { return Store.Find(Key.first, Key.second); }

// Two absent variables are the same; an absent one and a present one are not, even when the
// present one holds no data. A change of attributes alone counts as a difference.
bool Same(const Variable *A, const Variable *B) {
  if (A == nullptr || B == nullptr) return A == B;
  return A->Attributes == B->Attributes && A->Data == B->Data;
}

// Four hex digits, so entry 10 becomes "Driver000A". The fixed width is what lets DriverOrderKept
// look a name up inside a longer list.
std::string DriverOption(uint16_t Number) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "Driver%04X", Number);
  return Buf;
}

std::string Bytes(size_t N) { return std::to_string(N) + (N == 1 ? " byte" : " bytes"); }

std::string Held(const Variable *V) {
  return V == nullptr ? "absent" : Bytes(V->Data.size()) + ", attributes " + std::to_string(V->Attributes);
}

// How Now differs from Then, which There names ("the uncut run left"): presence, attributes,
// size, or the bytes that differ and the first of them.
std::string Difference(const Variable *Now, const Variable *Then, const std::string &There) {
  // Bytes are compared only when both are present with equal attributes and size; otherwise that
  // mismatch is the whole message.
  if (Now == nullptr || Then == nullptr || Now->Attributes != Then->Attributes || Now->Data.size() != Then->Data.size()) {
    return Held(Now) + "; " + There + " " + (Then == nullptr ? "none" : Held(Then));
  }
  // Precondition: the caller has already found Same to be false, so at least one byte differs here
  // and First ends up below the size. For example, 00 01 02 03 against 00 01 FF 04 gives Count 2
  // and First 2.
  size_t First = Now->Data.size(), Count = 0;
  for (size_t I = 0; I < Now->Data.size(); ++I) {
    if (Now->Data[I] == Then->Data[I]) continue;
    First = std::min(First, I);
    ++Count;
  }
  return Bytes(Count) + " of " + std::to_string(Now->Data.size()) + " differ from what " + There + ", the first at byte " +
         std::to_string(First) + ": " + HexValue(Now->Data[First], 2) + " here, " + HexValue(Then->Data[First], 2) + " there";
}

std::vector<uint16_t> Entries(const Variable *V) {
  std::vector<uint16_t> Out;
  if (V == nullptr) return Out;
  // Entries are 16-bit, low byte first: 01 00 0A 00 gives 0x0001 and 0x000A. Testing I + 1 keeps
  // an empty value out of the loop, and an odd last byte is ignored.
  for (size_t I = 0; I + 1 < V->Data.size(); I += 2) Out.push_back(static_cast<uint16_t>(V->Data[I] | (V->Data[I + 1] << 8)));
  return Out;
}

// Only the first byte decides; an absent or empty variable counts as not raised.
bool Raised(const Variable *Request) { return Request != nullptr && !Request->Data.empty() && Request->Data[0] == TBT_SYNC_REQUESTED; }

// With no boot after the cut, what the cut left is the final state. The capsule boot is not in
// Boots, so its store never counts here. The reference points into C and must not outlive it.
const VariableStore &LastStore(const Continuation &C) { return C.Boots.empty() ? C.Left : C.Boots.back().End; }

bool IsCapsuleVariable(const VariableKey &Key) {
  return Key.second == EFI_CAPSULE_VENDOR_GUID && (Key.first == kCapsuleUpdateDataName || Key.first == kCapsuleUpdateDataHddName);
}

// The allowances of "it settles", each with its reason in docs/scenarios.md.
bool Allowed(const UncutRun &U, const Continuation &C, const VariableKey &Key) {
  // A refusal deletes the capsule variables; a cut before that leaves them, and only a
  // flash-update boot with the capsule, which no boot after a cut is, comes to the refusal
  // again. That boot is run after the others, and must refuse and delete (CapsuleRefusedAgain).
  if (IsCapsuleVariable(Key)) return U.CapsuleDecisions.at(C.CutBoot) == "refused";
  // A resume from S4 takes the Wake-on-LAN state from MorvatWolInfo; the cold boot that
  // replaces it after a cut reads the port, as every boot but a resume does.
  if (Key.first == kWolInfo.first && Key.second == kWolInfo.second) {
    // One cold boot made from an S4 resume is enough, wherever it stands among the boots after the
    // cut, because the comparison is made on the last store, which carries its effect along.
    return std::any_of(C.Boots.begin(), C.Boots.end(),
                       [](const BootAfterCut &B) { return B.Cold && B.WrittenBootMode == BOOT_ON_S4_RESUME; });
  }
  // Every other variable must match exactly.
  return false;
}

// Yields the reset type: "reset: EfiResetWarm" gives "EfiResetWarm", the prefix being 7 characters
// long. An empty result means the boot did not end in a reset, and NoBootLoop leaves such boots
// out.
std::string ResetOf(const BootOutcome &B) { return B.Reset && B.End.rfind("reset: ", 0) == 0 ? B.End.substr(7) : ""; }

// Counts resets by type on both sides and compares the totals, not the order or which boot made
// them.
void NoBootLoop(const UncutRun &U, const Continuation &C, std::vector<RuleBreak> &Out) {
  std::map<std::string, size_t> Uncut, Extras;
  // Counting starts at the cut boot itself, because that boot is run again after the cut; the
  // boots before it are not.
  for (size_t I = C.CutBoot; I < U.Boots.size(); ++I) {
    if (const std::string T = ResetOf(U.Boots[I]); !T.empty()) ++Uncut[T];
  }
  // An extra boot is the scenario's last boot again: it may end as that boot did.
  const std::string LastReset = U.Boots.empty() ? "" : ResetOf(U.Boots.back());
  std::map<std::string, std::vector<std::string>> Seen;
  for (size_t I = 0; I < C.Boots.size(); ++I) {
    if (const std::string T = ResetOf(C.Boots[I].Outcome); !T.empty()) Seen[T].push_back(C.Boots[I].Label);
    // The extra boots are the last ExtraBoots entries: with 5 boots, 2 of them extra, I = 3 is the
    // first to pass (3 + 2 >= 5). Each adds one allowed reset of the type the last uncut boot
    // ended in.
    if (I + C.ExtraBoots >= C.Boots.size() && !LastReset.empty()) ++Extras[LastReset];
  }
  for (const auto &[Type, Labels] : Seen) {
    const bool Warm = Type == "EfiResetWarm";
    // If the uncut run had one warm reset from the cut boot on and there are no extra boots, two
    // warm resets pass and a third breaks the rule. For another type the second already does. A
    // type the uncut run never showed counts as 0.
    if (Labels.size() <= Uncut[Type] + Extras[Type] + (Warm ? 1 : 0)) continue;
    std::string Which;
    for (const std::string &L : Labels) Which += (Which.empty() ? "" : ", ") + L;
    Out.push_back({"no boot loop", "",
                   std::to_string(Labels.size()) + " boots after the cut end in " + Type + " (" + Which +
                       "); the uncut run's boots from boot " + std::to_string(C.CutBoot + 1) + " on end so " +
                       std::to_string(Uncut[Type]) + " times" + (Warm ? ", and one warm reset more is allowed" : "")});
  }
}

// An entry is lost only if it stood in the order just before the cut, the uncut run still had it
// at its end, and the last store after the cut lacks it. Entries the uncut run dropped itself are
// not reported, and neither is a changed order.
void DriverOrderKept(const UncutRun &U, const VariableStore &BeforeCut, const Continuation &C, std::vector<RuleBreak> &Out) {
  const std::vector<uint16_t> Kept = Entries(Find(U.Ends.back(), kDriverOrder));
  const std::vector<uint16_t> Final = Entries(Find(LastStore(C), kDriverOrder));
  std::string Lost;
  for (uint16_t E : Entries(Find(BeforeCut, kDriverOrder))) {
    const auto Has = [E](const std::vector<uint16_t> &L) { return std::find(L.begin(), L.end(), E) != L.end(); };
    const std::string Name = DriverOption(E);
    // The search in Lost keeps an entry listed twice in the variable from being named twice.
    if (Has(Kept) && !Has(Final) && Lost.find(Name) == std::string::npos) Lost += (Lost.empty() ? "" : ", ") + Name;
  }
  if (!Lost.empty()) {
    Out.push_back({"nothing lost", VariableLabel(kDriverOrder),
                   Lost + " named in it before the cut, gone from it after; the uncut run kept them"});
  }
}

void SyncRequestKept(const UncutRun &U, const Continuation &C, std::vector<RuleBreak> &Out) {
  const size_t B = C.CutBoot;
  // The rule matters only when the request was raised as the cut boot started and is no longer
  // raised after the cut. A request still raised will be seen by the next boot, so nothing is
  // lost.
  if (!Raised(Find(U.Starts[B], kSyncRequest)) || Raised(Find(C.Left, kSyncRequest))) return;
  const Variable *Stored = Find(U.Ends[B], kSetup);
  const Variable *Left = Find(C.Left, kSetup);
  // Clearing the request is fine once Setup already holds what the uncut boot left in it; a cut
  // between the two writes must not leave the request cleared with the old Setup.
  if (Same(Left, Stored)) return;
  Out.push_back({"nothing lost", VariableLabel(kSyncRequest),
                 "the cut left the request cleared, but Setup not as the sync stored it: " +
                     Difference(Left, Stored, "the sync stored")});
}

// Two checks: the cut itself must leave the old table or the new one, and no later boot may delete
// the table if the uncut run kept it.
void MemoryTypesKept(const UncutRun &U, const Continuation &C, std::vector<RuleBreak> &Out) {
  const size_t B = C.CutBoot;
  const Variable *Old = Find(U.Starts[B], kMemoryTypes);
  const Variable *New = Find(U.Ends[B], kMemoryTypes);
  const Variable *Left = Find(C.Left, kMemoryTypes);
  if (!Same(Left, Old) && !Same(Left, New)) {
    Out.push_back({"nothing lost", VariableLabel(kMemoryTypes),
                   "the cut left neither the table the boot started with nor the one it wrote: " +
                       Difference(Left, New, "the boot wrote")});
  }
  // With no table at the start of the cut boot, there is nothing a later boot could be blamed for
  // deleting.
  if (Old == nullptr) return;
  for (size_t I = B; I < U.Ends.size(); ++I) {
    if (Find(U.Ends[I], kMemoryTypes) == nullptr) return;  // the uncut run deleted it too
  }
  // Here Old and New are both present, so an absent Left has matched neither and was reported by
  // the first check.
  if (Left == nullptr) return;  // told above
  for (const BootAfterCut &A : C.Boots) {
    if (Find(A.End, kMemoryTypes) != nullptr) continue;
    Out.push_back({"nothing lost", VariableLabel(kMemoryTypes), "deleted in " + A.Label + "; the uncut run never deleted it"});
    // The first boot that lacks the table is named; later ones would only repeat it.
    return;
  }
}

// Looks at two states, right after the cut and after the last boot, and reports each kind of fault
// at most once, for the earlier state that shows it.
void WakeOnLanRecordKept(const UncutRun &U, const Continuation &C, std::vector<RuleBreak> &Out) {
  const Variable *Start = Find(U.Starts[C.CutBoot], kLwo);
  const bool StartUsable = Start != nullptr && LwoRecordFault(Start->Data).empty();
  const bool UncutKeeps = Same(Find(U.Ends.back(), kLwo), Start);
  // What the cut left, and what the boots after it left: a record another party writes during
  // a boot is the driver's to replace on a later one, not at the end of that boot.
  std::vector<std::pair<std::string, const VariableStore *>> States = {{"the cut", &C.Left}};
  if (!C.Boots.empty()) States.emplace_back(C.Boots.back().Label, &C.Boots.back().End);
  bool ToldUnusable = false, ToldReplaced = false;
  for (const auto &[Label, Store] : States) {
    const Variable *Now = Find(*Store, kLwo);
    if (Same(Now, Start)) continue;
    // The record the boot started with, usable or not, is no cut's doing.
    if (Now != nullptr && !ToldUnusable) {
      if (const std::string Fault = LwoRecordFault(Now->Data); !Fault.empty()) {
        Out.push_back({"nothing lost", VariableLabel(kLwo), "after " + Label + " it holds a record that is not usable: " + Fault});
        ToldUnusable = true;
      }
    }
    // Replacement is a fault only if the starting record was usable and the uncut run ended with
    // that same record; otherwise the uncut run replaced it as well. An absent record counts as
    // replaced here, though not as unusable above.
    if (StartUsable && UncutKeeps && !ToldReplaced) {
      Out.push_back({"nothing lost", VariableLabel(kLwo),
                     "the usable record the boot started with is " + std::string(Now == nullptr ? "gone" : "replaced") + " after " +
                         Label + "; the uncut run kept it"});
      ToldReplaced = true;
    }
  }
}

void CapsuleRefusedAgain(const UncutRun &U, const Continuation &C, std::vector<RuleBreak> &Out) {
  // An empty optional compares unequal to "refused", so boots without a recorded refusal leave
  // here too.
  if (!C.CapsuleAgain || C.CutBoot >= U.CapsuleAgain.size() || U.CapsuleAgain[C.CutBoot] != "refused") return;
  const CapsuleVerdict V = CapsuleOutcome(C.CapsuleAgain->Outcome.Events, C.CapsuleAgain->WrittenBootMode);
  if (V.Decision != "refused") {
    Out.push_back({"nothing lost", "",
                   C.CapsuleAgain->Label + ": the capsule is " + (V.Decision.empty() ? "not examined" : V.Decision) +
                       (V.Reason.empty() ? "" : " (" + V.Reason + ")") + "; after the uncut run it is refused"});
    // The variables are compared only after a refusal; without one, their state would just repeat
    // this break.
    return;
  }
  // Refused again, the capsule variables must end as the uncut run's refusal left them.
  for (const auto *Name : {kCapsuleUpdateDataName, kCapsuleUpdateDataHddName}) {
    const VariableKey Key{Name, EFI_CAPSULE_VENDOR_GUID};
    const Variable *Now = Find(C.CapsuleAgain->End, Key);
    const Variable *Then = Find(U.Ends.back(), Key);
    if (Same(Now, Then)) continue;
    Out.push_back({"nothing lost", VariableLabel(Key),
                   C.CapsuleAgain->Label + " refuses the capsule but leaves it " + Difference(Now, Then, "the uncut run left")});
  }
}

}  // namespace

std::string VariableLabel(const VariableKey &Key) { return "\"" + Utf16ToString(Key.first) + "\" " + GuidName(Key.second); }

std::vector<RuleBreak> UsualRules(const BootOutcome &Boot, const std::string &Label) {
  std::vector<RuleBreak> Out;
  const std::string At = Label.empty() ? "" : Label + ": ";
  for (const TraceEvent &E : Boot.Events) {
    if (E.Kind == "misuse") Out.push_back({"no misuse", "", At + E.Text});
  }
  if (Boot.Crashed) Out.push_back({"no crash", "", At + Boot.End});
  if (Boot.End.rfind("stopped", 0) == 0) Out.push_back({"no stopped boot", "", At + Boot.End});
  // A boot that crashed or reset had no chance to free its buffers, so its count says nothing.
  if (!Boot.Crashed && !Boot.Reset && Boot.PoolOutstanding != 0) {
    Out.push_back({"no pool left", "", At + std::to_string(Boot.PoolOutstanding) + " pool buffer(s) left allocated"});
  }
  size_t Findings = 0;
  for (size_t From = 0; From < Boot.Errors.size() && Findings < 12;) {
    // The last line may lack a newline: find then gives npos, min turns it into the size, and From
    // moves past the end and stops the loop.
    const size_t End = std::min(Boot.Errors.find('\n', From), Boot.Errors.size());
    const std::string Line = Boot.Errors.substr(From, End - From);
    From = End + 1;
    if (Line.find("runtime error:") != std::string::npos || Line.rfind("SUMMARY:", 0) == 0 ||
        Line.find("ERROR: AddressSanitizer") != std::string::npos) {
      Out.push_back({"no sanitizer finding", "", At + Line});
      // At most 12 findings are reported per boot, so a flood of sanitizer lines cannot bury the
      // other breaks.
      ++Findings;
    }
  }
  return Out;
}

std::vector<RuleBreak> Unsettled(const UncutRun &U, const Continuation &C) {
  // Taking the keys from both sides also catches a variable that only a boot after the cut wrote
  // and the uncut run never had.
  VariableKeys Keys = U.DriverWrites;
  for (const BootAfterCut &A : C.Boots) Keys.insert(A.DriverWrites.begin(), A.DriverWrites.end());
  const VariableStore &Now = LastStore(C);
  const std::string Extra = C.ExtraBoots == 0 ? ""
                                              : ", still after " + std::to_string(C.ExtraBoots) +
                                                    (C.ExtraBoots == 1 ? " extra boot" : " extra boots");
  std::vector<RuleBreak> Out;
  for (const VariableKey &Key : Keys) {
    const Variable *A = Find(Now, Key);
    const Variable *B = Find(U.Ends.back(), Key);
    if (Same(A, B) || Allowed(U, C, Key)) continue;
    Out.push_back({"it settles", VariableLabel(Key), Difference(A, B, "the uncut run left") + Extra});
  }
  return Out;
}

// U must hold at least one boot and C.CutBoot must be one of its boots, since the rules index
// Starts and Ends with it and read Ends.back(). The capsule boot gets the usual rules and its own
// check, but takes no part in settling or in the reset count.
std::vector<RuleBreak> JudgeRun(const UncutRun &U, const CutPoint &, const VariableStore &BeforeCut, const Continuation &C) {
  std::vector<RuleBreak> Out;
  const auto Add = [&Out](std::vector<RuleBreak> More) { Out.insert(Out.end(), More.begin(), More.end()); };
  for (const BootAfterCut &A : C.Boots) Add(UsualRules(A.Outcome, A.Label));
  if (C.CapsuleAgain) Add(UsualRules(C.CapsuleAgain->Outcome, C.CapsuleAgain->Label));
  Add(Unsettled(U, C));
  NoBootLoop(U, C, Out);
  DriverOrderKept(U, BeforeCut, C, Out);
  SyncRequestKept(U, C, Out);
  MemoryTypesKept(U, C, Out);
  WakeOnLanRecordKept(U, C, Out);
  CapsuleRefusedAgain(U, C, Out);
  return Out;
}

}  // namespace sim
