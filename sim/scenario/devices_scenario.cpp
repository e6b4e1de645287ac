// Scenario boot field "devices": the platform's device tree (sim/firmware/device_tree.h), as
// device path texts or {"path", "present", "driver"}.
#include <algorithm>

#include "sim/firmware/device_path_text_host.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

struct DeviceEntry {
  std::string Text;
  bool Present = true;
  bool Driver = true;
};

DeviceEntry ReadEntry(const nlohmann::json &V, const std::string &Path) {
  DeviceEntry E;
  if (V.is_string()) {
    E.Text = V.get<std::string>();
  } else {
    ScenarioOnlyKeys(V, Path, {"path", "present", "driver"});
    if (!V.contains("path")) throw ScenarioError(Path + ".path: expected the device's path as text");
    E.Text = ScenarioString(V.at("path"), Path + ".path");
    if (V.contains("present")) E.Present = ScenarioBool(V.at("present"), Path + ".present");
    if (V.contains("driver")) E.Driver = ScenarioBool(V.at("driver"), Path + ".driver");
  }
  const auto Bytes = DevicePathFromText(E.Text);
  if (!Bytes || Bytes->size() <= END_DEVICE_PATH_LENGTH) {
    throw ScenarioError(Path + ": expected a device path text of at least one node, got \"" + E.Text + "\"");
  }
  // Every node is a controller of the tree, the ancestors included.
  size_t Nodes = 0;
  for (size_t At = 0; At + END_DEVICE_PATH_LENGTH < Bytes->size(); ++Nodes) At += std::max(4, (*Bytes)[At + 2] | ((*Bytes)[At + 3] << 8));
  if (Nodes > kScenarioMaxDevicePathNodes) {
    throw ScenarioError(Path + ": a device path of at most " + std::to_string(kScenarioMaxDevicePathNodes) + " nodes, got " +
                        std::to_string(Nodes));
  }
  return E;
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterBootField("devices",
                    {[](const nlohmann::json &V, const std::string &Path) {
                       if (!V.is_array()) throw ScenarioError(Path + ": expected an array of device path texts or {\"path\", \"present\", \"driver\"}");
                       for (size_t I = 0; I < V.size(); ++I) ReadEntry(V[I], Path + "[" + std::to_string(I) + "]");
                     },
                     [](Platform &P, const nlohmann::json &V) {
                       for (size_t I = 0; I < V.size(); ++I) {
                         const DeviceEntry E = ReadEntry(V[I], "devices");
                         P.Devices().Declare(E.Text, E.Present, E.Driver);
                       }
                     }});
  return true;
}();

}  // namespace
}  // namespace sim
