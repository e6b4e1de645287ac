// mkffs: the driver in the form a platform build takes it, and a decoder for what it wrote.
//
//   mkffs package --image FILE.efi --guid GUID --ffs OUT.ffs [--fv OUT.fv] [--fv-name GUID]
//                 [--depex EXPR] [--name TEXT] [--version TEXT] [--build-number N]
//                 [--erase-polarity 0|1] [--block-size N] [--quiet]
//   mkffs inspect FILE [--erase-polarity 0|1]
//
// package writes an FFS file of type EFI_FV_FILETYPE_DRIVER (the PE32 image, the dependency
// expression, the user-interface name and the version) and, with --fv, a firmware volume
// holding it; it reads both back and refuses to leave output its own reader finds fault with.
// inspect prints a volume or a lone FFS file (told apart by the volume signature) with its
// checksums, sections and dependency expression, and every fault found.
//
// Exit status: 0 done (inspect: no findings), 1 a file could not be read or written or inspect
// found faults, 2 a bad command line or dependency expression.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>

#include "host/firmware_volume/dependency_expression.h"
#include "host/firmware_volume/driver_file.h"
#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_reader.h"
#include "host/firmware_volume/volume_text.h"
#include "host/firmware_volume/volume_writer.h"
#include "host/json/value_readers.h"

namespace {

namespace fv = firmware_volume;

struct Failure : std::runtime_error {
  Failure(const std::string &What, int Status) : std::runtime_error(What), Status(Status) {}
  int Status;
};

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw Failure("cannot read " + Path, 1);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  if (!Out || !Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()))) {
    throw Failure("cannot write " + Path, 1);
  }
}

EFI_GUID GuidOption(const std::string &Text, const std::string &Option) {
  const std::optional<EFI_GUID> G = jsonvalues::ParseGuidText(Text);
  if (!G) throw Failure(Option + ": \"" + Text + "\" is not a GUID (8-4-4-4-12)", 2);
  return *G;
}

std::u16string Ucs2(const std::string &Text, const std::string &Option) {
  std::u16string Out;
  for (unsigned char C : Text) {
    if (C >= 0x80) throw Failure(Option + ": only ASCII text is taken", 2);
    Out.push_back(C);
  }
  return Out;
}

struct PackageOptions {
  std::string Image, Guid, Ffs, Fv, FvName, Depex = "TRUE", Name = "PlatformHookDxe", Version = "1.0";
  uint16_t BuildNumber = 0;
  int ErasePolarity = 1;
  uint32_t BlockSize = 0x1000;
  bool Quiet = false;
};

int Package(const PackageOptions &O) {
  std::vector<uint8_t> Depex;
  try {
    Depex = fv::CompileDepex(O.Depex);
  } catch (const fv::DepexSyntaxError &E) {
    throw Failure("--depex \"" + O.Depex + "\": " + E.what(), 2);
  }
  if (O.BlockSize == 0 || (O.BlockSize & (O.BlockSize - 1)) != 0) throw Failure("--block-size: a power of two", 2);
  fv::DriverFileSettings S;
  S.Name = GuidOption(O.Guid, "--guid");
  S.Image = ReadFile(O.Image);
  if (!fv::ReadPeSummary(S.Image)) throw Failure(O.Image + " is not a PE image", 1);
  S.Depex = Depex;
  S.UiName = Ucs2(O.Name, "--name");
  S.Version = Ucs2(O.Version, "--version");
  S.BuildNumber = O.BuildNumber;
  S.ErasePolarity = O.ErasePolarity != 0;
  const std::vector<uint8_t> File = fv::BuildDriverFile(S);

  const fv::FileRead Check = fv::ReadFfsFile(File, S.ErasePolarity);
  if (!Check.Findings.empty()) throw Failure("the FFS file came out wrong:\n" + fv::DescribeFindings(Check.Findings), 1);
  WriteFile(O.Ffs, File);
  if (!O.Quiet) {
    std::cout << "wrote " << O.Ffs << " (" << File.size() << " bytes, file " << fv::GuidText(S.Name) << ", depex "
              << fv::DecodeDepex(Depex).Text << ")\n";
  }
  if (O.Fv.empty()) return 0;

  fv::VolumeSettings V;
  if (!O.FvName.empty()) V.Name = GuidOption(O.FvName, "--fv-name");
  V.ErasePolarity = S.ErasePolarity;
  V.BlockLength = O.BlockSize;
  const std::vector<uint8_t> Volume = fv::BuildVolume(V, {File});
  const fv::VolumeInfo Read = fv::ReadVolume(Volume);
  if (!Read.Findings.empty()) throw Failure("the volume came out wrong:\n" + fv::DescribeFindings(Read.Findings), 1);
  WriteFile(O.Fv, Volume);
  if (!O.Quiet) std::cout << "wrote " << O.Fv << " (" << Volume.size() << " bytes)\n";
  return 0;
}

