#include "sim/scenario/load_option.h"

#include <cstdio>

#include "core/platform_variables.h"
#include "sim/trace/device_path_printer.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace sim {
namespace {

// The caller must make sure that At + 1 lies inside B, and for Get32 that At + 3 does.
uint16_t Get16(const std::vector<uint8_t> &B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t> &B, size_t At) {
  return static_cast<uint32_t>(Get16(B, At)) | (static_cast<uint32_t>(Get16(B, At + 2)) << 16);
}

std::string Hex4(unsigned V) {
  char Buf[8];
  std::snprintf(Buf, sizeof(Buf), "%04X", V);
  return Buf;
}

// Bit 0 and bit 1 have names, and the rest is shown in hex so that nothing is hidden: 3 gives
// "active, force-reconnect" and 9 gives "active, other bits 0x8".
std::string AttributeNames(uint32_t Attributes) {
  std::string Out = (Attributes & 1) ? "active" : "inactive";
  if (Attributes & 2) Out += ", force-reconnect";
  if (Attributes & ~3u) {
    char Buf[24];
    std::snprintf(Buf, sizeof(Buf), ", other bits 0x%X", Attributes & ~3u);
    Out += Buf;
  }
  return Out;
}

// Option numbers of a UINT16 array, as Boot managers show them.
std::string DescribeOrder(const std::vector<uint8_t> &Data) {
  std::string Out = "[";
  // Bytes 01 00 0A 00 give "[0001, 000A]". Testing I + 1 rather than size minus 1 leaves out a
  // lone last byte and also holds for empty data, where the subtraction would wrap around.
  for (size_t I = 0; I + 1 < Data.size(); I += 2) Out += (I == 0 ? "" : ", ") + Hex4(Get16(Data, I));
  Out += "]";
  if (Data.size() % 2 != 0) Out += " and 1 stray byte";
  return Out;
}

// Needs the prefix and exactly four upper-case hex digits. "Boot000A" matches; "Boot000a" doesn't,
// nor does "BootOrder", which has five characters after the prefix.
bool IsOptionName(const std::u16string &Name, const std::u16string &Prefix) {
  if (Name.size() != Prefix.size() + 4 || Name.compare(0, Prefix.size(), Prefix) != 0) return false;
  for (size_t I = Prefix.size(); I < Name.size(); ++I) {
    const char16_t C = Name[I];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'))) return false;
  }
  return true;
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterVariableDecoder(kDriverOrderName, gEfiGlobalVariableGuid, DescribeOrder);
  RegisterVariableDecoder(kBootOrderName, gEfiGlobalVariableGuid, DescribeOrder);
  RegisterVariableDecoder([](const std::u16string &N) { return IsOptionName(N, u"Driver"); }, gEfiGlobalVariableGuid,
                          DescribeLoadOption);
  RegisterVariableDecoder([](const std::u16string &N) { return IsOptionName(N, u"Boot"); }, gEfiGlobalVariableGuid,
                          DescribeLoadOption);
  return true;
}();

}  // namespace

std::vector<uint8_t> DevicePathNode(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Payload) {
  // The length counts the 4-byte header too, so a payload of 8 bytes gives 0C 00. It is a 16-bit
  // field, which limits the payload to 0xFFFB bytes.
  const size_t Length = 4 + Payload.size();
  std::vector<uint8_t> Out = {Type, SubType, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)};
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

std::vector<uint8_t> EndNode() { return DevicePathNode(0x7F, 0xFF); }

// FilePathList must fit a 16-bit length and Description must hold no zero character, since a
// reader takes the first one as the end of the text.
std::vector<uint8_t> BuildLoadOption(UINT32 Attributes, const std::u16string &Description,
                                     const std::vector<uint8_t> &FilePathList, const std::vector<uint8_t> &OptionalData) {
  std::vector<uint8_t> Out;
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(Attributes >> (8 * I)));
  Out.push_back(static_cast<uint8_t>(FilePathList.size()));
  Out.push_back(static_cast<uint8_t>(FilePathList.size() >> 8));
  for (char16_t C : Description) {
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  Out.insert(Out.end(), FilePathList.begin(), FilePathList.end());
  Out.insert(Out.end(), OptionalData.begin(), OptionalData.end());
  return Out;
}

std::string DescribeDevicePath(const std::vector<uint8_t> &Path) { return DevicePathToText(Path); }

std::string DescribeLoadOption(const std::vector<uint8_t> &Data) {
  const std::string Raw = HexBytes(Data.data(), Data.size());
  // Six bytes are the fixed header alone, with no room for even an empty description's terminator.
  if (Data.size() <= 6) return "not a load option (" + std::to_string(Data.size()) + " bytes): " + Raw;
  size_t End = 6;
  std::u16string Description;
  while (End + 2 <= Data.size() && Get16(Data, End) != 0) {
    Description += static_cast<char16_t>(Get16(Data, End));
    End += 2;
  }
  // The loop stops at a terminator or when fewer than two bytes are left; this test tells which.
  if (End + 2 > Data.size()) return "not a load option (description not terminated): " + Raw;
  const size_t PathAt = End + 2;
  const uint16_t PathLength = Get16(Data, 4);
  // Has to come before the copy below, as the length is taken from the data itself. With an empty
  // description and a 4-byte path, PathAt is 8 and the data must have at least 12 bytes.
  if (PathAt + PathLength > Data.size()) {
    return "not a load option (file path list of " + std::to_string(PathLength) + " bytes runs past the end): " + Raw;
  }
  const std::vector<uint8_t> Path(Data.begin() + static_cast<long>(PathAt),
                                  Data.begin() + static_cast<long>(PathAt + PathLength));
  std::string Out = AttributeNames(Get32(Data, 0)) + "; \"" + Utf16ToString(Description) + "\"; file path " +
                    DescribeDevicePath(Path);
  // Whatever follows the path is optional data; the check above keeps this subtraction from
  // wrapping.
  const size_t Optional = Data.size() - PathAt - PathLength;
  if (Optional != 0) {
    Out += "; " + std::to_string(Optional) + " bytes of optional data: " +
           HexBytes(Data.data() + PathAt + PathLength, Optional, 16);
  }
  return Out;
}

}  // namespace sim
