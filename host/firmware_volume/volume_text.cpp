#include "host/firmware_volume/volume_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/firmware_volume/ffs_format.h"
#include "host/json/hex_text.h"

namespace firmware_volume {
namespace {

using jsonvalues::HexText;

// The byte is promoted to int for the variadic call, so it prints as a number; 0x0A gives "0x0A",
// which with its terminator takes 5 of the 8 bytes.
std::string Hex2(uint8_t V) {
  char Buf[8];
  std::snprintf(Buf, sizeof(Buf), "0x%02X", V);
  return Buf;
}
std::string Bytes(uint64_t N) { return std::to_string(N) + (N == 1 ? " byte" : " bytes"); }
std::string Ok(bool Good) { return Good ? "correct" : "WRONG"; }

// The alignment comes in already decoded and is not worked out from A. A set bit that has no entry
// in the table shows only in the hex value at the front.
std::string VolumeAttributesText(uint32_t A, uint32_t Alignment) {
  std::string Text = HexText(A) + ": erase polarity " + ((A & kFvbErasePolarity) != 0 ? "1" : "0") + ", " +
                     std::to_string(Alignment) + "-byte alignment";
  constexpr std::pair<uint32_t, const char *> kBits[] = {
      {kFvbReadStatus, "read enabled"},       {kFvbWriteStatus, "write enabled"},
      {kFvbLockStatus, "locked"},             {kFvbMemoryMapped, "memory mapped"},
      {kFvbStickyWrite, "sticky write"},      {kFvbReadLockStatus, "read locked"},
      {kFvbWriteLockStatus, "write locked"},  {kFvbWeakAlignment, "weak alignment"},
  };
  for (const auto &[Bit, Name] : kBits) {
    if ((A & Bit) != 0) Text += std::string(", ") + Name;
  }
  return Text;
}

// Sep starts as a space and turns into a comma after the first entry; the comma operator keeps
// both steps under the same if. The alignment is printed even when no flag is set, so the list
// never ends up empty.
std::string FileAttributesText(const FileInfo &F) {
  std::string Text = Hex2(F.Attributes) + ":";
  std::string Sep = " ";
  if ((F.Attributes & kFfsAttribLargeFile) != 0) Text += Sep + "large file", Sep = ", ";
  if ((F.Attributes & kFfsAttribFixed) != 0) Text += Sep + "fixed", Sep = ", ";
  if ((F.Attributes & kFfsAttribChecksum) != 0) Text += Sep + "data checksummed", Sep = ", ";
  Text += Sep + "data aligned to " + Bytes(F.DataAlignment);
  return Text;
}

// The hex value is the byte as stored, but the names come from State, where the erase polarity is
// already undone. With polarity 1, a stored 0xF8 stands for the set bits 0x07.
std::string StateText(const FileInfo &F) {
  constexpr std::pair<uint8_t, const char *> kBits[] = {
      {kFileHeaderConstruction, "header construction"}, {kFileHeaderValid, "header valid"},
      {kFileDataValid, "data valid"},                   {kFileMarkedForUpdate, "marked for update"},
      {kFileDeleted, "deleted"},                        {kFileHeaderInvalid, "header invalid"},
  };
  std::string Text = Hex2(F.StoredState) + " (set:";
  std::string Sep = " ";
  for (const auto &[Bit, Name] : kBits) {
    if ((F.State & Bit) != 0) Text += Sep + Name, Sep = ", ";
  }
  // Sep is still a single space only if no named bit matched, so it doubles as the "nothing
  // printed" flag.
  if (Sep == " ") Text += " none";
  return Text + ")";
}

// These are the PE header's machine codes; any other value is printed as a number, so an
// unfamiliar image can still be identified.
std::string MachineName(uint16_t Machine) {
  switch (Machine) {
    case 0x8664: return "x64";
    case 0x014C: return "IA32";
    case 0xAA64: return "AArch64";
    default: return "machine " + HexText(Machine);
  }
}

std::string SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
    case 10: return "EFI application";
    case 11: return "EFI boot-service driver";
    case 12: return "EFI runtime driver";
    default: return "subsystem " + std::to_string(Subsystem);
  }
}

}  // namespace

std::string SectionText(const SectionInfo &S, size_t Base, const std::string &Indent) {
  std::ostringstream Out;
  Out << Indent << "section at " << HexText(Base + S.Offset) << ": " << SectionTypeName(S.Type) << ", " << Bytes(S.Size);
  if (S.Type == kSectionPe32) {
    if (const std::optional<PeSummary> Pe = ReadPeSummary(S.Contents)) {
      Out << ": " << MachineName(Pe->Machine) << " " << SubsystemName(Pe->Subsystem) << ", image "
          << Bytes(Pe->SizeOfImage) << ", sections aligned to " << HexText(Pe->SectionAlignment);
    }
  } else if (S.Type == kSectionRaw && !S.Contents.empty() &&
             std::all_of(S.Contents.begin(), S.Contents.end(), [](uint8_t B) { return B == 0; })) {
    Out << " of zeros (alignment padding)";
  } else if (S.Type == kSectionRaw && S.Contents.empty()) {
    Out << " (alignment padding)";
  }
  if (S.Type == kSectionUserInterface && S.Text) Out << ": \"" << PrintableText(*S.Text) << "\"";
  if (S.Type == kSectionVersion && S.BuildNumber) {
    Out << ": build " << *S.BuildNumber;
    if (S.Text) Out << ", \"" << PrintableText(*S.Text) << "\"";
  }
  Out << "\n";
  if (S.Depex) {
    for (const DepexInstruction &I : S.Depex->Code) Out << Indent << "  " << DepexInstructionText(I) << "\n";
    if (S.Depex->WellFormed()) {
      Out << Indent << "  dependency expression: "
          << (S.Depex->TextOmitted ? "(longer than " + std::to_string(kMaxDepexTextLength) + " characters as text)" : S.Depex->Text)
          << "\n";
    }
  }
  return Out.str();
}

