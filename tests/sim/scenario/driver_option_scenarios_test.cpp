// The scenario fields for driver options and memory types, the models behind them, and the
// shipped scenarios as whole boots: what each boot wrote to flash and how it ended.
#include <gtest/gtest.h>

#include <string>

#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/boot_runner.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/trace/device_path_printer.h"
#include "sim/scenario/memory_type_tables.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "tests/support/scenario_error.h"
#include "tests/support/boot_checks.h"

namespace sim {
namespace {

using Json = nlohmann::json;

using testing::ScenarioErrorOf;

// Each scenario breaks one field, and the expected message names that field by its path. Fields of
// a boot written at the top level are reported under "(top)", those in a "boots" list under
// "boots[0]", and variables under "variables[0]" with no prefix.
TEST(DriverOptionScenarioTest, BadFieldsAreRefusedWithTheFieldNamed) {
  const struct {
    // The raw strings need the J delimiter: texts such as "PciRoot(0x0)" contain a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    const char *Scenario;
    const char *Message;
  } Cases[] = {
      {R"J({"images": [{"path": "PciRoot(0x0)", "start": 1}]})J", "test.json: (top).images[0].start: unknown field"},
      {R"J({"images": [{"label": "x"}]})J", "test.json: (top).images[0].path: expected the device path"},
      {R"J({"images": [{"path": "PciRoot(0x0)", "start_status": "EFI_NOPE"}]})J",
       "test.json: (top).images[0].start_status: unknown status"},
      {R"J({"images": [{"path": "PciRoot(0x0)", "effects": [{"reboot": 1}]}]})J",
       "test.json: (top).images[0].effects[0]: expected an effect with one of"},
      {R"J({"images": [{"path": "PciRoot(0x0)", "effects": [{"set_variable": {"name": "X", "hex": "0"}}]}]})J",
       "test.json: (top).images[0].effects[0].set_variable.hex: expected an even number of hex digits"},
      {R"J({"images": [{"path": 7}]})J", "test.json: (top).images[0].path: expected device path text"},
      {R"J({"memory_type_hob": [["EfiLoaderCake", 1]]})J", "test.json: (top).memory_type_hob[0][0]: unknown memory type name"},
      {R"J({"memory_type_statistics": [[4]]})J", "test.json: (top).memory_type_statistics[0]: expected [type, pages]"},
      {R"J({"variables": [{"name": "Driver0001", "load_option": {"description": "d"}}]})J",
       "test.json: variables[0].load_option.file_path: expected the option's file path"},
      {R"J({"variables": [{"name": "Driver0001", "hex": "00", "load_option": {"file_path": "PciRoot(0x0)"}}]})J",
       "test.json: variables[0]: give the data either as a load_option"},
      {R"J({"boots": [{"pending_dispatches": "many"}]})J", "test.json: boots[0].pending_dispatches: expected a number"},
  };
  for (const auto &C : Cases) {
    const std::string Error = ScenarioErrorOf(C.Scenario);
    // rfind with position 0 matches only at the start, so Message is a required prefix: file,
    // field path and the beginning of the reason. The parser may say more after it without failing
    // the case.
    EXPECT_EQ(Error.rfind(C.Message, 0), 0u) << C.Scenario << "\n  gave: " << Error;
  }
}

TEST(DriverOptionScenarioTest, FieldsBuildTheirPartsOfThePlatform) {
  const Scenario S = ParseScenario(Json::parse(R"J({
    "variables": [{"name": "Driver0002", "load_option": {"attributes": 3, "description": "Raid",
                   "file_path": "PciRoot(0x0)/\\raid.efi", "optional_data": {"hex": "AA BB"}}}],
    "images": [{"label": "raid", "path": "PciRoot(0x0)/\\raid.efi", "start_status": "EFI_DEVICE_ERROR",
                "effects": [{"dispatches": 2}, {"delete_variable": {"name": "BootOrder"}}]}],
    "pending_dispatches": 3,
    "memory_type_hob": [["EfiLoaderData", "0x20"], ["EfiMaxMemoryType", 0]],
    "memory_type_statistics": [[2, 7], [16, 0]]
  })J"),
                                   "test.json");
  // The scenario names no vendor GUID for Driver0002, and the variable is expected under the
  // global variable GUID.
  const Variable *Option = S.InitialVariables.Find(u"Driver0002", gEfiGlobalVariableGuid);
  ASSERT_NE(Option, nullptr);
  // Attributes 3, FilePathListLength, "Raid", the path, the optional data.
  EXPECT_EQ(Option->Data[0], 3);
  // 6 bytes are the UINT32 attributes and the UINT16 path length, 10 are "Raid" and its terminator
  // in UTF-16, and 2 are AA BB. Data[4] is only the low byte of the path length, which is enough
  // while the path stays under 256 bytes.
  EXPECT_EQ(Option->Data.size(), 6u + 10u + Option->Data[4] + 2u);
  EXPECT_EQ(Option->Data.back(), 0xBB);
  // With no "boots" list, the top-level fields make up the first boot.
  const ScenarioBoot &B = S.Boots[0];
  Platform P;
  // BootOrder has to exist before the image starts, or its absence at the end would not show that
  // the delete_variable effect ran.
  P.Variables().Put(u"BootOrder", gEfiGlobalVariableGuid, 7, {0, 0});
  PrepareBoot(P, B);
  EXPECT_EQ(P.PendingDispatches, 3);
  // The image loads from its path and, started, runs its effects and fails as declared.
  auto Path = *DevicePathFromText("PciRoot(0x0)/\\raid.efi");
  EFI_HANDLE Image = nullptr;
  // No source buffer is passed, so the device path alone has to select the declared image. Its
  // text has to match the scenario's path once JSON and C++ have each undone their doubled
  // backslash.
  ASSERT_EQ(P.BootServices()->LoadImage(TRUE, P.ImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                        nullptr, 0, &Image),
            EFI_SUCCESS);
  EXPECT_EQ(P.BootServices()->StartImage(Image, nullptr, nullptr), EFI_DEVICE_ERROR);
  // 3 pending from the scenario plus 2 from the image's effect: effects take place even though the
  // start reports an error.
  EXPECT_EQ(P.PendingDispatches, 5);
  EXPECT_EQ(P.Variables().Find(u"BootOrder", gEfiGlobalVariableGuid), nullptr);
  // The statistics table is exactly as listed, in memory of exactly its size.
  const EFI_CONFIGURATION_TABLE *Table = nullptr;
  for (UINTN I = 0; I < P.SystemTable()->NumberOfTableEntries; ++I) {
    if (P.SystemTable()->ConfigurationTable[I].VendorGuid == gEfiMemoryTypeInformationGuid) Table = &P.SystemTable()->ConfigurationTable[I];
  }
  ASSERT_NE(Table, nullptr);
  const auto *Bytes = static_cast<const uint8_t *>(Table->VendorTable);
  // Two entries of 8 bytes each, a UINT32 type and a UINT32 page count, hence 16. The entry with
  // zero pages must be kept too.
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 16), EncodeMemoryTypes({{2, 7}, {16, 0}}));
}

