/*
 * Compares two states of the variable store and words each difference for a reader.
 * VariableChanges walks the later store for created and changed variables, then the earlier one
 * for deleted ones. KindOf sorts a variable by name and GUID, and that choice decides both how
 * ValueText prints a whole value and how Difference compares two: by memory type bin, by record
 * field, as old and new text, or by runs of differing bytes. The parsers work on raw little-endian
 * bytes of arbitrary length, so they check sizes before they read.
 */
#include "variable_changes.h"

#include <cstdio>
#include <map>
#include <span>

#include "sim/devices/device_events.h"
#include "sim/scenario/memory_type_tables.h"
#include "sim/scenario/record_layouts.h"
#include "sim/trace/device_path_printer.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace hooksim {
namespace {

using sim::HexValue;

std::string Join(const std::vector<std::string> &Parts, const std::string &Sep = ", ") {
  std::string Out;
  for (const std::string &P : Parts) Out += (Out.empty() ? "" : Sep) + P;
  return Out;
}

// Wants exactly four upper-case hex digits after the prefix: "Boot0002" passes, "BootOrder" is too
// long, and "BootNext" fails on its N.
bool IsOptionName(const std::string &N, const char *Prefix) {
  const std::string P = Prefix;
  if (N.size() != P.size() + 4 || N.rfind(P, 0) != 0) return false;
  return N.find_first_not_of("0123456789ABCDEF", P.size()) == std::string::npos;
}

// "* Description  PciRoot(0x0)/..." as efibootmgr -v shows an option ('*' when active).
std::string LoadOptionText(const std::vector<uint8_t> &D) {
  // Six bytes are the fixed part: four of attributes and two of path length. The description, the
  // device path and the optional data follow.
  if (D.size() < 6) return "malformed (" + std::to_string(D.size()) + " bytes)";
  // The top byte is widened before the shift; as a plain int, a value of 0x80 or more would be
  // shifted into the sign bit.
  const uint32_t Attributes = D[0] | D[1] << 8 | D[2] << 16 | static_cast<uint32_t>(D[3]) << 24;
  const size_t PathLength = D[4] | D[5] << 8;
  std::u16string Description;
  size_t At = 6;
  // Reads UTF-16 units up to the zero terminator, or to the end of the data if there is none.
  for (; At + 1 < D.size(); At += 2) {
    const char16_t C = static_cast<char16_t>(D[At] | D[At + 1] << 8);
    if (C == 0) break;
    Description += C;
  }
  // Steps over the terminator: a one-letter description ends at 6 + 2 + 2 = 10. When none was
  // found, this takes At past the end, which the check below catches.
  At += 2;
  std::string Text = std::string(Attributes & 1 ? "* " : "  ") + sim::Utf16ToString(Description);
  // At is tested first because D.size() - At would wrap around if At were larger.
  if (At > D.size() || PathLength > D.size() - At) return Text + "  (file path beyond the option's end)";
  Text += "  " + sim::DevicePathToText(std::span<const uint8_t>(D.data() + At, PathLength));
  const size_t Optional = D.size() - At - PathLength;
  if (Optional != 0) Text += "  optional data " + sim::HexBytes(D.data() + At + PathLength, Optional, 16);
  return Text;
}

enum class Kind { Order, LoadOption, MemoryTypes, Record, Other };

// The order of the tests matters: the memory type arrays are recognised before the layout lookup,
// so they are compared by bins even if a layout exists for them. Record is returned only when the
// lookup succeeds, and Difference relies on that.
Kind KindOf(const sim::VariableKey &Key) {
  const std::string Name = sim::Utf16ToString(Key.first), Guid = sim::GuidName(Key.second);
  if (Guid == "gEfiGlobalVariableGuid" && (Name == "BootOrder" || Name == "DriverOrder")) return Kind::Order;
  if (Guid == "gEfiGlobalVariableGuid" && (IsOptionName(Name, "Boot") || IsOptionName(Name, "Driver"))) return Kind::LoadOption;
  if ((Name == "LastMemoryMapInfomation" && Guid == "gPlatformVariableGuid") ||
      (Name == "MemoryTypeInformation" && Guid == "gEfiMemoryTypeInformationGuid")) {
    return Kind::MemoryTypes;
  }
  if (sim::FindVariableLayout(Key.first, Key.second) != nullptr) return Kind::Record;
  return Kind::Other;
}

// The whole value in one line.
std::string ValueText(const sim::VariableKey &Key, const std::vector<uint8_t> &Data) {
  switch (KindOf(Key)) {
    case Kind::Order: return OrderText(Data);
    case Kind::LoadOption: return LoadOptionText(Data);
    default: break;
  }
  std::string Decoded = sim::DescribeVariableData(Key.first, Key.second, Data);
  // A decoder may give several lines; a row has room for the first.
  if (const size_t Line = Decoded.find('\n'); Line != std::string::npos) Decoded.resize(Line);
  return std::to_string(Data.size()) + " bytes: " + Decoded;
}

// ---- memory type arrays: bins by type ----

struct Bin {
  // One entry of a memory type array: two 32-bit numbers, the type and then its page count.
  uint32_t Type, Pages;
};

// The entries before the terminator (EfiMaxMemoryType), whole entries only.
std::vector<Bin> Bins(const std::vector<uint8_t> &D) {
  std::vector<Bin> Out;
  // Little-endian, without a bounds check; the loop below guarantees the bytes it reads.
  const auto Get = [&](size_t At) {
    return static_cast<uint32_t>(D[At] | D[At + 1] << 8 | D[At + 2] << 16 | static_cast<uint32_t>(D[At + 3]) << 24);
  };
  // Twenty bytes give two entries; the last four are ignored.
  for (size_t I = 0; I + 8 <= D.size(); I += 8) {
    const Bin B{Get(I), Get(I + 4)};
    if (B.Type == 15) break;
    Out.push_back(B);
  }
  return Out;
}

// Lists entries in stored order and keeps a type that occurs twice, unlike BinChanges.
std::string BinsText(const std::vector<uint8_t> &D) {
  std::vector<std::string> Parts;
  for (const Bin &B : Bins(D)) Parts.push_back(sim::MemoryTypeName(B.Type) + " " + HexValue(B.Pages));
  return Parts.empty() ? "no bins" : Join(Parts);
}

// The bins whose pages changed, old -> new; a type seen twice counts by its first entry, as
// the firmware's walk finds it.
std::string BinChanges(const std::vector<uint8_t> &Old, const std::vector<uint8_t> &New) {
  std::map<uint32_t, uint32_t> Was, Is;
  // emplace leaves an existing key alone, which is what makes the first entry of a type count.
  for (const Bin &B : Bins(Old)) Was.emplace(B.Type, B.Pages);
  for (const Bin &B : Bins(New)) Is.emplace(B.Type, B.Pages);
  std::vector<std::string> Parts;
  // Types already dealt with, so that a repeated entry is not reported twice.
  std::map<uint32_t, bool> Told;
  // Walks the new array in its own order. A type going from 32 to 48 pages gives one "old -> new"
  // part, an unchanged one gives none, and the types found only in the old array follow in the
  // next loop.
  for (const Bin &B : Bins(New)) {
    if (Told[B.Type]) continue;
    Told[B.Type] = true;
    const auto It = Was.find(B.Type);
    if (It == Was.end()) {
      Parts.push_back(sim::MemoryTypeName(B.Type) + " " + HexValue(B.Pages) + " (new)");
    } else if (It->second != Is[B.Type]) {
      Parts.push_back(sim::MemoryTypeName(B.Type) + " " + HexValue(It->second) + " -> " + HexValue(Is[B.Type]));
    }
  }
  for (const Bin &B : Bins(Old)) {
    if (Is.count(B.Type) == 0 && !Told[B.Type]) {
      Told[B.Type] = true;
      Parts.push_back(sim::MemoryTypeName(B.Type) + " " + HexValue(B.Pages) + " (gone)");
    }
  }
  if (!Parts.empty()) return Join(Parts);
  // Reached when the data differ but no bin does, for instance when entries changed places or
  // bytes after the terminator changed.
  if (Old.size() != New.size()) return "the same pages; " + std::to_string(Old.size()) + " -> " + std::to_string(New.size()) + " bytes";
  return "the same pages; other bytes changed";
}

// ---- records by field ----

int64_t FieldValue(const std::vector<uint8_t> &D, size_t Offset, unsigned Width) {
  // -1 stands for a field that does not fit in the data or is wider than 8 bytes. An 8-byte field
  // of all ones yields the same number, so FieldText checks the length itself first.
  if (Offset + Width > D.size() || Width > 8) return -1;
  uint64_t N = 0;
  // The lowest byte comes first: 34 12 with Width 2 gives 0x1234.
  for (unsigned B = 0; B < Width; ++B) N |= static_cast<uint64_t>(D[Offset + B]) << (8 * B);
  return static_cast<int64_t>(N);
}

std::string FieldText(const sim::RecordField &F, const std::vector<uint8_t> &D, size_t Offset) {
  // A field that only one of the two values is long enough to hold therefore shows as a change to
  // or from "(none)".
  if (Offset + F.Width > D.size()) return "(none)";
  if (F.Bytes) return sim::HexBytes(D.data() + Offset, F.Width, F.Width);
  const uint64_t N = static_cast<uint64_t>(FieldValue(D, Offset, F.Width));
  const auto Name = F.ValueNames.find(N);
  return HexValue(N, static_cast<int>(2 * F.Width)) + (Name == F.ValueNames.end() ? "" : " (" + Name->second + ")");
}

// The named fields that changed, old -> new, then how many other bytes did.
std::string FieldChanges(const sim::RecordLayout &Layout, const std::vector<uint8_t> &Old, const std::vector<uint8_t> &New) {
  std::vector<std::string> Parts;
  // Marks the bytes that some field covers, so that they are not counted again among the other
  // bytes.
  std::vector<bool> Named(std::max(Old.size(), New.size()), false);
  const auto Compare = [&](const sim::RecordField &F, size_t Offset, const std::string &Name) {
    for (size_t B = Offset; B < Offset + F.Width && B < Named.size(); ++B) Named[B] = true;
    const std::string Was = FieldText(F, Old, Offset), Is = FieldText(F, New, Offset);
    if (Was != Is) Parts.push_back(Name + " " + Was + " -> " + Is);
  };
  for (const sim::RecordField &F : Layout.Fields) Compare(F, F.Offset, F.Name);
  for (const sim::RecordArray &A : Layout.Arrays) {
    for (size_t I = 0; I < A.Count; ++I) {
      for (const sim::RecordField &F : A.Fields) {
        Compare(F, A.Offset + I * A.Stride + F.Offset, A.Name + "[" + std::to_string(I) + "]." + F.Name);
      }
    }
  }
  size_t Other = 0;
  // Only the length both values share is compared; a difference in size gets a part of its own.
  for (size_t B = 0; B < std::min(Old.size(), New.size()); ++B) Other += !Named[B] && Old[B] != New[B] ? 1 : 0;
  if (Other != 0) Parts.push_back(std::to_string(Other) + (Other == 1 ? " other byte" : " other bytes"));
  if (Old.size() != New.size()) Parts.push_back(std::to_string(Old.size()) + " -> " + std::to_string(New.size()) + " bytes");
  return Parts.empty() ? "the same fields; other bytes changed" : Join(Parts);
}

// ---- anything else: the bytes that changed ----

std::string ByteChanges(const std::vector<uint8_t> &Old, const std::vector<uint8_t> &New) {
  std::vector<std::string> Parts;
  size_t Ranges = 0;
  const size_t Common = std::min(Old.size(), New.size());
  // The loop has no step of its own: equal bytes advance by one, and a differing run jumps to its
  // end.
  for (size_t B = 0; B < Common;) {
    if (Old[B] == New[B]) {
      ++B;
      continue;
    }
    size_t End = B;
    while (End < Common && Old[End] != New[End]) ++End;
    // Runs beyond the fourth are counted but not printed, so seven runs give four parts and "3
    // more runs of bytes".
    if (++Ranges <= 4) {
      Parts.push_back((End - B == 1 ? "byte " + std::to_string(B) : "bytes " + std::to_string(B) + "-" + std::to_string(End - 1)) +
                      ": " + sim::HexBytes(Old.data() + B, End - B, 8) + " -> " + sim::HexBytes(New.data() + B, End - B, 8));
    }
    B = End;
  }
  if (Ranges > 4) Parts.push_back(std::to_string(Ranges - 4) + " more runs of bytes");
  if (Old.size() != New.size()) Parts.push_back(std::to_string(Old.size()) + " -> " + std::to_string(New.size()) + " bytes");
  return Join(Parts);
}

std::string Difference(const sim::VariableKey &Key, const sim::Variable &Old, const sim::Variable &New) {
  // Happens when only the attributes changed, which the row shows separately.
  if (Old.Data == New.Data) return "the same bytes";
  switch (KindOf(Key)) {
    case Kind::MemoryTypes: return BinChanges(Old.Data, New.Data);
    // The pointer is not null here, since KindOf found the same layout to return Record.
    case Kind::Record: return FieldChanges(*sim::FindVariableLayout(Key.first, Key.second), Old.Data, New.Data);
    case Kind::Order:
    case Kind::LoadOption: return ValueText(Key, Old.Data) + " -> " + ValueText(Key, New.Data);
    case Kind::Other: break;
  }
  // A variable with a decoder of its own reads best decoded; one without (shown as hex) by
  // the bytes that changed.
  const bool Decoded = sim::DescribeVariableData(Key.first, Key.second, New.Data) != sim::HexBytes(New.Data.data(), New.Data.size());
  if (Decoded) return ValueText(Key, Old.Data) + " -> " + ValueText(Key, New.Data);
  return ByteChanges(Old.Data, New.Data);
}

}  // namespace

