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
// Exit status: package 0 done, 1 a file could not be read or written or the image is none a
// DXE core can start, 2 a bad command line or dependency expression; inspect 0 no findings, 1
// findings, 2 a bad command line or input it cannot read (missing, over 64 MiB, or neither an
// image, a volume nor an FFS file); insert and remove 0 written, 1 refused (nothing written), 2
// a bad command line or input they cannot read. An output that cannot be written, standard
// output included, is status 1 with the system's reason. No output may name the same file as
// an input or another output (status 2), and every output file is written whole or not at all.
// Every error is one line on standard error: "mkffs: ", the file, the reason.
#include <CLI/CLI.hpp>

#include <iostream>
#include <new>
#include <sstream>

#include "host/files/bounded_file.h"
#include "host/files/output_file.h"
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
#include "host/pe/start_check.h"

namespace {

namespace fv = firmware_volume;

struct Failure : std::runtime_error {
  Failure(const std::string &What, int Status) : std::runtime_error(What), Status(Status) {}
  int Status;
};

// What the tool prints on standard output, written at the end (files::WriteStandardOutput), so
// that a write error is seen and reported.
std::ostringstream Out;

// The file at Path, at most Limit bytes (checked before anything is read), refused with Status
// when it cannot be read.
std::vector<uint8_t> ReadInput(const std::string &Path, size_t Limit, const std::string &Kind, int Status) {
  try {
    return files::ReadBoundedBytes(Path, Limit, Kind);
  } catch (const files::FileError &E) {
    throw Failure(E.what(), Status);
  }
}

void RefuseSame(const std::vector<files::NamedFile> &Files) {
  try {
    files::RefuseSameFile(Files);
  } catch (const files::FileError &E) {
    throw Failure(E.what(), 2);
  }
}

void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  try {
    files::WriteWholeFile(Path, Bytes);
  } catch (const files::FileError &E) {
    throw Failure(E.what(), 1);
  }
}

// An expression as an error line quotes it: whole when short, else its start.
std::string Quoted(const std::string &Text) {
  constexpr size_t kShown = 60;
  if (Text.size() <= kShown) return "\"" + Text + "\"";
  return "\"" + Text.substr(0, kShown) + "...\" (" + std::to_string(Text.size()) + " characters)";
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
    throw Failure("--depex " + Quoted(O.Depex) + ": " + E.what(), 2);
  }
  if (O.BlockSize == 0 || (O.BlockSize & (O.BlockSize - 1)) != 0) throw Failure("--block-size: a power of two", 2);
  fv::DriverFileSettings S;
  S.Name = GuidOption(O.Guid, "--guid");
  RefuseSame({{"--image", O.Image, false}, {"--ffs", O.Ffs, true}, {"--fv", O.Fv, true}});
  S.Image = ReadInput(O.Image, files::kMaxImageBytes, "a driver image", 1);
  if (!fv::ReadPeSummary(S.Image)) throw Failure(O.Image + ": not a PE image", 1);
  if (const std::optional<std::string> Problem = pe::StartProblem(S.Image, pe::ImageUse::Driver)) {
    throw Failure(O.Image + ": not a driver the DXE core can start: " + *Problem, 1);
  }
  S.Depex = Depex;
  S.UiName = Ucs2(O.Name, "--name");
  S.Version = Ucs2(O.Version, "--version");
  S.BuildNumber = O.BuildNumber;
  S.ErasePolarity = O.ErasePolarity != 0;
  const std::vector<uint8_t> File = fv::BuildDriverFile(S);

  const fv::FileRead Check = fv::ReadFfsFile(File, S.ErasePolarity);
  if (!Check.Findings.empty()) throw Failure("the FFS file came out wrong:\n" + fv::DescribeFindings(Check.Findings), 1);
  std::vector<uint8_t> Volume;
  if (!O.Fv.empty()) {
    fv::VolumeSettings V;
    if (!O.FvName.empty()) V.Name = GuidOption(O.FvName, "--fv-name");
    V.ErasePolarity = S.ErasePolarity;
    V.BlockLength = O.BlockSize;
    Volume = fv::BuildVolume(V, {File});
    const fv::VolumeInfo Read = fv::ReadVolume(Volume);
    if (!Read.Findings.empty()) throw Failure("the volume came out wrong:\n" + fv::DescribeFindings(Read.Findings), 1);
  }
  WriteFile(O.Ffs, File);
  if (!O.Quiet) {
    const fv::DecodedDepex Decoded = fv::DecodeDepex(Depex);
    Out << "wrote " << O.Ffs << " (" << File.size() << " bytes, file " << fv::GuidText(S.Name) << ", depex "
        << (Decoded.TextOmitted ? std::to_string(Decoded.Code.size()) + " instructions" : Decoded.Text) << ")\n";
  }
  if (O.Fv.empty()) return 0;
  WriteFile(O.Fv, Volume);
  if (!O.Quiet) Out << "wrote " << O.Fv << " (" << Volume.size() << " bytes)\n";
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
  std::vector<uint8_t> Bytes = ReadInput(O.Path, Limits.MaxImage, "a flash image", 2);
  if (!StartsWithVolume(Bytes)) {
    flash_image::LoneFile F = flash_image::ReadLoneFile(Bytes, O.ErasePolarity != 0, Limits);
    if (F.Read.File.Size != 0) {
      if (O.Json) {
        Out << flash_image::LoneFileJson(F, O.ErasePolarity != 0).dump(2) << "\n";
      } else {
        Out << O.Path << ": FFS file for a volume of erase polarity " << O.ErasePolarity << "\n"
                  << flash_image::DescribeLoneFile(F);
      }
      return F.Findings.empty() ? 0 : 1;
    }
  }
  const flash_image::ImageTree T = flash_image::ReadImage(std::move(Bytes), Limits);
  if (T.Volumes.empty()) throw Failure(O.Path + " is neither a flash image, a firmware volume nor an FFS file", 2);
  if (O.Json) {
    Out << flash_image::ImageJson(T).dump(2) << "\n";
  } else {
    Out << O.Path << ": " << flash_image::DescribeImage(T);
  }
  return T.Findings.empty() ? 0 : 1;
}