// Runs a scenario from the source tree, so the result does not depend on the working directory,
// and applies the common clean-boot checks before a test looks at its own details. Name includes
// the .json extension.
std::vector<BootOutcome> RunShipped(const std::string &Name) {
  std::vector<BootOutcome> Boots = RunScenario(LoadScenarioFile(std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Name));
  testing::ExpectCleanBoots(Boots);
  return Boots;
}
// Looks in the variables as they stood when that boot ended. The result is null if the variable is
// absent, and the outcome must outlive the pointer.
const Variable *After(const BootOutcome &B, const std::u16string &Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
  return B.VariablesAfter.Find(Name, Guid);
}

TEST(ShippedScenarioTest, DriverOptionsLaunchTwoAndPruneDriverOrder) {
  const auto Boots = RunShipped("driver_options.json");
  ASSERT_EQ(Boots.size(), 1u);
  const BootOutcome &B = Boots[0];
  EXPECT_EQ(B.End, "completed");
  EXPECT_EQ(B.NonVolatileWrites, 1u);  // DriverOrder
  EXPECT_EQ(B.PoolOutstanding, 0u);
  EXPECT_EQ(B.PoolResident, 13u);      // three records, one with optional data
  // DriverOrder is a list of little-endian UINT16 numbers, here 1, 2, 3. Three options stay listed
  // although only two images are started below.
  EXPECT_EQ(After(B, u"DriverOrder")->Data, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0}));
  std::vector<std::string> Started;
  size_t Disconnects = 0;
  for (const TraceEvent &E : B.Events) {
    // value() with a default lets events that carry no "op" pass through as non-matching. Labels
    // are collected in event order, so the comparison below also checks the launch order.
    if (E.Kind == "image" && E.Data.value("op", "") == "start") Started.push_back(E.Data["label"]);
    Disconnects += E.Kind == "connect" && E.Data.value("op", "") == "disconnect";
  }
  EXPECT_EQ(Started, (std::vector<std::string>{"NetDxe", "RaidDxe"}));
  EXPECT_GT(Disconnects, 0u);
}

