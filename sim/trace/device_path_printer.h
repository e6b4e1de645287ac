// Device paths as text for people and for round-trip tests: the node forms of the UEFI
// device path text representation ("PciRoot(0x0)/Pci(0x1C,0x0)"), generic forms for nodes it
// does not know ("Path(1,99,0A0B)"), '/' between nodes and ',' between instances.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

// Prints the path in Bytes up to its end node. Reads nothing outside Bytes: where a node
// header, a node's Length or a missing end node leaves the rest unreadable, what was printed
// so far is followed by "<malformed at N>", N being the byte offset of the node that broke.
std::string DevicePathToText(std::span<const uint8_t> Bytes);

// One node, given as exactly its Length bytes (header included).
std::string DeviceNodeToText(std::span<const uint8_t> Node);

}  // namespace sim
