// GUIDs by name, both ways, for traces a person reads and scenario files a person writes.
#pragma once

#include <optional>
#include <string>

#include "uefi/base.h"

namespace sim {

std::string GuidToString(const EFI_GUID &Guid);            // 8-4-4-4-12, upper case
std::optional<EFI_GUID> ParseGuid(const std::string &Text);  // 8-4-4-4-12, optional braces
// The known name ("gPlatformVariableGuid"), or the GUID's text when it has none.
std::string GuidName(const EFI_GUID &Guid);
// A known name or a GUID text.
std::optional<EFI_GUID> GuidFromNameOrText(const std::string &Text);
bool operator<(const EFI_GUID &A, const EFI_GUID &B);
bool operator==(const EFI_GUID &A, const EFI_GUID &B);

// "Driver0001" from u"Driver0001"; non-ASCII characters as \uXXXX.
std::string Utf16ToString(const CHAR16 *Text);
std::string Utf16ToString(const std::u16string &Text);
std::u16string StringToUtf16(const std::string &Text);
std::string HexBytes(const void *Data, size_t Size, size_t Max = 64);

}  // namespace sim
