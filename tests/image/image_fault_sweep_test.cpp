// Failures injected into the simulated firmware give the same boots with the image as with the
// host build: for each capsule and Thunderbolt scenario, every pool allocation the driver makes
// fails in turn, and, in one scenario of each, each boot service the simulator can fail on
// request; the boots, with the image and with the host build, must come out the same
// (tests/support/report_compare.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/boot_runner.h"
#include "sim/emulation/driver_image.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/siblings/named_keys.h"
#include "tests/support/report_compare.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kImage = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi";

struct Fault {
  uint64_t Allocation = 0;  // this pool allocation of each boot fails (1 = the first)
  std::string Service;      // or the first call of this boot service
  std::string Name() const { return Service.empty() ? "allocation " + std::to_string(Allocation) : Service; }
};

json Boots(const Scenario &S, const Fault &F) {
  const std::vector<BootOutcome> Outcomes = RunScenario(S, [&](Platform &P, const ScenarioBoot &Boot) {
    if (F.Service.empty()) {
      P.Pool().FailNth(F.Allocation);
    } else {
      P.FailNext(F.Service, EFI_OUT_OF_RESOURCES);
    }
    P.StartDriver();
    for (const ScenarioStep &Step : Boot.Steps) RunStep(P, Step);
  });
  json Out = json::array();
  for (const BootOutcome &B : Outcomes) {
    json Events = json::array();
    for (const TraceEvent &E : B.Events) Events.push_back(ToJson(E));
    Out.push_back(
        {{"end", B.End}, {"events", Events}, {"variables", B.VariablesAfter.ToJson()}, {"pool_outstanding", B.PoolOutstanding}});
  }
  return Out;
}

// The scenario's named keys, made once here rather than in every boot's process.
void MakeNamedKeys(const json &Doc) {
  if (Doc.is_object()) {
    for (const auto &[Key, Value] : Doc.items()) {
      if ((Key == "key" || Key == "public_key") && Value.is_string()) NamedKey(Value.get<std::string>());
      MakeNamedKeys(Value);
    }
  } else if (Doc.is_array()) {
    for (const json &Item : Doc) MakeNamedKeys(Item);
  }
}

// The capsule scenarios and the Thunderbolt ones but the fault model's own (tbt_hardware_faults,
// which has no pool allocation to fail and whose hardware faults are its subject already).
std::vector<std::string> SweptScenarios() {
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(std::string(PROJECT_SOURCE_DIR) + "/scenarios")) {
    const std::string Stem = Entry.path().stem().string();
    if (Entry.path().extension() == ".json" && (Stem.rfind("capsule_", 0) == 0 || Stem.rfind("tbt_", 0) == 0) &&
        Stem != "tbt_hardware_faults") {
      Names.push_back(Stem);
    }
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

class ImageFaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageFaultSweep, EachFailureGivesTheSameBoots) {
  ASSERT_TRUE(fs::exists(kImage)) << "build the image first (make efi): " << kImage;
  const Scenario S = LoadScenarioFile(std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + GetParam() + ".json");
  MakeNamedKeys(S.Source);

  size_t Allocations = 0;
  for (const json &Boot : Boots(S, Fault{})) {
    for (const json &E : Boot.at("events"))
      Allocations += E.value("kind", "") == "pool" && E.at("data").value("op", "") == "allocate";
  }
  std::vector<Fault> Faults;
  for (uint64_t N = 1; N <= Allocations; ++N) Faults.push_back({N, ""});
  // The services are called by the entry point alone, alike in every scenario: a capsule and a
  // Thunderbolt scenario are enough for them.
  if (GetParam() == "capsule_accepted" || GetParam() == "tbt_hardware") {
    for (const char *Service : {"CreateEvent", "CreateEventEx", "InstallMultipleProtocolInterfaces"})
      Faults.push_back({0, Service});
  }

  std::vector<json> Host;
  for (const Fault &F : Faults) Host.push_back(testing::Normalized(Boots(S, F)));
  UseDriverImage(kImage);  // from here on, every boot runs the image
  for (size_t I = 0; I < Faults.size(); ++I) {
    const std::string Difference = testing::FirstDifference(Host[I], testing::Normalized(Boots(S, Faults[I])));
    EXPECT_TRUE(Difference.empty()) << "with " << Faults[I].Name() << " failing, the image's boots differ at " << Difference;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ImageFaultSweep, ::testing::ValuesIn(SweptScenarios()),
                         [](const ::testing::TestParamInfo<std::string> &I) { return I.param; });

}  // namespace
}  // namespace sim
