// What the reports and the power-cut checker make of a stored LWO record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Why an LWO record is not usable (its sizes do not fit its bytes or the 32 bits the optional
// data's size is handed on in, or its device path does not reach its end node inside
// DevicePathSize), or "" for a usable one, as the driver judges it. Bytes after the end node
// and after the optional data do not make a record unusable.
std::string LwoRecordFault(const std::vector<uint8_t> &Data);

}  // namespace sim
