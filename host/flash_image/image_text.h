// What mkffs inspect prints for a flash image: each volume as the volume text shows one (header
// fields, files with their checksums and state, sections), with what encapsulation sections
// hold beneath them, indented: the definition and LZMA settings of a compressed section, the
// sections it decompressed to, the volume of a firmware volume image section. Offsets count from
// the start of the buffer a thing lies in: the image, or the data a section decompressed to.
// Every finding follows, with that buffer named.
#pragma once

#include <string>

#include "host/flash_image/image_tree.h"

namespace flash_image {

std::string DescribeImage(const ImageTree &Tree);
// A lone FFS file: its header fields, its sections and what they hold, and the findings.
std::string DescribeLoneFile(const LoneFile &File);
// "N findings" or the findings, one per line, each with its buffer.
std::string DescribeTreeFindings(const std::vector<TreeFinding> &Findings);

}  // namespace flash_image
