// libFuzzer target for DriverOrder and the Driver#### options through the Id 5 callback: the
// collection, the DriverOrder clean-up, the launch and the BootOrder watch, on a fresh driver
// and platform for each input.
//
// The input gives the platform's variables: BootOrder or none, DriverOrder (up to 40 entries,
// maybe an odd byte), and variables named after eight option numbers, each either any bytes or
// a sound option (with the input's attributes and optional data) whose image the platform can
// load, spelled as Driver#### or as names the collection must pass over (lower-case digits, a
// fifth digit, another vendor GUID); each image loads, is refused by the platform's security
// policy or is not there, fails its entry point or not, and may rewrite BootOrder. It may also
// make the Nth pool allocation fail.
//
// Worked out here from the variables alone, the callback must leave DriverOrder as its
// entries that name a valid option (when some were dropped and at most 32 stay; deleted when
// none stays), collect exactly the valid options in the store's order, start in DriverOrder
// order exactly the active ones whose image loads, at TPL_APPLICATION, each with its optional
// data, and reset the machine exactly when a started image rewrote BootOrder. When an
// allocation fails it may keep DriverOrder as stored, but no entry naming a valid option may
// ever be dropped. Always: no misuse, no image left loaded, and the pool balanced but for the
// records the driver keeps (unless the boot ended in the reset).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/platform_variables.h"
#include "driver_options/driver_option.h"
#include "driver_options/driver_option_launch.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/firmware/resident_records.h"
#include "sim/trace/guid_names.h"
#include "sim/scenario/load_option.h"
#include "tests/fuzz/fuzz_boot.h"

namespace {

using sim::fuzzing::Require;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kNumbers[] = {0x0000, 0x0001, 0x0002, 0x000A, 0x00FF, 0x1234, 0xABCD, 0xFFFF};
constexpr EFI_GUID kOtherGuid = {0x2C0D4B71, 0x95E3, 0x4A8F, {0xB1, 0x6C, 0x3E, 0x57, 0x0A, 0xD9, 0x24, 0x81}};
const Bytes kBootOrder = {0x01, 0x00, 0x02, 0x00};
const Bytes kRewrittenBootOrder = {0xEF, 0xBE};

std::u16string Name(const char *Format, uint16_t Number) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), Format, Number);
  return sim::StringToUtf16(Buf);
}

