/*
 * Keeps process-wide tables of record layouts, keyed by GUID text and, for variables, the name as
 * well, and applies a layout in both directions: named JSON values into bytes, and bytes back into
 * text or numbers. A layout has to be registered before it is looked up; a lookup of an unknown
 * key gives null. Building goes through Put, which converts a value, checks that it fits and
 * stores it lowest byte first. Reading numbers goes through Get, which assumes the same byte
 * order, so the two must change together.
 */
#include "sim/scenario/record_layouts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// Constructed on the first call, so a registration that runs while another file's static objects
// are being set up still finds a usable map.
std::map<std::pair<std::u16string, std::string>, RecordLayout> &VariableLayouts() {
  static std::map<std::pair<std::u16string, std::string>, RecordLayout> L;
  return L;
}

std::map<std::string, RecordLayout> &HobLayouts() {
  static std::map<std::string, RecordLayout> L;
  return L;
}

std::string Join(const std::string &Parent, const std::string &Child) { return Parent.empty() ? Child : Parent + "." + Child; }

// Width 2 gives 0xFFFF. Width 8 has its own branch because shifting a 64-bit value by 64 is
// undefined.
uint64_t MaxOfWidth(unsigned Width) { return Width >= 8 ? ~0ULL : (1ULL << (8 * Width)) - 1; }


std::string Names(const std::vector<RecordField> &Fields, const std::vector<RecordArray> &Arrays) {
  std::string List;
  for (const RecordField &F : Fields) List += (List.empty() ? "" : ", ") + F.Name;
  for (const RecordArray &A : Arrays) List += (List.empty() ? "" : ", ") + A.Name;
  return List;
}

// A field of bytes as given: hex text or an array of bytes, exactly Width of them.
std::vector<uint8_t> FieldBytes(const RecordField &F, const Json &V, const std::string &Field) {
  const std::string Expected = "expected " + std::to_string(F.Width) + " bytes, as hex (\"01 AB ...\") or an array of bytes";
  std::vector<uint8_t> Out;
  if (V.is_string()) {
    std::string Digits;
    for (const char C : V.get<std::string>()) {
      if (C == ' ' || C == ':' || C == '-') continue;
      if (!std::isxdigit(static_cast<unsigned char>(C))) throw RecordFieldError(Field, Expected + ", got the character '" + std::string(1, C) + "'");
      Digits += C;
    }
    if (Digits.size() % 2 != 0) throw RecordFieldError(Field, Expected + ", got an odd number of hex digits");
    // The separators are gone by now, so "01 AB", "01:AB" and "01AB" all give 0x01 0xAB. The even
    // count checked above keeps each pair two digits long.
    for (size_t I = 0; I < Digits.size(); I += 2) Out.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(I, 2), nullptr, 16)));
  } else if (V.is_array()) {
    for (size_t I = 0; I < V.size(); ++I) Out.push_back(static_cast<uint8_t>(FieldNumber(V[I], Field + "[" + std::to_string(I) + "]", 0xFF)));
  } else {
    throw RecordFieldError(Field, Expected);
  }
  if (Out.size() != F.Width) throw RecordFieldError(Field, Expected + ", got " + std::to_string(Out.size()));
  return Out;
}

void Put(std::vector<uint8_t> &Data, size_t Offset, const RecordField &F, const Json &V, const std::string &Field) {
  const std::vector<uint8_t> Bytes = F.Bytes ? FieldBytes(F, V, Field) : std::vector<uint8_t>();
  const uint64_t N = F.Bytes ? 0 : FieldNumber(V, Field, MaxOfWidth(F.Width));
  // Checked before the first byte is written: a field of width 4 at offset 6 of an 8-byte record
  // is refused as bytes 6-9.
  if (Offset + F.Width > Data.size()) {
    throw RecordFieldError(Field, "lies at bytes " + std::to_string(Offset) + "-" + std::to_string(Offset + F.Width - 1) +
                                      ", beyond the record's " + std::to_string(Data.size()) + " bytes");
  }
  // Lowest byte first: 0x1234 in a field of width 2 at offset 6 puts 0x34 at 6 and 0x12 at 7.
  for (unsigned B = 0; B < F.Width; ++B) Data[Offset + B] = F.Bytes ? Bytes[B] : static_cast<uint8_t>(N >> (8 * B));
}