flash_image::ImageTree ReadImageInput(const std::string &Path, const flash_image::Limits &Limits) {
  flash_image::ImageTree T = flash_image::ReadImage(ReadInput(Path, Limits.MaxImage, "a flash image", 2), Limits);
  if (T.Volumes.empty()) throw Failure(Path + " holds no firmware volume", 2);
  return T;
}

void WriteEdit(const flash_image::EditResult &R, const std::string &Path) {
  WriteFile(Path, R.Image);
  for (const std::string &Change : R.Changes) Out << Change << "\n";
  Out << "wrote " << Path << " (" << R.Image.size() << " bytes)\n";
}

struct InsertOptions {
  std::string Image, Out, Into;
  std::vector<std::string> Files;
};

int Insert(const InsertOptions &O) {
  const flash_image::Limits Limits;
  std::optional<EFI_GUID> Into;
  if (!O.Into.empty()) Into = GuidOption(O.Into, "--into");
  std::vector<files::NamedFile> Named = {{"IMAGE", O.Image, false}, {"--out", O.Out, true}};
  for (const std::string &Path : O.Files) Named.push_back({"--ffs", Path, false});
  RefuseSame(Named);
  const flash_image::ImageTree T = ReadImageInput(O.Image, Limits);
  std::vector<std::vector<uint8_t>> Files;
  for (const std::string &Path : O.Files) Files.push_back(ReadInput(Path, Limits.MaxImage, "an FFS file", 2));
  WriteEdit(flash_image::InsertFiles(T, Files, Into, Limits), O.Out);
  return 0;
}

int Remove(const std::string &Image, const std::string &Guid, const std::string &OutPath) {
  const flash_image::Limits Limits;
  const EFI_GUID Name = GuidOption(Guid, "--guid");
  RefuseSame({{"IMAGE", Image, false}, {"--out", OutPath, true}});
  WriteEdit(flash_image::RemoveFile(ReadImageInput(Image, Limits), Name, Limits), OutPath);
  return 0;
}

// Writes what was printed; a write error turns any status into 1.
int Finish(int Status) {
  try {
    files::WriteStandardOutput(Out.str());
  } catch (const files::FileError &E) {
    std::cerr << "mkffs: " << E.what() << "\n";
    return 1;
  }
  return Status;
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

  if (Argc > 1 && Argv[1][0] != '-' && App.get_subcommands([&](const CLI::App *C) { return C->get_name() == Argv[1]; }).empty()) {
    std::cerr << "mkffs: no command \"" << Argv[1] << "\" (mkffs --help lists the commands)\n";
    return 2;
  }
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::CallForHelp &) {
    Out << App.help();
    return Finish(0);
  } catch (const CLI::ParseError &E) {
    std::cerr << "mkffs: " << E.what() << " (mkffs --help lists the commands)\n";
    return 2;
  }
  int Status = 1;
  try {
    Status = *PackageCmd ? Package(P) : *InsertCmd ? Insert(N) : *RemoveCmd ? Remove(RemoveImage, RemoveGuid, RemoveOut) : Inspect(I);
  } catch (const Failure &E) {
    std::cerr << "mkffs: " << E.what() << "\n";
    Status = E.Status;
  } catch (const flash_image::EditRefused &E) {
    std::cerr << "mkffs: refused: " << E.what() << "\n";
    Status = 1;
  } catch (const std::bad_alloc &) {
    std::cerr << "mkffs: out of memory\n";
    return 1;
  } catch (const std::exception &E) {
    std::cerr << "mkffs: " << E.what() << "\n";
    Status = 1;
  }
  return Finish(Status);
}
