// LWO records for the Wake-on-LAN tests, built byte by byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim::testing {

inline std::vector<uint8_t> Le64(uint64_t V) {
  std::vector<uint8_t> Out;
  for (int I = 0; I < 8; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
  return Out;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

inline const std::vector<uint8_t> kEndNode = {0x7F, 0xFF, 0x04, 0x00};

// A well-formed record holding Path and Optional.
inline std::vector<uint8_t> LwoRecord(const std::vector<uint8_t> &Path, const std::vector<uint8_t> &Optional) {
  return Cat({Le64(Path.size()), Path, Le64(Optional.size()), Optional});
}

// The default device path: one file path node holding the text, then the end node.
inline std::vector<uint8_t> DefaultLwoPath() {
  std::vector<uint8_t> Path = {0x04, 0x04, 0x76, 0x00};
  for (char C : std::string("BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)")) {
    Path.push_back(static_cast<uint8_t>(C));
    Path.push_back(0);
  }
  Path.insert(Path.end(), {0, 0});
  Path.insert(Path.end(), kEndNode.begin(), kEndNode.end());
  return Path;
}

inline std::vector<uint8_t> DefaultLwo() { return LwoRecord(DefaultLwoPath(), {}); }

// PciRoot(0x0)/Pci(0x1F,0x6): another party's boot option path.
inline const std::vector<uint8_t> kOtherPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                                0x01, 0x01, 0x06, 0x00, 0x06, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

}  // namespace sim::testing
