#include "sim/trace/variable_describe.h"

#include <map>

#include "sim/trace/guid_names.h"

namespace sim {
namespace {

std::map<std::pair<std::u16string, std::string>, VariableDecoder> &Decoders() {
  static std::map<std::pair<std::u16string, std::string>, VariableDecoder> D;
  return D;
}

struct FamilyDecoder {
  VariableNameMatcher Matches;
  std::string Guid;
  VariableDecoder Decoder;
};
std::vector<FamilyDecoder> &FamilyDecoders() {
  static std::vector<FamilyDecoder> D;
  return D;
}

}  // namespace

void RegisterVariableDecoder(VariableNameMatcher Matches, const EFI_GUID &Guid, VariableDecoder Decoder) {
  FamilyDecoders().push_back({std::move(Matches), GuidToString(Guid), std::move(Decoder)});
}

void RegisterVariableDecoder(const std::u16string &Name, const EFI_GUID &Guid, VariableDecoder Decoder) {
  Decoders()[{Name, GuidToString(Guid)}] = std::move(Decoder);
}

std::string DescribeVariableData(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<uint8_t> &Data) {
  auto It = Decoders().find({Name, GuidToString(Guid)});
  if (It != Decoders().end()) return It->second(Data);
  for (const FamilyDecoder &F : FamilyDecoders()) {
    if (F.Guid == GuidToString(Guid) && F.Matches(Name)) return F.Decoder(Data);
  }
  return HexBytes(Data.data(), Data.size());
}

}  // namespace sim