std::string FileHeaderText(const FileInfo &F, size_t Base, const std::string &Indent) {
  std::ostringstream Out;
  Out << Indent << "file at " << HexText(Base + F.Offset) << ": " << GuidText(F.Name) << ", " << FileTypeName(F.Type) << ", "
      << Bytes(F.Size) << "\n";
  Out << Indent << "  attributes       " << FileAttributesText(F) << "\n";
  Out << Indent << "  header checksum  " << Hex2(F.HeaderChecksum) << " (" << Ok(F.HeaderChecksumOk) << ")\n";
  Out << Indent << "  data checksum    " << Hex2(F.DataChecksum) << " (" << Ok(F.DataChecksumOk)
      << ((F.Attributes & kFfsAttribChecksum) != 0 ? "" : ", the fixed value of a file without one") << ")\n";
  Out << Indent << "  state            " << StateText(F) << "\n";
  return Out.str();
}

std::string VolumeHeaderText(const VolumeInfo &V, std::optional<size_t> At, const std::string &Indent) {
  std::ostringstream Out;
  Out << Indent << "firmware volume" << (At ? " at " + HexText(*At) : std::string()) << ", " << Bytes(V.FvLength) << " ("
      << HexText(V.FvLength) << ")\n";
  const bool Ffs3 = std::memcmp(&V.FileSystem, &kFfs3FileSystemGuid, sizeof(EFI_GUID)) == 0;
  Out << Indent << "  file system      " << GuidText(V.FileSystem) << (V.KnownFileSystem ? (Ffs3 ? " (FFS3)" : " (FFS2)") : "")
      << "\n";
  if (V.Name) {
    Out << Indent << "  name             " << GuidText(*V.Name) << " (extended header at " << HexText(V.ExtHeaderOffset) << ", "
        << Bytes(V.ExtHeaderSize) << ")\n";
  }
  Out << Indent << "  attributes       " << VolumeAttributesText(V.Attributes, V.Alignment) << "\n";
  Out << Indent << "  header           " << Bytes(V.HeaderLength) << ", revision " << static_cast<int>(V.Revision) << ", checksum "
      << HexText(V.Checksum) << " (" << Ok(V.ChecksumOk) << ")\n";
  for (const auto &[Blocks, Length] : V.BlockMap) Out << Indent << "  block map        " << Blocks << " blocks of " << Bytes(Length) << "\n";
  return Out.str();
}

std::string ErasedText(const VolumeInfo &V, size_t Base, const std::string &Indent) {
  if (V.FreeSpace >= V.FvLength) return "";
  return Indent + "erased from " + HexText(Base + V.FreeSpace) + " to the end, " + Bytes(V.FvLength - V.FreeSpace) + "\n";
}

// The count line comes last even after a list, and an empty list gives "no findings", so the
// output is never empty.
std::string DescribeFindings(const std::vector<Finding> &Findings) {
  std::ostringstream Out;
  for (const Finding &F : Findings) Out << "finding at " << HexText(F.Offset) << ": " << F.Text << "\n";
  Out << (Findings.empty() ? "no findings" : std::to_string(Findings.size()) + (Findings.size() == 1 ? " finding" : " findings"))
      << "\n";
  return Out.str();
}

std::string DescribeVolume(const VolumeInfo &V) {
  if (!V.IsVolume) return DescribeFindings(V.Findings);
  std::string Out = VolumeHeaderText(V, std::nullopt, "");
  for (const FileInfo &F : V.Files) {
    Out += FileHeaderText(F, 0, "");
    for (const SectionInfo &S : F.Sections) Out += SectionText(S, 0, "  ");
  }
  return Out + ErasedText(V, 0, "") + DescribeFindings(V.Findings);
}

std::string DescribeFile(const FileRead &File) {
  std::string Out;
  if (File.File.Size != 0) {
    Out += FileHeaderText(File.File, 0, "");
    for (const SectionInfo &S : File.File.Sections) Out += SectionText(S, 0, "  ");
  }
  return Out + DescribeFindings(File.Findings);
}

std::string Utf8Text(const std::u16string &Text) {
  std::string Out;
  const auto Append = [&Out](uint32_t C) {
    if (C < 0x80) {
      Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    const uint32_t C = Text[I];
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] < 0xE000) {
      Append(0x10000 + ((C - 0xD800) << 10) + (Text[++I] - 0xDC00));
    } else if (C >= 0xD800 && C < 0xE000) {
      Append(0xFFFD);
    } else {
      Append(C);
    }
  }
  return Out;
}

std::string PrintableText(const std::u16string &Text) {
  std::u16string Shown;
  for (const char16_t C : Text) {
    if (C < 0x20 || (C >= 0x7F && C < 0xA0) || C == u'\\' || C == u'"') {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), C == u'\\' || C == u'"' ? "\\%c" : "\\u%04X", static_cast<unsigned>(C));
      for (const char *P = Escape; *P != 0; ++P) Shown.push_back(static_cast<char16_t>(*P));
    } else {
      Shown.push_back(C);
    }
  }
  return Utf8Text(Shown);
}

}  // namespace firmware_volume