// -1 when the field does not lie inside Data.
int64_t Get(const std::vector<uint8_t> &Data, size_t Offset, unsigned Width) {
  if (Offset + Width > Data.size()) return -1;
  uint64_t N = 0;
  for (unsigned B = 0; B < Width; ++B) N |= static_cast<uint64_t>(Data[Offset + B]) << (8 * B);
  return static_cast<int64_t>(N);
}

std::string Value(const RecordField &F, uint64_t N) {
  char Buf[24];
  // Padded to the field's width, so 5 in a 2-byte field shows as 0x0005. The widest number, 8
  // bytes, takes 18 characters and the terminator, which Buf holds.
  std::snprintf(Buf, sizeof(Buf), "0x%0*llX", static_cast<int>(2 * F.Width), static_cast<unsigned long long>(N));
  auto It = F.ValueNames.find(N);
  return It == F.ValueNames.end() ? Buf : std::string(Buf) + " (" + It->second + ")";
}

void DescribeFields(const std::vector<RecordField> &Fields, size_t Base, const std::vector<uint8_t> &Data,
                    const std::string &Prefix, std::string &Out) {
  for (const RecordField &F : Fields) {
    if (F.Bytes) {
      // A field that is not wholly inside Data is left out, so a short record still shows the
      // fields it does have.
      if (Base + F.Offset + F.Width > Data.size()) continue;
      std::string Hex;
      for (unsigned B = 0; B < F.Width; ++B) {
        char Buf[4];
        std::snprintf(Buf, sizeof(Buf), "%02X", Data[Base + F.Offset + B]);
        Hex += Buf;
      }
      // Out carries over from one call to the next within a record, so the comma depends on what
      // earlier calls wrote, not on the position in Fields.
      Out += (Out.empty() ? "" : ", ") + Prefix + F.Name + "=" + Hex;
      continue;
    }
    const int64_t N = Get(Data, Base + F.Offset, F.Width);
    if (N < 0) continue;
    Out += (Out.empty() ? "" : ", ") + Prefix + F.Name + "=" + Value(F, static_cast<uint64_t>(N));
  }
}

}  // namespace

void RegisterVariableLayout(const std::u16string &Name, const EFI_GUID &Guid, RecordLayout Layout) {
  VariableLayouts()[{Name, GuidToString(Guid)}] = Layout;
  // The decoder holds its own copy of the layout. A later RegisterVariableFields for the same key
  // changes what scenarios can name, but not how this decoder shows the data.
  RegisterVariableDecoder(Name, Guid, [Layout](const std::vector<uint8_t> &Data) { return DescribeRecord(Layout, Data); });
}

void RegisterVariableFields(const std::u16string &Name, const EFI_GUID &Guid, RecordLayout Layout) {
  VariableLayouts()[{Name, GuidToString(Guid)}] = std::move(Layout);
}

void RegisterHobLayout(const EFI_GUID &Guid, RecordLayout Layout) { HobLayouts()[GuidToString(Guid)] = std::move(Layout); }

const RecordLayout *FindVariableLayout(const std::u16string &Name, const EFI_GUID &Guid) {
  auto It = VariableLayouts().find({Name, GuidToString(Guid)});
  // The pointer leads into a std::map, whose entries stay where they are when others are added.
  // Registering the same key again replaces the layout behind the pointer.
  return It == VariableLayouts().end() ? nullptr : &It->second;
}

const RecordLayout *FindHobLayout(const EFI_GUID &Guid) {
  auto It = HobLayouts().find(GuidToString(Guid));
  return It == HobLayouts().end() ? nullptr : &It->second;
}