// The second boot stores BootOrder again, but with equal bytes, and must run to completion. Were a
// write alone enough to cause the reset, every boot would end in one.
TEST(ShippedScenarioTest, ABootOrderChangeResetsOnceAndTheNextBootGoesOn) {
  const auto Boots = RunShipped("driver_option_boot_order_reset.json");
  ASSERT_EQ(Boots.size(), 2u);
  EXPECT_EQ(Boots[0].End, "reset: EfiResetWarm");
  EXPECT_EQ(Boots[0].NonVolatileWrites, 1u);  // BootOrder, by the started driver
  EXPECT_EQ(Boots[1].End, "completed");
  EXPECT_EQ(Boots[1].NonVolatileWrites, 1u);  // the same bytes again
  EXPECT_EQ(After(Boots[1], u"BootOrder")->Data, (std::vector<uint8_t>{0, 0, 1, 0, 2, 0}));
}

// The typical boot again and again: once its variables have settled, a boot stores nothing, so
// it writes nothing to flash (a write of what is already stored would still wear the part).
TEST(ShippedScenarioTest, ASettledTypicalBootWritesNothingToFlash) {
  Scenario S = LoadScenarioFile(std::string(PROJECT_SOURCE_DIR) + "/scenarios/typical_boot.json");
  ASSERT_EQ(S.Boots.size(), 1u);
  // The scenario is changed before it runs, so RunShipped cannot be used and the clean-boot check
  // is called here directly. Variables carry over from boot to boot, which lets the copies start
  // from the settled state.
  S.Boots.resize(3, S.Boots[0]);
  const auto Boots = RunScenario(S);
  testing::ExpectCleanBoots(Boots);
  ASSERT_EQ(Boots.size(), 3u);
  // The first boot creates MorvatWolInfo, LWO and MemoryTypeInformation and records this
  // boot's use in LastMemoryMapInfomation.
  EXPECT_GT(Boots[0].NonVolatileWrites, 0u);
  for (size_t I = 1; I < Boots.size(); ++I) {
    EXPECT_EQ(Boots[I].End, "completed");
    EXPECT_EQ(Boots[I].NonVolatileWrites, 0u) << "boot " << I + 1;
    // Identical writes are already part of NonVolatileWrites; the separate count tells on failure
    // whether the boot rewrote old bytes or stored new ones.
    EXPECT_EQ(Boots[I].IdenticalNonVolatileWrites, 0u) << "boot " << I + 1;
    EXPECT_EQ(Boots[I].PoolOutstanding, 0u);
  }
  // This includes the first boot, which may create variables but must not store the same value
  // twice.
  for (const BootOutcome &B : Boots) EXPECT_EQ(B.IdenticalNonVolatileWrites, 0u);
}

TEST(ShippedScenarioTest, TheFirstBootRecordsAndTheSecondFolds) {
  const auto Boots = RunShipped("memory_type_info.json");
  ASSERT_EQ(Boots.size(), 2u);
  EXPECT_EQ(Boots[0].NonVolatileWrites, 1u);  // LastMemoryMapInfomation
  EXPECT_EQ(Boots[1].NonVolatileWrites, 1u);  // MemoryTypeInformation; the record is unchanged
  // The lookup uses the name exactly as spelled here, and the record lives under the platform
  // GUID, while MemoryTypeInformation has a GUID of its own.
  const Variable *Record = After(Boots[0], u"LastMemoryMapInfomation", gPlatformVariableGuid);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Data, EncodeMemoryTypes({{9, 0x22}, {10, 0x7C}, {0, 0x3A}, {6, 0x48}, {5, 0x35}, {15, 0}}));
  const Variable *Bins = After(Boots[1], u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid);
  ASSERT_NE(Bins, nullptr);
  // 3 is non-volatile plus boot service access, without runtime access.
  EXPECT_EQ(Bins->Attributes, 3u);
  // Compared with the record, type 10 goes from 0x7C to 0x80 pages, type 0 from 0x3A to 0x40 and
  // type 6 from 0x48 to 0x60, while types 9 and 5 equal their recorded use. The order of the
  // entries is part of the comparison.
  EXPECT_EQ(Bins->Data, EncodeMemoryTypes({{9, 0x22}, {10, 0x80}, {0, 0x40}, {6, 0x60}, {5, 0x35}, {15, 0}}));
}

}  // namespace
}  // namespace sim
