// mkffs: the driver in the form a platform build takes it, a decoder for what it wrote and for
// whole flash images, and the tool that puts the driver into a platform's image.
//
//   mkffs package --image FILE.efi --guid GUID --ffs OUT.ffs [--fv OUT.fv] [--fv-name GUID]
//                 [--depex EXPR] [--name TEXT] [--version TEXT] [--build-number N]
//                 [--erase-polarity 0|1] [--block-size N] [--quiet]
//   mkffs inspect FILE [--erase-polarity 0|1] [--json]
//   mkffs insert IMAGE --ffs FILE.ffs [--ffs FILE.ffs...] --out NEW [--into VOLUME-NAME-GUID]
//   mkffs remove IMAGE --guid GUID --out NEW
//
// package writes an FFS file of type EFI_FV_FILETYPE_DRIVER (the PE32 image, the dependency
// expression, the user-interface name and the version) and, with --fv, a firmware volume
// holding it; it reads both back and refuses to leave output its own reader finds fault with.
// inspect prints a flash image, a volume or a lone FFS file as a tree (volumes, files,
// sections, what compressed sections hold) with its checksums, state, alignment and
// dependency expressions, and every fault found; --json for scripts. insert puts FFS files
// into the image's DXE volume (the one named, or the only volume holding DXE drivers), remove
// takes one out (host/flash_image/image_edit.h says how); both print what they changed.
//
// Exit status: package 0 done, 1 a file could not be read or written, 2 a bad command line or
// dependency expression; inspect 0 no findings, 1 findings, 2 a bad command line or input it
// cannot read (missing, over 64 MiB, or neither an image, a volume nor an FFS file); insert
// and remove 0 written, 1 refused (nothing written), 2 a bad command line or input they cannot
// read.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "host/firmware_volume/dependency_expression.h"
#include "host/firmware_volume/driver_file.h"
#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_reader.h"
#include "host/firmware_volume/volume_text.h"
#include "host/firmware_volume/volume_writer.h"
#include "host/flash_image/image_edit.h"
#include "host/flash_image/image_json.h"
#include "host/flash_image/image_text.h"
#include "host/flash_image/image_tree.h"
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

// The file at Path, refused (status 2) when it cannot be read or is larger than Limit, which is
// checked before anything is read.
std::vector<uint8_t> ReadInput(const std::string &Path, uint64_t Limit) {
  std::error_code Error;
  const uintmax_t Size = std::filesystem::file_size(Path, Error);
  if (Error) throw Failure("cannot read " + Path + ": " + Error.message(), 2);
  if (Size > Limit) {
    throw Failure(Path + " is " + std::to_string(Size) + " bytes; mkffs reads inputs of at most " + flash_image::LimitText(Limit), 2);
  }
  std::ifstream In(Path, std::ios::binary);
  std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
  if (!In || !In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Size))) {
    throw Failure("cannot read " + Path, 2);
  }
  return Bytes;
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

bool StartsWithVolume(const std::vector<uint8_t> &B) {
  const size_t At = fv::kFvSignatureOffset;
  return B.size() >= At + 4 &&
         (B[At] | B[At + 1] << 8 | B[At + 2] << 16 | static_cast<uint32_t>(B[At + 3]) << 24) == fv::kFvSignature;
}

struct InspectOptions {
  std::string Path;
  int ErasePolarity = 1;
  bool Json = false;
};

// What does not start with a volume is taken for an FFS file when a file header reads from its
// start, else for an image whose volumes come later.
int Inspect(const InspectOptions &O) {
  const flash_image::Limits Limits;
  std::vector<uint8_t> Bytes = ReadInput(O.Path, Limits.MaxImage);
  if (!StartsWithVolume(Bytes)) {
    flash_image::LoneFile F = flash_image::ReadLoneFile(Bytes, O.ErasePolarity != 0, Limits);
    if (F.Read.File.Size != 0) {
      if (O.Json) {
        std::cout << flash_image::LoneFileJson(F, O.ErasePolarity != 0).dump(2) << "\n";
      } else {
        std::cout << O.Path << ": FFS file for a volume of erase polarity " << O.ErasePolarity << "\n"
                  << flash_image::DescribeLoneFile(F);
      }
      return F.Findings.empty() ? 0 : 1;
    }
  }
  const flash_image::ImageTree T = flash_image::ReadImage(std::move(Bytes), Limits);
  if (T.Volumes.empty()) throw Failure(O.Path + " is neither a flash image, a firmware volume nor an FFS file", 2);
  if (O.Json) {
    std::cout << flash_image::ImageJson(T).dump(2) << "\n";
  } else {
    std::cout << O.Path << ": " << flash_image::DescribeImage(T);
  }
  return T.Findings.empty() ? 0 : 1;
}

