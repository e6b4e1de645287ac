// What mkffs inspect prints: a volume or a lone FFS file as text an integrator can check
// against what was asked for: the header fields with their checksums, each file with its
// attributes, checksums and state, each section with what it holds (the PE image's kind, the
// user-interface name, the version, the dependency expression as opcodes and as an expression),
// the erased space, and every finding of the reader.
#pragma once

#include <string>
#include <vector>

#include "host/firmware_volume/volume_reader.h"

namespace firmware_volume {

std::string DescribeVolume(const VolumeInfo &Volume);
std::string DescribeFile(const FileRead &File);
// "N findings" or the findings, one per line.
std::string DescribeFindings(const std::vector<Finding> &Findings);

}  // namespace firmware_volume
