// libFuzzer target for BootOrder and Boot#### through the Windows Boot Manager check
// (IsWindowsBootManagerFirst): any BootOrder and any option under the name of its first entry.
//
// The first byte chooses the platform: a legacy BIOS protocol or none, the firmware's text
// converter or none, BootOrder absent, one byte long or as the input gives it; and whether the
// option is the input's bytes as they are or a sound Windows Boot Manager option (a hard-drive
// node, the file node, the end node, optional data) with the input's (offset, value) patches
// applied, which reaches the exact comparison far more often. A sound option also sits under
// the next boot number and, when the first entry's name has letters, under its lower-case
// spelling: the check must read neither. Every variable is an exactly sized block the store
// hands out as the firmware does.
//
// The answer must be the one the load option layout gives, worked out here on its own: no
// legacy BIOS, BootOrder of at least one entry, a Boot#### (upper-case digits) that is a
// consistent load option, whose file path's last node before the end node is, byte for byte,
// the file node of \EFI\Microsoft\Boot\bootmgfw.efi followed by an end node of length 4. The
// converted path is freed, the pool balances and no service is misused.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "connect_policy/fast_boot_policy.h"
#include "core/platform_variables.h"
#include "sim/firmware/device_path_from_text_fake.h"
#include "tests/fuzz/fuzz_boot.h"
#include "uefi/device_path_from_text.h"
#include "uefi/legacy_bios.h"

namespace {

using sim::fuzzing::Require;

constexpr char16_t kFile[] = u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi";
constexpr size_t kFileNodeLength = 4 + sizeof(kFile);  // 70

uint16_t Get16(const std::vector<uint8_t> &B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }

void Put16(std::vector<uint8_t> &B, uint16_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}

std::vector<uint8_t> FileNode() {
  std::vector<uint8_t> N = {0x04, 0x04};
  Put16(N, kFileNodeLength);
  const auto *Text = reinterpret_cast<const uint8_t *>(kFile);
  N.insert(N.end(), Text, Text + sizeof(kFile));
  return N;
}

// A Windows Boot Manager option as a firmware setup writes one: active, "Windows Boot
// Manager", HD(1,GPT,...) then the file node and the end node, and 4 bytes of optional data.
std::vector<uint8_t> SoundOption() {
  std::vector<uint8_t> Path = {0x04, 0x01, 42, 0x00, 1, 0, 0, 0};
  Path.resize(42, 0x11);
  Path[41] = 0x02;  // signature type GUID
  Path[40] = 0x02;  // partition format GPT
  const std::vector<uint8_t> File = FileNode();
  Path.insert(Path.end(), File.begin(), File.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  std::vector<uint8_t> O = {1, 0, 0, 0};
  Put16(O, static_cast<uint16_t>(Path.size()));
  for (char16_t C : std::u16string(u"Windows Boot Manager")) Put16(O, C);
  Put16(O, 0);
  O.insert(O.end(), Path.begin(), Path.end());
  O.insert(O.end(), {'W', 'I', 'N', 'D'});
  return O;
}

// The answer for this option, from the EFI_LOAD_OPTION layout.
bool ExpectedWindowsBootManager(const std::vector<uint8_t> &O) {
  const size_t Size = O.size();
  if (Size < 7) return false;
  // A NUL-terminated description inside the option.
  size_t At = 6;
  for (;;) {
    if (At + 2 > Size) return false;
    const uint16_t C = Get16(O, At);
    At += 2;
    if (C == 0) break;
  }
  const size_t PathAt = At;
  const size_t ListLength = Get16(O, 4);
  // Nodes that begin inside FilePathListLength, up to an end node whose header is inside the
  // option; the whole list fits in the option.
  size_t Node = PathAt;
  size_t Last = 0;
  bool HaveLast = false;
  for (;;) {
    if (Node + 4 > Size) return false;
    if (O[Node] == 0x7F && O[Node + 1] == 0xFF) break;
    if (Node - PathAt >= ListLength) return false;
    const size_t Length = Get16(O, Node + 2);
    if (Length < 4) return false;
    Last = Node;
    HaveLast = true;
    Node += Length;
  }
  if (Size - PathAt < std::max(Node + 4 - PathAt, ListLength)) return false;
  if (!HaveLast || Node - Last != kFileNodeLength) return false;
  const std::vector<uint8_t> File = FileNode();
  return std::memcmp(O.data() + Last, File.data(), File.size()) == 0 && Get16(O, Node + 2) == 4;
}

std::u16string BootName(uint16_t Number, const char *Digits) {
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) Name += static_cast<char16_t>(Digits[(Number >> Shift) & 0xF]);
  return Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t InputSize) {
  // A short input reads as if zeros followed.
  std::vector<uint8_t> Padded(Input, Input + InputSize);
  if (Padded.size() < 4) Padded.resize(4, 0);
  const uint8_t *Data = Padded.data();
  const size_t Size = Padded.size();
  const uint8_t Flags = Data[0];
  const bool LegacyBios = (Flags & 0x01) != 0;
  const bool Converter = (Flags & 0x02) == 0;
  const unsigned OrderForm = (Flags >> 2) & 0x03;  // 0 absent, 1 one byte, else given
  const bool Patched = (Flags & 0x10) != 0;
  const uint16_t First = static_cast<uint16_t>(Data[1] | (Data[2] << 8));
  const size_t Extra = std::min<size_t>(Data[3] % 8, Size - 4);
  const uint8_t *Rest = Data + 4 + Extra;
  const size_t RestSize = Size - 4 - Extra;

  sim::fuzzing::Boot Boot;
  sim::Platform &P = *Boot;
  if (LegacyBios) P.InstallMarkerProtocol(gEfiLegacyBiosProtocolGuid, "legacy BIOS");
  if (Converter) sim::InstallDevicePathFromText(P);
  std::vector<uint8_t> Order = {static_cast<uint8_t>(First), static_cast<uint8_t>(First >> 8)};
  Order.insert(Order.end(), Data + 4, Data + 4 + Extra);
  if (OrderForm == 1) Order.resize(1);
  if (OrderForm != 0) P.Variables().Put(kBootOrderName, gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, Order);

  std::vector<uint8_t> Option;
  if (Patched) {
    Option = SoundOption();
    for (size_t I = 0; I + 3 <= RestSize; I += 3) {
      const size_t At = (Rest[I] | (Rest[I + 1] << 8)) % (Option.size() + 8);
      if (At >= Option.size()) {
        Option.resize(At % Option.size() + 1);  // a cut
      } else {
        Option[At] = Rest[I + 2];
      }
    }
  } else {
    Option.assign(Rest, Rest + RestSize);
  }
  const std::u16string Name = BootName(First, "0123456789ABCDEF");
  P.Variables().Put(Name, gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, Option);
  // What a check that read the wrong variable would find instead.
  const std::u16string Lower = BootName(First, "0123456789abcdef");
  if (Lower != Name) P.Variables().Put(Lower, gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, SoundOption());
  const uint16_t Next = static_cast<uint16_t>(First + 1);
  P.Variables().Put(BootName(Next, "0123456789ABCDEF"), gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, SoundOption());

  const bool Expected = !LegacyBios && Converter && OrderForm >= 2 && ExpectedWindowsBootManager(Option);
  Require((IsWindowsBootManagerFirst() != FALSE) == Expected, "Windows Boot Manager first exactly when the layout says so");
  Require((IsWindowsBootManagerOption(First) != FALSE) == (Converter && ExpectedWindowsBootManager(Option)),
          "the option check reads Boot#### with upper-case digits and compares its last node exactly");
  sim::fuzzing::RequireCleanBoot(P);
  return 0;
}