std::vector<uint8_t> BuildRecord(const RecordLayout &Layout, const Json &Fields, std::vector<uint8_t> Base) {
  // Only an empty Base takes the layout's size. One that was given keeps its own length, and Put
  // refuses fields beyond its end.
  if (Base.empty()) Base.assign(Layout.Size, 0);
  if (!Fields.is_object()) throw RecordFieldError("", "expected an object of " + Layout.Name + " fields by name");
  for (const auto &Item : Fields.items()) {
    const std::string Key = Item.key();
    const Json &V = Item.value();
    // Plain fields are searched before arrays, so a name that both use means the plain field.
    auto Field = std::find_if(Layout.Fields.begin(), Layout.Fields.end(), [&](const RecordField &F) { return F.Name == Key; });
    if (Field != Layout.Fields.end()) {
      Put(Base, Field->Offset, *Field, V, Key);
      continue;
    }
    auto Array = std::find_if(Layout.Arrays.begin(), Layout.Arrays.end(), [&](const RecordArray &A) { return A.Name == Key; });
    if (Array == Layout.Arrays.end()) {
      throw RecordFieldError(Key, "unknown field of " + Layout.Name + " (expected one of: " + Names(Layout.Fields, Layout.Arrays) + ")");
    }
    // Fewer entries than Count are accepted; those not given keep the bytes of Base.
    if (!V.is_array() || V.size() > Array->Count) {
      throw RecordFieldError(Key, "expected an array of up to " + std::to_string(Array->Count) + " objects");
    }
    for (size_t I = 0; I < V.size(); ++I) {
      const std::string Where = Key + "[" + std::to_string(I) + "]";
      if (!V[I].is_object()) throw RecordFieldError(Where, "expected an object of fields by name");
      for (const auto &SubItem : V[I].items()) {
        const std::string SubKey = SubItem.key();
        const Json &SubValue = SubItem.value();
        auto Sub = std::find_if(Array->Fields.begin(), Array->Fields.end(), [&](const RecordField &F) { return F.Name == SubKey; });
        if (Sub == Array->Fields.end()) {
          throw RecordFieldError(Join(Where, SubKey), "unknown field (expected one of: " + Names(Array->Fields, {}) + ")");
        }
        // With an array at offset 16, a stride of 8, index 2 and a member at offset 4, the value
        // goes to byte 16 + 2 * 8 + 4 = 36.
        Put(Base, Array->Offset + I * Array->Stride + Sub->Offset, *Sub, SubValue, Join(Where, SubKey));
      }
    }
  }
  return Base;
}

std::string DescribeRecord(const RecordLayout &Layout, const std::vector<uint8_t> &Data) {
  std::string Out;
  DescribeFields(Layout.Fields, 0, Data, "", Out);
  for (const RecordArray &A : Layout.Arrays) {
    for (size_t I = 0; I < A.Count; ++I) DescribeFields(A.Fields, A.Offset + I * A.Stride, Data, A.Name + "[" + std::to_string(I) + "].", Out);
  }
  // The note comes after the fields, set off by a semicolon, for example "A=0x01; 10 bytes where R
  // has 12".
  if (Data.size() != Layout.Size) {
    Out += std::string(Out.empty() ? "" : "; ") + std::to_string(Data.size()) + " bytes where " + Layout.Name + " has " +
           std::to_string(Layout.Size);
  }
  return Out.empty() ? "(no named fields)" : Out;
}

int64_t RecordFieldValue(const RecordLayout &Layout, const std::vector<uint8_t> &Data, const std::string &Name) {
  for (const RecordField &F : Layout.Fields) {
    if (F.Name == Name && F.Bytes) throw std::invalid_argument(Name + " of " + Layout.Name + " is bytes, not a number");
    if (F.Name == Name) return Get(Data, F.Offset, F.Width);
  }
  for (const RecordArray &A : Layout.Arrays) {
    for (size_t I = 0; I < A.Count; ++I) {
      for (const RecordField &F : A.Fields) {
        // Members are found by building each full name and comparing it, so the index must be
        // plain decimal, and one at or above Count ends in the exception below.
        if (A.Name + "[" + std::to_string(I) + "]." + F.Name == Name) return Get(Data, A.Offset + I * A.Stride + F.Offset, F.Width);
      }
    }
  }
  throw std::invalid_argument("no field " + Name + " in " + Layout.Name);
}

}  // namespace sim
