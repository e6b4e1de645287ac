// The Wake-on-LAN state, the two variables and the boot-option service call, once per boot.
// The hook works once per driver instance, so every case is a boot of its own, run in a child
// process by the boot runner, and checked from the trace and the variables it left.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "boot_option_service.h"
#include "core/platform_variables.h"
#include "sim/boot_runner.h"
#include "sim/firmware/platform.h"
#include "tests/driver/wol/wol_test_records.h"
#include "tests/support/boot_checks.h"
#include "uefi/hob.h"
#include "wol/wol_boot_option.h"

namespace sim::testing {
namespace {

struct StoredVariable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

// The defaults describe a boot in which the service gets called: full configuration, a register
// value that gives state 1, the service present and no variables stored. Tests override single
// fields with designated initializers, which C++ requires in declaration order.
struct WolBoot {
  UINT32 BootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::optional<uint8_t> Register26 = 0x04;  // nullopt: the ports are unclaimed and read all ones
  bool Service = true;
  bool NullService = false;  // the service's GUID installed without an interface
  std::vector<StoredVariable> Variables;
  unsigned Calls = 1;     // hook calls: phase 1, then phase 2
  // With 0 no allocation fails. It is ignored when ThroughDispatcher is set, because that path
  // returns before the failure is armed.
  uint64_t FailNth = 0;   // this allocation of the hook's (1 = the first) fails
  bool ThroughDispatcher = false;
  // Runs in the child process, so globals it sets and service pointers it replaces do not reach
  // the test process or the next boot.
  std::function<void(Platform &)> Prepare;  // run in the boot before the hook calls
};

// The hook runs in another process, so nothing it did can be seen in memory here. These values are
// rebuilt from the trace and from the variables left behind.
struct WolOutcome {
  BootOutcome Boot;
  // Stays empty for a boot through the dispatcher, which does not pass the hook's status on.
  std::vector<EFI_STATUS> Statuses;  // of each hook call
  std::vector<nlohmann::json> ServiceCalls;
  size_t PortReads = 0;
  size_t VariableAccesses = 0;
  size_t StateWrites = 0;  // SetVariable of MorvatWolInfo
  bool AllocationFailed = false;
  // Points into this outcome's own variable store, so it must not be used after the outcome is
  // gone. Null means the variable does not exist.
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const { return Boot.VariablesAfter.Find(Name, Guid); }
  const Variable *Lwo() const { return Find(kLwoName, gPlatformVariableGuid); }
  const Variable *WolInfo() const { return Find(kWolInfoName, gWolInfoVariableGuid); }
};

WolOutcome RunWolBoot(const WolBoot &Setup) {
  ScenarioBoot Boot;
  Boot.BootMode = Setup.BootMode;
  if (Setup.Service) Boot.Protocols.push_back({gBootOptionServiceProtocolGuid, nlohmann::json::object()});
  // Without this entry nothing claims the ports and a read gives all ones.
  if (Setup.Register26) Boot.Fields["io_ports"] = {{"index_data_15ec", {{"0x26", *Setup.Register26}}}};
  VariableStore Variables;
  for (const StoredVariable &V : Setup.Variables) Variables.Put(V.Name, V.Guid, V.Attributes, V.Data);

  WolOutcome Out;
  Out.Boot = RunBootInChild(Boot, Variables, [&Setup](Platform &P, const ScenarioBoot &) {
    P.Record("test", "start", {{"op", "start"}});
    if (Setup.NullService) P.InstallProtocol(gBootOptionServiceProtocolGuid, nullptr);
    // Done before the driver is started or its globals are attached, so a replaced service
    // function is in place from the driver's first call.
    if (Setup.Prepare) Setup.Prepare(P);
    if (Setup.ThroughDispatcher) {
      P.StartDriver();
      // Drops what the driver traced while starting, so the port reads and variable accesses
      // counted later belong to the hook calls.
      P.Log().Clear();
      for (unsigned I = 0; I < Setup.Calls; ++I) P.CallHook(0x10030, I + 1);
      return;
    }
    P.AttachDriverGlobals();
    // Armed after the globals are attached and right before the calls, so that number 1 is the
    // hook's first allocation.
    if (Setup.FailNth != 0) P.Pool().FailNth(Setup.FailNth);
    for (unsigned I = 0; I < Setup.Calls; ++I) {
      const EFI_STATUS Status = WolBootOptionHook(0x10030, I + 1, nullptr, 0);
      // The trace is the way back to the parent process, so the status is recorded as an event and
      // picked up again below.
      P.Record("test", "hook returned", {{"op", "status"}, {"status", Status}});
    }
  });
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void. Callers that need to stop check the outcome themselves.
  EXPECT_FALSE(Out.Boot.Crashed) << Out.Boot.End;
  ExpectCleanBoot(Out.Boot);
  EXPECT_EQ(Out.Boot.PoolOutstanding, 0u) << "pool buffers left allocated";
  for (const TraceEvent &E : Out.Boot.Events) {
    const std::string Op = E.Data.value("op", "");
    if (E.Kind == "test" && Op == "status") Out.Statuses.push_back(E.Data["status"]);
    if (E.Kind == "bootopt" && Op == "call") Out.ServiceCalls.push_back(E.Data);
    if (E.Kind == "hw" && Op == "io_read") ++Out.PortReads;
    if (E.Kind == "variable") ++Out.VariableAccesses;
    if (E.Kind == "variable" && Op == "set" && E.Data.value("name", "") == "MorvatWolInfo") ++Out.StateWrites;
    // An allocation event without a status counts as successful. The allocation sweep at the end
    // uses this flag to notice that it has run past the hook's last allocation.
    if (E.Kind == "pool" && Op == "allocate" && E.Data.value("status", 0ull) != 0) Out.AllocationFailed = true;
  }
  return Out;
}

// Attributes 7 is non-volatile with boot-service and runtime access. Tests pass 3 where they must
// tell an untouched variable from one written anew.
StoredVariable StoredLwo(std::vector<uint8_t> Data, UINT32 Attributes = 7) {
  return {kLwoName, gPlatformVariableGuid, Attributes, std::move(Data)};
}
StoredVariable StoredWolInfo(std::vector<uint8_t> Data, UINT32 Attributes = 7) {
  return {kWolInfoName, gWolInfoVariableGuid, Attributes, std::move(Data)};
}

std::vector<uint8_t> Bytes(const nlohmann::json &J) { return J.get<std::vector<uint8_t>>(); }

TEST(WolBootOptionTest, AnAbsentLwoIsCreatedWithExactlyTheDefaultBytesWhateverTheState) {
  // (register 0x26, state, service called)
  const std::vector<std::tuple<uint8_t, uint8_t, bool>> Cases = {{0x04, 1, true}, {0xFF, 1, true}, {0x00, 0, false}, {0xFB, 0, false}};
  // The four values pin the state to bit 2 of the register: 0x04 has that bit alone and 0xFF has
  // it among others, giving 1, while 0x00 and 0xFB, which is all bits except that one, give 0.
  for (const auto &[Register, State, Called] : Cases) {
    SCOPED_TRACE("register 0x26 = " + std::to_string(Register));
    const WolOutcome R = RunWolBoot({.Register26 = Register});
    EXPECT_EQ(R.Statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
    ASSERT_NE(R.Lwo(), nullptr);
    EXPECT_EQ(R.Lwo()->Data, DefaultLwo());
    // Fixes the length on its own, so that a mistake shared by the driver and the DefaultLwo
    // helper would still be noticed.
    EXPECT_EQ(R.Lwo()->Data.size(), 138u);
    EXPECT_EQ(R.Lwo()->Attributes, 7u);
    ASSERT_NE(R.WolInfo(), nullptr);
    EXPECT_EQ(R.WolInfo()->Data, std::vector<uint8_t>{State});
    EXPECT_EQ(R.WolInfo()->Attributes, 7u);
    ASSERT_EQ(R.ServiceCalls.size(), Called ? 1u : 0u);
    // With state 0 the default record is still created, but there is no service call whose
    // arguments could be checked.
    if (!Called) continue;
    const nlohmann::json &C = R.ServiceCalls[0];
    EXPECT_EQ(Bytes(C["device_path"]), DefaultLwoPath());
    EXPECT_EQ(C["reserved"], 0u);
    EXPECT_EQ(C["optional_data_null"], true);
    EXPECT_EQ(C["optional_data_size"], 0u);
    EXPECT_EQ(C["reserved2"], 0u);
  }
}

TEST(WolBootOptionTest, TheStateComesFromThePortExceptOnAnS4ResumeWhereTheStoredValueStays) {
  struct Case {
    const char *Name;
    UINT32 BootMode;
    std::optional<std::vector<uint8_t>> Stored;
    UINT32 StoredAttributes;
    uint8_t Register26;
    uint8_t State;
    // An existing variable keeps its attributes, such as 3, and a newly created one gets 7.
    UINT32 WrittenAttributes;
    bool PortRead;
    bool Written;  // false: MorvatWolInfo already held exactly the state byte and is left alone
  };
  // On an S4 resume the first stored byte is the state, and an absent variable gives 0. The value
  // {1, 9, 9} therefore yields 1, and since it is not exactly one byte it is rewritten as {1} with
  // its attributes kept. On the other boot modes the port decides, so a stored 1 with register
  // 0x00 becomes 0.
  const Case Cases[] = {
      {"S4, stored 1", BOOT_ON_S4_RESUME, std::vector<uint8_t>{1}, 7, 0x00, 1, 7, false, false},
      {"S4, stored 0", BOOT_ON_S4_RESUME, std::vector<uint8_t>{0}, 7, 0x04, 0, 7, false, false},
      {"S4, stored 2", BOOT_ON_S4_RESUME, std::vector<uint8_t>{2}, 7, 0x04, 2, 7, false, false},
      {"S4, absent", BOOT_ON_S4_RESUME, std::nullopt, 0, 0x04, 0, 7, false, true},
      {"S4, stored longer, attributes 3", BOOT_ON_S4_RESUME, std::vector<uint8_t>{1, 9, 9}, 3, 0x00, 1, 3, false, true},
      {"full configuration, stored 1", BOOT_WITH_FULL_CONFIGURATION, std::vector<uint8_t>{1}, 3, 0x00, 0, 3, true, true},
      {"full configuration, stored 1 and the port says 1", BOOT_WITH_FULL_CONFIGURATION, std::vector<uint8_t>{1}, 3,
       0x04, 1, 3, true, false},
      {"full configuration, absent", BOOT_WITH_FULL_CONFIGURATION, std::nullopt, 0, 0x04, 1, 7, true, true},
      {"flash update, stored 0", BOOT_ON_FLASH_UPDATE, std::vector<uint8_t>{0}, 7, 0x04, 1, 7, true, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    WolBoot Setup{.BootMode = C.BootMode, .Register26 = C.Register26};
    // StoredAttributes has no effect when nothing is stored, which is why the absent cases give it
    // as 0.
    if (C.Stored) Setup.Variables.push_back(StoredWolInfo(*C.Stored, C.StoredAttributes));
    const WolOutcome R = RunWolBoot(Setup);
    ASSERT_NE(R.WolInfo(), nullptr);
    EXPECT_EQ(R.WolInfo()->Data, std::vector<uint8_t>{C.State});
    EXPECT_EQ(R.WolInfo()->Attributes, C.WrittenAttributes);
    EXPECT_EQ(R.PortReads, C.PortRead ? 1u : 0u);
    EXPECT_EQ(R.StateWrites, C.Written ? 1u : 0u);
    // A stored 2 survives an S4 resume unchanged but does not lead to a call, so the state is
    // compared with 1 and not merely tested for being non-zero.
    EXPECT_EQ(R.ServiceCalls.size(), C.State == 1 ? 1u : 0u) << "only exactly 1 enables the call";
  }
}

TEST(WolBootOptionTest, OnlyTheFirstCallOfABootDoesTheWork) {
  // Goes through the dispatcher so that the trace holds a hook event for each phase, which the
  // loop below needs to tell the two calls apart.
  const WolOutcome R = RunWolBoot({.Calls = 2, .ThroughDispatcher = true});
  EXPECT_EQ(R.ServiceCalls.size(), 1u);
  EXPECT_EQ(R.PortReads, 1u);
  // Everything happened inside the phase-1 call.
  bool InPhase2 = false;
  for (const TraceEvent &E : R.Boot.Events) {
    // The flag changes only at a hook call event. From the phase 2 call onwards any variable,
    // port, pool or service event fails the test.
    if (E.Kind == "hook" && E.Data.value("op", "") == "call") InPhase2 = E.Data.value("phase", 0u) == 2;
    if (InPhase2) EXPECT_TRUE(E.Kind == "hook") << E.Kind << ": " << E.Text;
  }
}

TEST(WolBootOptionTest, WithoutTheServiceNothingIsTouchedAndThereIsNoRetryOnThatBoot) {
  for (const bool NullInterface : {false, true}) {
    SCOPED_TRACE(NullInterface ? "installed without an interface" : "absent");
    const WolOutcome R = RunWolBoot({.Service = false, .NullService = NullInterface, .Calls = 2});
    // The first call uses up the single attempt of the boot even though it fails. The second
    // returns EFI_SUCCESS without looking for the service again.
    EXPECT_EQ(R.Statuses, (std::vector<EFI_STATUS>{EFI_NOT_FOUND, EFI_SUCCESS}));
    // The service is looked up before anything else is done, so neither variable is even read when
    // it is missing.
    EXPECT_EQ(R.VariableAccesses, 0u);
    EXPECT_EQ(R.PortReads, 0u);
    EXPECT_EQ(R.Lwo(), nullptr);
    EXPECT_EQ(R.WolInfo(), nullptr);
  }
}

TEST(WolBootOptionTest, AWellFormedRecordOfAnotherPartyIsPassedOnUnchanged) {
  const std::vector<uint8_t> Optional = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  struct Case {
    const char *Name;
    std::vector<uint8_t> Record;
    std::vector<uint8_t> Path;
    std::optional<std::vector<uint8_t>> Optional;  // nullopt: a NULL pointer and size 0
  };
  const Case Cases[] = {
      {"path and optional data", LwoRecord(kOtherPath, Optional), kOtherPath, Optional},
      {"no optional data", LwoRecord(kOtherPath, {}), kOtherPath, std::nullopt},
      {"bytes after the record", Cat({LwoRecord(kOtherPath, Optional), {0xAA, 0xBB}}), kOtherPath, Optional},
      {"two instances", LwoRecord(Cat({{0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7F, 0x01, 0x04, 0x00}, kOtherPath}), {}),
       Cat({{0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7F, 0x01, 0x04, 0x00}, kOtherPath}), std::nullopt},
      {"the end node alone", LwoRecord(kEndNode, {7}), kEndNode, std::vector<uint8_t>{7}},
      // The path ends inside DevicePathSize: the bytes after its end node are no part of it,
      // and the optional data still follows DevicePathSize.
      {"the path ends before DevicePathSize", Cat({Le64(8), kEndNode, kEndNode, Le64(0)}), kEndNode, std::nullopt},
      {"bytes after the end node inside DevicePathSize",
       Cat({Le64(kOtherPath.size() + 3), kOtherPath, {0xAA, 0xBB, 0xCC}, Le64(Optional.size()), Optional}), kOtherPath,
       Optional},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const WolOutcome R = RunWolBoot({.Variables = {StoredLwo(C.Record, 3)}});
    ASSERT_NE(R.Lwo(), nullptr);
    EXPECT_EQ(R.Lwo()->Data, C.Record);
    EXPECT_EQ(R.Lwo()->Attributes, 3u);
    ASSERT_EQ(R.ServiceCalls.size(), 1u);
    const nlohmann::json &Call = R.ServiceCalls[0];
    EXPECT_EQ(Bytes(Call["device_path"]), C.Path);
    EXPECT_EQ(Call["optional_data_null"], !C.Optional.has_value());
    EXPECT_EQ(Bytes(Call["optional_data"]), C.Optional.value_or(std::vector<uint8_t>{}));
    EXPECT_EQ(Call["optional_data_size"], C.Optional ? C.Optional->size() : 0u);
  }
}

TEST(WolBootOptionTest, AMalformedRecordIsNeverHandedOnAndIsReplacedByTheDefault) {
  const std::vector<uint8_t> Node = {0x01, 0x01, 0x06, 0x00, 0x00, 0x02};  // Pci(0x2,0x0)
  const struct {
    const char *Name;
    std::vector<uint8_t> Record;
  } Cases[] = {
      {"too short for DevicePathSize", {0x04, 0, 0, 0, 0, 0, 0}},
      {"too short for OptionalDataSize", Cat({Le64(4), kEndNode, {0, 0, 0}})},
      {"DevicePathSize past the variable by one", Cat({Le64(5), kEndNode, Le64(0)})},
      {"DevicePathSize huge", Cat({Le64(~0ULL), kEndNode, Le64(0)})},
      {"DevicePathSize 0", Cat({Le64(0), Le64(0), kEndNode})},
      {"a node of length 3", LwoRecord(Cat({{0x01, 0x01, 0x03, 0x00}, kEndNode}), {})},
      {"a node of length 0", LwoRecord(Cat({{0x01, 0x01, 0x00, 0x00}, kEndNode}), {})},
      {"a node running past DevicePathSize", Cat({Le64(10), {0x01, 0x01, 0x0C, 0x00, 0, 2}, kEndNode, Le64(0), {0, 0}})},
      {"no end node", LwoRecord(Node, {})},
      {"a header across the end of the path", Cat({Le64(8), Node, {0x7F, 0xFF}, Le64(0), {0x04, 0x00}})},
      {"an end node of length 5", LwoRecord({0x7F, 0xFF, 0x05, 0x00, 0x00}, {})},
      {"OptionalDataSize past the variable by one", Cat({Le64(kOtherPath.size()), kOtherPath, Le64(3), {1, 2}})},
      {"OptionalDataSize huge", Cat({Le64(kOtherPath.size()), kOtherPath, Le64(1ULL << 63), {1, 2}})},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    const WolOutcome R = RunWolBoot({.Variables = {StoredLwo(C.Record, 3)}});
    ASSERT_NE(R.Lwo(), nullptr);
    EXPECT_EQ(R.Lwo()->Data, DefaultLwo());
    EXPECT_EQ(R.Lwo()->Attributes, 7u);
    ASSERT_EQ(R.ServiceCalls.size(), 1u);
    EXPECT_EQ(Bytes(R.ServiceCalls[0]["device_path"]), DefaultLwoPath());
    EXPECT_EQ(R.ServiceCalls[0]["optional_data_null"], true);
  }
}

// A variable store whose LWO cannot be read, or cannot be deleted (SetVariable of LWO with
// attributes 0), while everything else works.
EFI_GET_VARIABLE gStoreGetVariable;
// Keeps the real function for the replacement to call. It is a global because a UEFI service is a
// plain function pointer and cannot carry captured state.
EFI_SET_VARIABLE gStoreSetVariable;
// The null test comes first because building a string from a null pointer is undefined.
bool IsLwo(const CHAR16 *Name) { return Name != nullptr && std::u16string(Name) == kLwoName; }
EFI_STATUS EFIAPI LwoUnreadable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (IsLwo(Name)) return EFI_DEVICE_ERROR;
  return gStoreGetVariable(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI LwoUndeletable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  // Attributes 0 means delete in UEFI. Other writes of LWO go through to the store, so a driver
  // that tried to overwrite the record after a failed delete would not be stopped here.
  if (IsLwo(Name) && Attributes == 0) return EFI_DEVICE_ERROR;
  return gStoreSetVariable(Name, Guid, Attributes, DataSize, Data);
}

TEST(WolBootOptionTest, AnLwoThatCannotBeReadOrDeletedIsNeverOverwritten) {
  // Stored with attributes 3: a write with the default's attributes 7 would be refused too.
  const std::vector<uint8_t> Malformed = {0x04, 0, 0, 0, 0, 0, 0};
  const struct {
    const char *Name;
    std::vector<uint8_t> Record;
    void (*Prepare)(Platform &);
  } Cases[] = {
      {"another party's record, unreadable", LwoRecord(kOtherPath, {1, 2}),
       [](Platform &P) {
         // The original is saved before it is replaced. In the other order the replacement would
         // save itself and call itself without end.
         gStoreGetVariable = P.RuntimeServices()->GetVariable;
         P.RuntimeServices()->GetVariable = LwoUnreadable;
       }},
      {"a malformed record that cannot be deleted", Malformed,
       [](Platform &P) {
         gStoreSetVariable = P.RuntimeServices()->SetVariable;
         P.RuntimeServices()->SetVariable = LwoUndeletable;
       }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    const WolOutcome R = RunWolBoot({.Variables = {StoredLwo(C.Record, 3)}, .Prepare = C.Prepare});
    ASSERT_NE(R.Lwo(), nullptr);
    // Bytes and attributes must both be as stored: a record that cannot be read may belong to
    // someone else, and one that cannot be deleted must not be half replaced.
    EXPECT_EQ(R.Lwo()->Data, C.Record);
    EXPECT_EQ(R.Lwo()->Attributes, 3u);
    // The boot still gets its Wake-on-LAN option, the default one, for this boot only.
    ASSERT_EQ(R.ServiceCalls.size(), 1u);
    EXPECT_EQ(Bytes(R.ServiceCalls[0]["device_path"]), DefaultLwoPath());
  }
}

TEST(WolBootOptionTest, EveryAllocationFailureLeavesTheRecordsSoundAndThePoolBalanced) {
  // With LWO absent, with another party's record, and on an S4 resume with a stored state.
  const std::vector<std::pair<const char *, WolBoot>> Setups = {
      {"LWO absent", {}},
      {"another party's LWO", {.Variables = {StoredLwo(LwoRecord(kOtherPath, {5}))}}},
      {"S4 resume", {.BootMode = BOOT_ON_S4_RESUME, .Variables = {StoredWolInfo({1})}}},
  };
  for (const auto &[Name, Base] : Setups) {
    // There is no end condition because the number of allocations differs between the setups. The
    // loop ends when a boot finishes without a failed allocation.
    for (uint64_t N = 1;; ++N) {
      SCOPED_TRACE(std::string(Name) + ", allocation " + std::to_string(N) + " fails");
      // A copy, so that Base keeps the stored record which the checks below compare with.
      WolBoot Setup = Base;
      Setup.FailNth = N;
      const WolOutcome R = RunWolBoot(Setup);
      ASSERT_FALSE(R.Boot.Crashed);
      if (!R.AllocationFailed) break;  // every allocation point has been failed once
      // Depending on which allocation failed, the call may or may not have been made. Either is
      // accepted, but never a second one.
      ASSERT_LE(R.ServiceCalls.size(), 1u);
      const Variable *Lwo = R.Lwo();
      // The S4 setup does store a variable, but it is MorvatWolInfo. LWO is absent there as well,
      // so it belongs with the empty setup.
      if (Base.Variables.empty() || Base.BootMode == BOOT_ON_S4_RESUME) {
        // Created with the default bytes, or not at all: never a partial record.
        if (Lwo != nullptr) EXPECT_EQ(Lwo->Data, DefaultLwo());
        if (!R.ServiceCalls.empty()) EXPECT_EQ(Bytes(R.ServiceCalls[0]["device_path"]), DefaultLwoPath());
      } else {
        // Another party's record is never overwritten, whatever allocation failed.
        ASSERT_NE(Lwo, nullptr);
        EXPECT_EQ(Lwo->Data, Base.Variables[0].Data);
        // If the call is made at all it must carry the other party's path. Falling back to the
        // default would boot something else than the record names.
        if (!R.ServiceCalls.empty()) EXPECT_EQ(Bytes(R.ServiceCalls[0]["device_path"]), kOtherPath);
      }
      // Stops the sweep if repeated failures kept the loop going, for example a hook that went on
      // allocating without limit.
      ASSERT_LT(N, 64u) << "the failure points never ran out";
    }
  }
}

}  // namespace
}  // namespace sim::testing