// The file path of option Number's image: VenHw(...)/\DRIVER<Number>.EFI.
Bytes ImagePath(uint16_t Number) {
  Bytes Vendor(16, 0x5C);
  Vendor[0] = static_cast<uint8_t>(Number);
  Vendor[1] = static_cast<uint8_t>(Number >> 8);
  Bytes Path = sim::DevicePathNode(0x01, 0x04, Vendor);
  Bytes File;
  for (char16_t C : Name("\\DRIVER%04X.EFI", Number)) {
    File.push_back(static_cast<uint8_t>(C));
    File.push_back(static_cast<uint8_t>(C >> 8));
  }
  File.insert(File.end(), {0, 0});
  const Bytes FileNode = sim::DevicePathNode(0x04, 0x04, File);
  const Bytes End = sim::EndNode();
  Path.insert(Path.end(), FileNode.begin(), FileNode.end());
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

struct Image {
  enum class Load { Loads, Refused, Missing } LoadAs = Load::Loads;
  bool StartFails = false;
  bool RewritesBootOrder = false;
};

uint16_t Get16(const Bytes &B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }
uint32_t Get32(const Bytes &B, size_t At) { return Get16(B, At) | (static_cast<uint32_t>(Get16(B, At + 2)) << 16); }

// A collected option as the oracle sees it.
struct Expected {
  uint16_t Number;
  uint32_t Attributes;
  Bytes FirstPath;     // the option's first device path, end node included
  Bytes OptionalData;  // after the FilePathList
  const Bytes *Variable;
};

Expected Describe(uint16_t Number, const Bytes &Data) {
  Expected E{Number, Get32(Data, 0), {}, {}, &Data};
  size_t At = 6;
  while (Get16(Data, At) != 0) At += 2;
  At += 2;
  const size_t ListLength = Get16(Data, 4);
  for (size_t Node = At;; Node += Get16(Data, Node + 2)) {
    if (Data[Node] == 0x7F && Data[Node + 1] == 0xFF) {
      E.FirstPath.assign(Data.begin() + At, Data.begin() + Node + 4);
      break;
    }
  }
  E.OptionalData.assign(Data.begin() + At + ListLength, Data.end());
  return E;
}

bool IsDriverOptionName(const std::u16string &N, uint16_t *Number) {
  if (N.size() != 10 || N.compare(0, 6, u"Driver") != 0) return false;
  uint16_t V = 0;
  for (size_t I = 6; I < 10; ++I) {
    const char16_t C = N[I];
    const int Digit = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
    if (Digit < 0) return false;
    V = static_cast<uint16_t>(V << 4 | Digit);
  }
  *Number = V;
  return true;
}

std::optional<Bytes> Stored(const sim::Platform &P, const std::u16string &N) {
  const sim::Variable *V = P.Variables().Find(N, gEfiGlobalVariableGuid);
  if (V == nullptr) return std::nullopt;
  return V->Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t InputSize) {
  // A short input reads as if zeros followed.
  std::vector<uint8_t> Padded(Input, Input + InputSize);
  if (Padded.size() < 3) Padded.resize(3, 0);
  const uint8_t *Data = Padded.data();
  const size_t Size = Padded.size();
  const uint8_t Flags = Data[0];
  const bool BootOrderPresent = (Flags & 0x01) != 0;
  const bool InjectFailure = (Flags & 0x02) != 0;
  const bool OddByte = (Flags & 0x04) != 0;
  const EFI_TPL CallerTpl = (Flags & 0x08) != 0 ? TPL_CALLBACK : TPL_APPLICATION;
  const uint64_t FailAt = Data[1] + 1;
  size_t At = 3;
  const size_t Entries = std::min<size_t>(Data[2] % 41, Size - At);

  sim::fuzzing::Boot Boot;
  sim::Platform &P = *Boot;
  Bytes Order;
  for (size_t I = 0; I < Entries; ++I) {
    const uint16_t N = kNumbers[Data[At + I] & 7];
    Order.push_back(static_cast<uint8_t>(N));
    Order.push_back(static_cast<uint8_t>(N >> 8));
  }
  At += Entries;
  if (OddByte) Order.push_back(0x42);
  if (!Order.empty()) P.Variables().Put(kDriverOrderName, gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, Order);
  if (BootOrderPresent) P.Variables().Put(kBootOrderName, gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, kBootOrder);

  std::vector<std::pair<Bytes, Image>> Images;  // by first device path
  while (At + 3 <= Size) {
    const uint8_t Kind = Data[At], Behaviour = Data[At + 1];
    const size_t Length = std::min<size_t>(Data[At + 2], Size - At - 3);
    const Bytes Part(Data + At + 3, Data + At + 3 + Length);
    At += 3 + Length;
    const uint16_t Number = kNumbers[Kind & 7];
    const bool Raw = (Kind & 0x08) != 0;
    Bytes Option = Part;
    if (!Raw) {
      const UINT32 Attributes = ((Kind & 0x10) != 0 ? 0 : LOAD_OPTION_ACTIVE) | ((Kind & 0x20) != 0 ? LOAD_OPTION_FORCE_RECONNECT : 0);
      const Bytes Path = ImagePath(Number);
      Option = sim::BuildLoadOption(Attributes, u"fuzzed driver", Path, Part);
      Image I;
      I.LoadAs = static_cast<Image::Load>(std::min(Behaviour & 0x03, 2));
      I.StartFails = (Behaviour & 0x04) != 0;
      I.RewritesBootOrder = (Behaviour & 0x08) != 0;
      // One image per path: the first variable of a number says what its image does.
      const bool Known = std::any_of(Images.begin(), Images.end(), [&](const auto &K) { return K.first == Path; });
      if (!Known) Images.emplace_back(Path, I);
    }
    if (Option.empty()) continue;  // a store holds no empty variable
    const unsigned Spelling = (Kind >> 6) & 0x03;
    const std::u16string VariableName = Spelling == 1 ? Name("Driver%04x", Number) : Spelling == 3 ? Name("Driver%05X", Number) : Name("Driver%04X", Number);
    P.Variables().Put(VariableName, Spelling == 2 ? kOtherGuid : gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, Option);
  }
  // The images the platform can load.
  for (size_t I = 0; I < Images.size(); ++I) {
    if (Images[I].second.LoadAs == Image::Load::Missing) continue;
    sim::DeclaredImage D;
    D.Label = "image " + std::to_string(I);
    D.Path = Images[I].first;
    D.LoadStatus = Images[I].second.LoadAs == Image::Load::Refused ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
    D.StartStatus = Images[I].second.StartFails ? EFI_LOAD_ERROR : EFI_SUCCESS;
    if (Images[I].second.RewritesBootOrder) {
      sim::ImageEffect E;
      E.Key = {kBootOrderName, gEfiGlobalVariableGuid};
      E.Value.Attributes = VARIABLE_ATTRIBUTES_NV_BS_RT;
      E.Value.Data = kRewrittenBootOrder;
      D.Effects.push_back(E);
    }
    P.Images().Declare(D);
  }

  // What the callback must do, from the store as it stands.
  std::vector<Expected> Valid;
  for (const auto &[Key, Variable] : P.Variables().All()) {
    uint16_t Number = 0;
    if (!sim::operator==(Key.second, gEfiGlobalVariableGuid) || !IsDriverOptionName(Key.first, &Number)) continue;
    if (IsValidLoadOption(Variable.Data.data(), Variable.Data.size())) Valid.push_back(Describe(Number, Variable.Data));
  }
  auto FindValid = [&](uint16_t N) -> const Expected * {
    for (const Expected &E : Valid) {
      if (E.Number == N) return &E;
    }
    return nullptr;
  };
  std::optional<Bytes> PrunedOrder = Order.empty() ? std::nullopt : std::optional<Bytes>(Order);
  Bytes Kept;
  for (size_t I = 0; I + 1 < Order.size(); I += 2) {
    if (FindValid(Get16(Order, I)) != nullptr) Kept.insert(Kept.end(), Order.begin() + I, Order.begin() + I + 2);
  }
  if (!Order.empty() && Kept.size() != Order.size() / 2 * 2 && Kept.size() / 2 <= 32) {
    PrunedOrder = Kept.empty() ? std::nullopt : std::optional<Bytes>(Kept);
  }
  std::vector<std::string> Starts;
  bool ResetDue = false;
  if (!Order.empty() && BootOrderPresent && PrunedOrder) {
    for (size_t I = 0; I + 1 < PrunedOrder->size(); I += 2) {
      const Expected *E = FindValid(Get16(*PrunedOrder, I));
      if (E == nullptr || (E->Attributes & LOAD_OPTION_ACTIVE) == 0) continue;
      for (size_t J = 0; J < Images.size(); ++J) {
        if (Images[J].first != E->FirstPath) continue;
        if (Images[J].second.LoadAs == Image::Load::Loads) {
          Starts.push_back("image " + std::to_string(J));
          ResetDue |= Images[J].second.RewritesBootOrder;
        }
        break;
      }
    }
  }

  if (InjectFailure) P.Pool().FailNth(FailAt);
  if (CallerTpl != TPL_APPLICATION) P.Events().Raise(CallerTpl);
  bool Reset = false;
  try {
    DriverOptionCallback(nullptr, nullptr, nullptr, nullptr);
  } catch (const sim::BootEnded &E) {
    Require(E.Type == EfiResetWarm, "a changed BootOrder resets warm");
    Reset = true;
  }
  if (!Reset) Require(P.Events().CurrentTpl() == CallerTpl, "the callback returns at the caller's TPL");
  P.Pool().FailNth(0);

  const std::optional<Bytes> OrderAfter = Stored(P, kDriverOrderName);
  if (OrderAfter != PrunedOrder) {
    Require(InjectFailure && OrderAfter == (Order.empty() ? std::nullopt : std::optional<Bytes>(Order)),
            "DriverOrder keeps exactly its entries that name a valid option; after a failure it may stay as stored");
  }
  for (size_t I = 0; I + 1 < Order.size(); I += 2) {
    if (FindValid(Get16(Order, I)) == nullptr) continue;
    Require(OrderAfter && std::search(OrderAfter->begin(), OrderAfter->end(), Order.begin() + I, Order.begin() + I + 2) != OrderAfter->end(),
            "no entry that names a valid option is ever dropped from DriverOrder");
  }
  for (const PLATFORM_DRIVER_OPTION *O = mDriverOptionList; O != nullptr; O = O->Next) {
    const Expected *E = FindValid(O->OptionNumber);
    Require(E != nullptr, "only valid Driver#### variables of the global GUID are collected");
    Require(O->VariableSize == E->Variable->size() && std::equal(E->Variable->begin(), E->Variable->end(), static_cast<const uint8_t *>(O->Variable)),
            "a record holds its variable");
  }
  if (!InjectFailure) {
    std::vector<uint16_t> Listed, Wanted;
    for (const PLATFORM_DRIVER_OPTION *O = mDriverOptionList; O != nullptr; O = O->Next) Listed.push_back(O->OptionNumber);
    if (!Order.empty()) {
      for (const Expected &E : Valid) Wanted.push_back(E.Number);
    }
    Require(Listed == Wanted, "every valid option is collected, in the store's order");
    std::vector<std::string> Ran;
    for (const sim::ImageRun &R : P.Images().Runs()) {
      Ran.push_back(R.Label);
      Require(R.Tpl == TPL_APPLICATION, "options start at TPL_APPLICATION");
    }
    Require(Ran == Starts, "the active options whose image loads start, in DriverOrder order");
    Require(Reset == ResetDue, "the machine resets exactly when a started image rewrote BootOrder");
    for (const sim::ImageRun &R : P.Images().Runs()) {
      const size_t J = std::stoul(R.Label.substr(6));
      const Expected *E = nullptr;
      for (const Expected &V : Valid) {
        if (V.FirstPath == Images[J].first) E = &V;
      }
      Require(E != nullptr && R.LoadOptionBytes == E->OptionalData, "a started image sees its option's optional data");
    }
  }

  if (!Reset) {
    sim::MarkResidentRecords(P.Pool());
    sim::fuzzing::RequireCleanBoot(P);
  } else {
    // The boot ended inside the callback: its buffers went with it.
    sim::fuzzing::RequireNoMisuse(P);
    Require(P.Images().Leaked().empty(), "every loaded image started or unloaded");
  }
  return 0;
}