int Inspect(const std::string &Path, int ErasePolarity) {
  const std::vector<uint8_t> Bytes = ReadFile(Path);
  const bool IsVolume = Bytes.size() >= fv::kFvSignatureOffset + 4 &&
                        (Bytes[fv::kFvSignatureOffset] | Bytes[fv::kFvSignatureOffset + 1] << 8 |
                         Bytes[fv::kFvSignatureOffset + 2] << 16 | static_cast<uint32_t>(Bytes[fv::kFvSignatureOffset + 3]) << 24) ==
                            fv::kFvSignature;
  if (IsVolume) {
    const fv::VolumeInfo V = fv::ReadVolume(Bytes);
    std::cout << Path << ": " << fv::DescribeVolume(V);
    return V.Findings.empty() ? 0 : 1;
  }
  const fv::FileRead F = fv::ReadFfsFile(Bytes, ErasePolarity != 0);
  std::cout << Path << ": FFS file for a volume of erase polarity " << ErasePolarity << "\n" << fv::DescribeFile(F);
  return F.Findings.empty() ? 0 : 1;
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{"mkffs: packages a DXE driver as an FFS file and a firmware volume, and decodes both"};
  App.require_subcommand(1);

  PackageOptions P;
  CLI::App *PackageCmd = App.add_subcommand("package", "write the driver's FFS file and, with --fv, a volume holding it");
  PackageCmd->add_option("--image", P.Image, "the driver's PE32 image")->required();
  PackageCmd->add_option("--guid", P.Guid, "the FFS file's name GUID")->required();
  PackageCmd->add_option("--ffs", P.Ffs, "where the FFS file goes")->required();
  PackageCmd->add_option("--fv", P.Fv, "where the firmware volume goes");
  PackageCmd->add_option("--fv-name", P.FvName, "the volume's name GUID (an extended header)");
  PackageCmd->add_option("--depex", P.Depex, "the dependency expression (default TRUE)");
  PackageCmd->add_option("--name", P.Name, "the user-interface name");
  PackageCmd->add_option("--version", P.Version, "the version string");
  PackageCmd->add_option("--build-number", P.BuildNumber, "the version section's build number");
  PackageCmd->add_option("--erase-polarity", P.ErasePolarity, "the volume's erase polarity")->check(CLI::Range(0, 1));
  PackageCmd->add_option("--block-size", P.BlockSize, "the volume's block size");
  PackageCmd->add_flag("--quiet", P.Quiet, "print nothing on success");

  std::string InspectPath;
  int InspectPolarity = 1;
  CLI::App *InspectCmd = App.add_subcommand("inspect", "decode a volume or an FFS file");
  InspectCmd->add_option("FILE", InspectPath, "the .fv or .ffs file")->required();
  InspectCmd->add_option("--erase-polarity", InspectPolarity, "for a lone FFS file: the polarity of its volume")
      ->check(CLI::Range(0, 1));

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &E) {
    return App.exit(E) == 0 ? 0 : 2;
  }
  try {
    if (*PackageCmd) return Package(P);
    return Inspect(InspectPath, InspectPolarity);
  } catch (const Failure &E) {
    std::cerr << "mkffs: " << E.what() << "\n";
    return E.Status;
  } catch (const std::exception &E) {
    std::cerr << "mkffs: " << E.what() << "\n";
    return 1;
  }
}