flash_image::ImageTree ReadImageInput(const std::string &Path, const flash_image::Limits &Limits) {
  flash_image::ImageTree T = flash_image::ReadImage(ReadInput(Path, Limits.MaxImage), Limits);
  if (T.Volumes.empty()) throw Failure(Path + " holds no firmware volume", 2);
  return T;
}

void WriteEdit(const flash_image::EditResult &R, const std::string &Out) {
  for (const std::string &Change : R.Changes) std::cout << Change << "\n";
  WriteFile(Out, R.Image);
  std::cout << "wrote " << Out << " (" << R.Image.size() << " bytes)\n";
}

struct InsertOptions {
  std::string Image, Out, Into;
  std::vector<std::string> Files;
};

int Insert(const InsertOptions &O) {
  const flash_image::Limits Limits;
  std::optional<EFI_GUID> Into;
  if (!O.Into.empty()) Into = GuidOption(O.Into, "--into");
  const flash_image::ImageTree T = ReadImageInput(O.Image, Limits);
  std::vector<std::vector<uint8_t>> Files;
  for (const std::string &Path : O.Files) Files.push_back(ReadInput(Path, Limits.MaxImage));
  WriteEdit(flash_image::InsertFiles(T, Files, Into, Limits), O.Out);
  return 0;
}

int Remove(const std::string &Image, const std::string &Guid, const std::string &Out) {
  const flash_image::Limits Limits;
  const EFI_GUID Name = GuidOption(Guid, "--guid");
  WriteEdit(flash_image::RemoveFile(ReadImageInput(Image, Limits), Name, Limits), Out);
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{"mkffs: packages a DXE driver as an FFS file and a firmware volume, decodes flash images, and puts a driver into one"};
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

  InspectOptions I;
  CLI::App *InspectCmd = App.add_subcommand("inspect", "decode a flash image, a volume or an FFS file");
  InspectCmd->add_option("FILE", I.Path, "the image, .fv or .ffs file")->required();
  InspectCmd->add_option("--erase-polarity", I.ErasePolarity, "for a lone FFS file: the polarity of its volume")
      ->check(CLI::Range(0, 1));
  InspectCmd->add_flag("--json", I.Json, "print JSON");

  InsertOptions N;
  CLI::App *InsertCmd = App.add_subcommand("insert", "put FFS files into a flash image's DXE volume");
  InsertCmd->add_option("IMAGE", N.Image, "the flash image")->required();
  InsertCmd->add_option("--ffs", N.Files, "an FFS file to insert (again for more, placed in order)")->required();
  InsertCmd->add_option("--out", N.Out, "where the new image goes")->required();
  InsertCmd->add_option("--into", N.Into, "the name GUID of the target volume (default: the only volume holding DXE drivers)");

  std::string RemoveImage, RemoveGuid, RemoveOut;
  CLI::App *RemoveCmd = App.add_subcommand("remove", "take a file out of a flash image");
  RemoveCmd->add_option("IMAGE", RemoveImage, "the flash image")->required();
  RemoveCmd->add_option("--guid", RemoveGuid, "the name GUID of the file")->required();
  RemoveCmd->add_option("--out", RemoveOut, "where the new image goes")->required();

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &E) {
    return App.exit(E) == 0 ? 0 : 2;
  }
  try {
    if (*PackageCmd) return Package(P);
    if (*InsertCmd) return Insert(N);
    if (*RemoveCmd) return Remove(RemoveImage, RemoveGuid, RemoveOut);
    return Inspect(I);
  } catch (const Failure &E) {
    std::cerr << "mkffs: " << E.what() << "\n";
    return E.Status;
  } catch (const flash_image::EditRefused &E) {
    std::cerr << "mkffs: refused: " << E.what() << "\n";
    return 1;
  } catch (const std::exception &E) {
    std::cerr << "mkffs: " << E.what() << "\n";
    return 1;
  }
}
