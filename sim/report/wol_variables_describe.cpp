// Decoders for the Wake-on-LAN variables: MorvatWolInfo's state byte and LWO's record (device
// path as text, optional data as hex), with what is wrong in a record that is not usable.
#include <span>

#include "core/platform_variables.h"
#include "sim/report/wol_records.h"
#include "sim/trace/device_path_printer.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace sim {
namespace {

// Reads eight bytes, least significant first, by starting from the last: 00 01 followed by six
// zeros gives 256. The caller must ensure that all eight exist.
uint64_t Le64(const uint8_t *B) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) V = (V << 8) | B[I];
  return V;
}

std::string DescribeWolInfo(const std::vector<uint8_t> &Data) {
  if (Data.empty()) return "empty";
  const unsigned State = Data[0];
  std::string Out = "state " + std::to_string(State) +
                    (State == 1 ? " (Wake-on-LAN enabled)" : State == 0 ? " (disabled)" : " (disabled: only 1 enables)");
  if (Data.size() > 1) Out += ", and " + std::to_string(Data.size() - 1) + " more bytes";
  return Out;
}

// Where the path's end node ends, or 0 when no end node of length 4 lies wholly inside Path.
size_t PathEnd(std::span<const uint8_t> Path) {
  size_t Offset = 0;
  while (Path.size() - Offset >= 4) {
    const size_t Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    if (Path[Offset] == 0x7F && Path[Offset + 1] == 0xFF) return Length == 4 ? Offset + 4 : 0;
    if (Length < 4 || Length > Path.size() - Offset) return 0;
    Offset += Length;
  }
  return 0;
}

std::string DescribeLwo(const std::vector<uint8_t> &Data) {
  const size_t Size = Data.size();
  if (Size < 16) return "not usable: " + std::to_string(Size) + " bytes cannot hold the two size fields";
  const uint64_t PathSize = Le64(Data.data());
  if (PathSize > Size - 16) {
    return "not usable: DevicePathSize " + std::to_string(PathSize) + " does not fit the " + std::to_string(Size) + " bytes";
  }
  const std::span<const uint8_t> Path(Data.data() + 8, PathSize);
  std::string Out = "device path \"" + DevicePathToText(Path) + "\" (" + std::to_string(PathSize) + " bytes)";
  const size_t End = PathEnd(Path);
  if (End == 0) {
    Out += ", not usable: no well-formed path within DevicePathSize";
  } else if (End != PathSize) {
    Out += ", " + std::to_string(PathSize - End) + " bytes after its end node";
  }
  const uint64_t DataSize = Le64(Data.data() + 8 + PathSize);
  const size_t Room = Size - 16 - PathSize;
  if (DataSize > Room) {
    return Out + ", not usable: OptionalDataSize " + std::to_string(DataSize) + " does not fit (" + std::to_string(Room) +
           " bytes follow)";
  }
  Out += DataSize == 0 ? ", no optional data"
                       : ", optional data " + std::to_string(DataSize) + " bytes: " +
                             HexBytes(Data.data() + 16 + PathSize, DataSize, 48);
  if (Room > DataSize) Out += ", " + std::to_string(Room - DataSize) + " bytes after the record";
  return Out;
}

}  // namespace

std::string LwoRecordFault(const std::vector<uint8_t> &Data) {
  const size_t Size = Data.size();
  if (Size < 16) return std::to_string(Size) + " bytes cannot hold the two size fields";
  const uint64_t PathSize = Le64(Data.data());
  if (PathSize > Size - 16) {
    return "DevicePathSize " + std::to_string(PathSize) + " does not fit the " + std::to_string(Size) + " bytes";
  }
  if (PathEnd(std::span<const uint8_t>(Data.data() + 8, PathSize)) == 0) return "no well-formed path within DevicePathSize";
  const uint64_t DataSize = Le64(Data.data() + 8 + PathSize);
  if (DataSize > Size - 16 - PathSize) return "OptionalDataSize " + std::to_string(DataSize) + " does not fit";
  if (DataSize > 0xFFFFFFFF) return "OptionalDataSize " + std::to_string(DataSize) + " does not fit in 32 bits";
  return "";
}

namespace {

// Both decoders are registered while this constant is initialised.
const bool kRegistered = [] {
  RegisterVariableDecoder(kWolInfoName, gWolInfoVariableGuid, DescribeWolInfo);
  RegisterVariableDecoder(kLwoName, gPlatformVariableGuid, DescribeLwo);
  return true;
}();

}  // namespace
}  // namespace sim
