// Scenario fields owned by the sim's models and fakes: checked when the file is parsed, with
// the file, the full path of the field and what was expected in the message.
#include <gtest/gtest.h>

#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "uefi/mp_services.h"

namespace sim {
namespace {

TEST(ScenarioModelsTest, BadModelFieldsAreRefusedAtParseTimeWithTheirPath) {
  // Several cases sit just past a limit: 0x1FFFFFFFF does not fit a 32-bit register, 256 does not
  // fit a byte, and with a count of 2 the processors are 0 and 1, so an entry for processor 2 is
  // refused.
  const struct {
    const char *Text;
    const char *Expected;
  } Cases[] = {
      {R"({"processors": {"count": 0}})", "f.json: (top).processors.count: expected at least 1"},
      {R"({"processors": {"cores": 2}})", "(top).processors.cores: unknown field"},
      {R"({"processors": {"cpuid": {"1": {"ecx": "0x1FFFFFFFF"}}}})", "(top).processors.cpuid.1.ecx: expected a number of at most"},
      {R"({"processors": {"msrs": {"IA32_PERF_CTL": 0}}})", "(top).processors.msrs.IA32_PERF_CTL: expected a number"},
      {R"({"processors": {"count": 2, "cpu_msrs": {"2": {}}}})", "(top).processors.cpu_msrs.2: no such processor"},
      {R"({"boots": [{}, {"processors": []}]})", "boots[1].processors: expected an object"},
      {R"({"protocols": [{"guid": "gEcAccessProtocolGuid", "config": {"registers": {"0x100": 1}}}]})",
       "(top).protocols[0].config.registers.0x100: expected a number of at most 255"},
      {R"({"protocols": [{"guid": "gEcAccessProtocolGuid", "config": {"regs": {}}}]})", "(top).protocols[0].config.regs: unknown field"},
      {R"({"protocols": [{"guid": "gPlatformDataProtocolGuid", "config": {"BootRatio3": 1}}]})",
       "(top).protocols[0].config.BootRatio3: unknown field"},
      {R"({"protocols": [{"guid": "gPlatformDataProtocolGuid", "config": {"BootRatio0": 256}}]})",
       "(top).protocols[0].config.BootRatio0: expected a number of at most 255"},
      {R"({"protocols": [{"guid": "gPlatformDataProtocolGuid", "config": {"size": 16, "BootRatio0": 1}}]})",
       "(top).protocols[0].config.BootRatio0: lies beyond the block"},
      {R"({"steps": [{"install": "gEfiMpServiceProtocolGuid", "config": {"startup_all_aps": "EFI_NOPE"}}]})",
       "(top).steps[0].config.startup_all_aps: unknown status name"},
  };
  for (const auto &C : Cases) {
    try {
      // Parsing alone must throw; no platform is prepared here, so a check made as late as
      // PrepareBoot would not satisfy this test.
      ParseScenario(nlohmann::json::parse(C.Text), "f.json");
      // Reached when the bad text was accepted. The failure is recorded and the loop goes on to
      // the remaining cases.
      ADD_FAILURE() << "accepted: " << C.Text;
    } catch (const ScenarioError &E) {
      // The expected text may stand anywhere in the message, so most cases leave out the file
      // name.
      EXPECT_NE(std::string(E.what()).find(C.Expected), std::string::npos) << E.what();
    }
  }
}

TEST(ScenarioModelsTest, ProcessorsAndFakesAreSetUpBeforeTheDriverStarts) {
  // A count of 3 gives processors 0 to 2. The value under msrs goes to the processors in general,
  // and cpu_msrs replaces it for the one named: processor 1 reads 0x1F00 and processor 2 reads 7.
  const Scenario S = ParseScenario(nlohmann::json::parse(R"({
    "processors": {"count": 3, "cpuid": {"1": {"ecx": "0x80"}}, "msrs": {"0x199": "0x1F00"}, "cpu_msrs": {"2": {"0x199": 7}}},
    "protocols": [{"guid": "gEfiMpServiceProtocolGuid", "config": {"startup_all_aps": "EFI_NOT_READY"}}]})"),
                                   "f.json");
  Platform P;
  PrepareBoot(P, S.Boots[0]);
  EXPECT_EQ(P.Bus().ProcessorCount(), 3u);
  EXPECT_EQ(P.Bus().Cpuid(1).Ecx, 0x80u);
  EXPECT_EQ(P.Bus().PeekMsr(1, 0x199), 0x1F00u);
  EXPECT_EQ(P.Bus().PeekMsr(2, 0x199), 7u);
  VOID *Mp = nullptr;
  ASSERT_EQ(P.Handles().LocateProtocol(gEfiMpServiceProtocolGuid, nullptr, &Mp), EFI_SUCCESS);
  const auto *Protocol = static_cast<EFI_MP_SERVICES_PROTOCOL *>(Mp);
  // The configured status comes back from the call itself, so a null procedure will do. The
  // interface pointer is cast again from Mp because the call takes a non-const one and Protocol is
  // const.
  EXPECT_EQ(Protocol->StartupAllAPs(static_cast<EFI_MP_SERVICES_PROTOCOL *>(Mp), nullptr, TRUE, nullptr, 0, nullptr, nullptr),
            EFI_NOT_READY);
}

}  // namespace
}  // namespace sim
