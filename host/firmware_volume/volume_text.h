// What mkffs inspect prints: a volume or a lone FFS file as text an integrator can check
// against what was asked for: the header fields with their checksums, each file with its
// attributes, checksums and state, each section with what it holds (the PE image's kind, the
// user-interface name, the version, the dependency expression as opcodes and as an expression),
// the erased space, and every finding of the reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/firmware_volume/volume_reader.h"

namespace firmware_volume {

std::string DescribeVolume(const VolumeInfo &Volume);
std::string DescribeFile(const FileRead &File);
// "N findings" or the findings, one per line.
std::string DescribeFindings(const std::vector<Finding> &Findings);

// The pieces of the texts above, for printers of volumes inside other things: every line begins
// with Indent, and the offsets shown are Base plus those read. The volume's first line names
// its offset At when there is one; its header fields follow.
std::string VolumeHeaderText(const VolumeInfo &Volume, std::optional<size_t> At, const std::string &Indent);
std::string FileHeaderText(const FileInfo &File, size_t Base, const std::string &Indent);
// The section's line and what it holds (the dependency expression's instructions, indented).
std::string SectionText(const SectionInfo &Section, size_t Base, const std::string &Indent);
// "erased from X to the end", or nothing for a volume without free space.
std::string ErasedText(const VolumeInfo &Volume, size_t Base, const std::string &Indent);

// UCS-2 text (a user-interface name, a version) as UTF-8: a surrogate pair as the character it
// encodes, a lone surrogate as U+FFFD, so that the result is always valid UTF-8.
std::string Utf8Text(const std::u16string &Text);
// The same for a line a person reads: control characters (C0, DEL, C1) as \uXXXX, a quote and a
// backslash escaped, so that a name inside an image can neither end its quotes nor drive the
// terminal (move the cursor, change colours).
std::string PrintableText(const std::u16string &Text);

}  // namespace firmware_volume