std::string OrderText(const std::vector<uint8_t> &D) {
  std::string Out;
  // Each entry is a little-endian 16-bit number: 01 00 02 00 gives "[0001,0002]". An odd last byte
  // is ignored, and empty data gives "[]".
  for (size_t I = 0; I + 1 < D.size(); I += 2) {
    char Buf[8];
    std::snprintf(Buf, sizeof(Buf), "%04X", D[I] | (D[I + 1] << 8));
    Out += (Out.empty() ? "" : ",") + std::string(Buf);
  }
  return "[" + Out + "]";
}

std::string AttributeNames(uint32_t A) {
  static const std::pair<uint32_t, const char *> kNames[] = {{0x1, "NV"}, {0x2, "BS"}, {0x4, "RT"}, {0x8, "HR"},
                                                             {0x10, "AW"}, {0x20, "AT"}, {0x40, "AP"}};
  std::string Out;
  for (const auto &[Bit, Name] : kNames) {
    if (A & Bit) Out += (Out.empty() ? "" : "+") + std::string(Name);
  }
  // 0x7F covers the seven named bits; the rest are appended together as one hex number rather than
  // dropped.
  if (A & ~0x7Fu) Out += (Out.empty() ? "" : "+") + HexValue(A & ~0x7Fu);
  return Out.empty() ? "0" : Out;
}

