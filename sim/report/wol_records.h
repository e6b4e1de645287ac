// What the reports and the power-cut checker make of a stored LWO record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Why an LWO record is not usable (its sizes do not fit its bytes, or its device path does not
// end with its end node exactly at DevicePathSize), or "" for a usable one. Bytes after the
// optional data do not make a record unusable.
std::string LwoRecordFault(const std::vector<uint8_t> &Data);

}  // namespace sim
