// Layouts of the fixed records the driver reads from variables and HOBs, by field name, so that
// scenarios can set a record's fields by name (a "fields" object) and traces can show a record
// decoded by name. A layout names only the fields the driver interprets; all other bytes are
// opaque and stay as given (or 0).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario/scenario_fields.h"
#include "uefi/base.h"

namespace sim {

struct RecordField {
  std::string Name;
  size_t Offset = 0;
  unsigned Width = 1;  // bytes: 1, 2, 4 or 8 for a little-endian number; any count for bytes
  std::map<uint64_t, std::string> ValueNames;  // shown beside a value when decoding
  // The field is Width bytes taken as they are (a digest), given as hex ("01 AB ..."; spaces,
  // ':' and '-' ignored) or as an array of bytes, and shown as hex.
  bool Bytes = false;
};

// Count records of Stride bytes from Offset, each with the same fields (offsets within one).
struct RecordArray {
  std::string Name;
  size_t Offset = 0;
  size_t Stride = 0;
  size_t Count = 0;
  std::vector<RecordField> Fields;
};

struct RecordLayout {
  std::string Name;
  size_t Size = 0;  // the size the driver reads the record with
  std::vector<RecordField> Fields;
  std::vector<RecordArray> Arrays;
};

// A "fields" object that does not fit the layout: the path within the object ("" for the object
// itself) and what was expected; the scenario parser puts the file and the record's path in front.
using RecordFieldError = ScenarioFieldError;

// Registers the layout of a variable (and a decoder that shows it by field name), or of the
// data of a GUID HOB (from byte 24 of the HOB).
void RegisterVariableLayout(const std::u16string &Name, const EFI_GUID &Guid, RecordLayout Layout);
// A variable's layout for its fields by name in scenarios, leaving the decoder the report has
// for it as it is.
void RegisterVariableFields(const std::u16string &Name, const EFI_GUID &Guid, RecordLayout Layout);
void RegisterHobLayout(const EFI_GUID &Guid, RecordLayout Layout);
const RecordLayout *FindVariableLayout(const std::u16string &Name, const EFI_GUID &Guid);
const RecordLayout *FindHobLayout(const EFI_GUID &Guid);

// Base with the fields of Fields ({"Name": number, "Array": [{"Name": number}, ...]}) written
// into it; an empty Base starts as Layout.Size zero bytes. Numbers are JSON numbers or decimal
// or 0x-hex strings. Unknown names, values too wide for their field and fields beyond Base's
// end are RecordFieldErrors.
std::vector<uint8_t> BuildRecord(const RecordLayout &Layout, const nlohmann::json &Fields, std::vector<uint8_t> Base);

// "Name=value, ..." for every field inside Data (values in hex, with their names), and a note
// when Data is shorter or longer than the layout's size.
std::string DescribeRecord(const RecordLayout &Layout, const std::vector<uint8_t> &Data);
// The value of a named field ("Arrays[i].Name" for array members), or -1 when Data ends before.
// A field of bytes has no value: std::invalid_argument, as for an unknown name.
int64_t RecordFieldValue(const RecordLayout &Layout, const std::vector<uint8_t> &Data, const std::string &Name);

}  // namespace sim