std::vector<VariableChangeRow> VariableChanges(const sim::VariableStore &Before, const sim::VariableStore &After) {
  std::vector<VariableChangeRow> Out;
  const auto Row = [](char Mark, const sim::VariableKey &Key) {
    VariableChangeRow R;
    R.Mark = Mark;
    R.Name = sim::Utf16ToString(Key.first);
    R.Guid = sim::GuidName(Key.second);
    return R;
  };
  for (const auto &[Key, V] : After.All()) {
    const sim::Variable *Old = Before.Find(Key.first, Key.second);
    // A variable counts as unchanged only if both its data and its attributes are equal.
    if (Old != nullptr && Old->Data == V.Data && Old->Attributes == V.Attributes) continue;
    VariableChangeRow R = Row(Old == nullptr ? '+' : '~', Key);
    R.Attributes = AttributeNames(V.Attributes);
    R.After = ValueText(Key, V.Data);
    if (Old != nullptr) {
      R.Before = ValueText(Key, Old->Data);
      if (Old->Attributes != V.Attributes) R.Attributes = AttributeNames(Old->Attributes) + " -> " + R.Attributes;
      R.Change = Difference(Key, *Old, V);
    } else {
      // A new memory type array is listed by its bins, which say more than the byte count and
      // decoded line in After.
      R.Change = KindOf(Key) == Kind::MemoryTypes ? BinsText(V.Data) : R.After;
    }
    Out.push_back(std::move(R));
  }
  // The second pass finds what the first cannot, the variables missing from After, so deletions
  // come last in the result.
  for (const auto &[Key, V] : Before.All()) {
    if (After.Find(Key.first, Key.second) != nullptr) continue;
    VariableChangeRow R = Row('-', Key);
    R.Attributes = AttributeNames(V.Attributes);
    R.Before = ValueText(Key, V.Data);
    R.After = "deleted";
    R.Change = "deleted (was " + (KindOf(Key) == Kind::MemoryTypes ? BinsText(V.Data) : R.Before) + ")";
    Out.push_back(std::move(R));
  }
  return Out;
}

}  // namespace hooksim
