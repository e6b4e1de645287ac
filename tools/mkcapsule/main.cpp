// mkcapsule: writes update capsules for the driver's tests and for people trying it out.
//
//   mkcapsule genkey --out KEY.pem [--public KEY.pub.pem]
//   mkcapsule build  --out FILE.cap [--json DESCRIPTION.json] [--key KEY.pem] [shape options]
//   mkcapsule inspect FILE.cap
//
// inspect reads a capsule as the driver does (as a firmware-file-system reader walks a volume)
// and tells each step, which file and entry the driver takes, where it stops, what makes the
// capsule ambiguous and what of it no signature covers. A wrong
// command line, like a bad description, is one line on standard error and exit status 2.
// A description file gives every field (docs/capsule-trust.md); the shape options cover the
// usual cases: the BIOS image file or a flash package at a 4096-byte step, the version,
// release letter and flags of the image information record, large files, the extension kind.
// The signature is RSA-2048 PKCS#1 v1.5 over the SHA-256 digest of the BIOS image; the tool
// prints that digest, which is what the secure-flash policy's expected digest must hold.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>

#include "host/capsule/capsule_builder.h"
#include "host/capsule/capsule_description.h"
#include "host/capsule/capsule_inspect.h"

namespace {

void WriteFile(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary);
  if (!Out || !(Out << Text)) throw std::runtime_error("cannot write " + Path);
}

int GenKey(const std::string &Out, const std::string &Public) {
  const mkcapsule::RsaKey Key = mkcapsule::RsaKey::Generate();
  WriteFile(Out, Key.PrivatePem());
  if (!Public.empty()) WriteFile(Public, Key.PublicPem());
  std::cout << "wrote an RSA-2048 key to " << Out << (Public.empty() ? "" : " and its public half to " + Public) << "\n";
  return 0;
}

struct Shape {
  std::string Json, Key, Version = "53", ReleaseLetter = "W", Extension = "signed";
  uint32_t ImageFlags = 0, Step = 0;
  bool Package = false, Large = false, NoRecord = false;
};

mkcapsule::CapsuleLayout LayoutFromShape(const Shape &S) {
  std::optional<mkcapsule::RsaKey> Key;
  if (!S.Key.empty()) Key = mkcapsule::RsaKey::FromPemFile(S.Key);
  if (!S.Json.empty()) {
    std::ifstream In(S.Json);
    if (!In) throw std::runtime_error("cannot read " + S.Json);
    nlohmann::json Doc;
    try {
      Doc = nlohmann::json::parse(In);
    } catch (const nlohmann::json::parse_error &E) {
      throw std::runtime_error(S.Json + ": not valid JSON: " + E.what());
    }
    auto Resolve = [&](const std::string &Field, const std::string &Value) {
      if (Field != "key_file") throw std::runtime_error("mkcapsule takes keys as key_file (a PEM file)");
      return mkcapsule::RsaKey::FromPemFile(Value);
    };
    mkcapsule::CapsuleLayout Layout = mkcapsule::ParseCapsuleDescription(Doc, Resolve, S.Json);
    if (Key) Layout.Volume.Signature.Key = Key;
    return Layout;
  }
  if (S.Version.size() != 2 || S.ReleaseLetter.size() != 1) throw std::runtime_error("--version takes two characters, --release-letter one");
  mkcapsule::ImageInfo Info{static_cast<uint8_t>(S.Version[0]), static_cast<uint8_t>(S.Version[1]),
                            static_cast<uint8_t>(S.ReleaseLetter[0]), S.ImageFlags};
  mkcapsule::CapsuleLayout Layout = S.Package ? mkcapsule::PackageCapsule(Info, Key, S.Step) : mkcapsule::BiosFileCapsule(Info, Key);
  for (auto &F : Layout.Volume.Files) F.Large = S.Large;
  if (S.NoRecord) {
    for (auto &F : Layout.Volume.Files) {
      F.Image.Size = mkcapsule::kImageInfoOffset;
      for (auto &H : F.Headers)
        for (auto &E : H.Entries)
          if (E.Image) E.Image->Size = mkcapsule::kImageInfoOffset;
    }
  }
  using Ext = mkcapsule::SignatureLayout::Extension;
  Layout.Volume.Signature.Ext = S.Extension == "none" ? Ext::None : S.Extension == "plain" ? Ext::Plain : Ext::Signed;
  return Layout;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Writes update capsules for the platform hook driver, signed with RSA-2048 over SHA-256."};
  App.require_subcommand(1);
  std::string KeyOut, PublicOut, Out;
  Shape S;
  CLI::App *GenKeyCmd = App.add_subcommand("genkey", "write a new RSA-2048 private key (PEM)");
  GenKeyCmd->add_option("--out", KeyOut, "private key file")->required();
  GenKeyCmd->add_option("--public", PublicOut, "also write the public key here");
  CLI::App *Build = App.add_subcommand("build", "write a capsule");
  Build->add_option("--out,-o", Out, "capsule file")->required();
  Build->add_option("--json", S.Json, "capsule description (JSON); the shape options are then ignored");
  Build->add_option("--key", S.Key, "RSA-2048 private key (PEM) to sign with; unsigned without it");
  Build->add_flag("--package", S.Package, "carry the image as the \"Bios\" entry of a flash package");
  Build->add_option("--step", S.Step, "the package header's 4096-byte step from the file's data start (with --package)")
      ->check(CLI::Range(0u, static_cast<uint32_t>(mkcapsule::kMaxCapsuleBytes / 0x1000)));
  Build->add_option("--version", S.Version, "the two version characters of the image information record");
  Build->add_option("--release-letter", S.ReleaseLetter, "its release letter");
  Build->add_option("--image-flags", S.ImageFlags, "its image flags");
  Build->add_flag("--no-record", S.NoRecord, "make the image too short to hold the image information record");
  Build->add_flag("--large", S.Large, "write the files with the 32-byte large-file header");
  Build->add_option("--extension", S.Extension, "the volume's extended header: signed, plain or none")
      ->check(CLI::IsMember({"signed", "plain", "none"}));
  std::string InspectFile;
  CLI::App *Inspect = App.add_subcommand("inspect", "show what the driver would find in a capsule, step by step");
  Inspect->add_option("file", InspectFile, "capsule file")->required();
  CLI::Option *StepOption = Build->get_option("--step");
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << App.help();
    return 0;
  } catch (const CLI::ParseError &E) {
    std::cerr << "mkcapsule: " << E.what() << " (mkcapsule --help lists the commands)\n";
    return 2;
  }
  if (*Build && StepOption->count() != 0 && !S.Package) {
    std::cerr << "mkcapsule: --step places the flash package header; give --package with it\n";
    return 2;
  }

  try {
    if (*GenKeyCmd) return GenKey(KeyOut, PublicOut);
    if (*Inspect) {
      std::ifstream In(InspectFile, std::ios::binary);
      if (!In) throw std::runtime_error("cannot read " + InspectFile);
      const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      if (Bytes.size() > mkcapsule::kMaxCapsuleBytes) throw std::runtime_error(InspectFile + ": larger than 64 MiB");
      const mkcapsule::Inspection I = mkcapsule::InspectCapsule(Bytes);
      for (const std::string &Line : I.Lines) std::cout << Line << "\n";
      std::cout << (I.RecordFound ? "result: image and record located" : I.ImageFound ? "result: image located, no record" : "result: nothing located")
                << (I.SignatureFound ? "; signature handed to the signature service\n" : "; no signature handed over\n");
      if (!I.Ambiguity.empty()) std::cout << "refused: ambiguous, " << I.Ambiguity << "\n";
      if (!I.Unsigned.empty()) {
        std::cout << "unsigned content (" << I.Unsigned.size() << "), which a build with SECURE_FLASH_ONLY_SIGNED_CONTENT (the default) refuses:\n";
        for (const std::string &What : I.Unsigned) std::cout << "  " << What << "\n";
      }
      return 0;
    }
    const mkcapsule::BuiltCapsule C = mkcapsule::BuildCapsule(LayoutFromShape(S));
    WriteFile(Out, std::string(C.Bytes.begin(), C.Bytes.end()));
    std::cout << "wrote " << Out << ": " << C.Bytes.size() << " bytes\n";
    if (C.ImageOffset) {
      std::cout << "BIOS image at capsule offset 0x" << std::hex << *C.ImageOffset << std::dec << ", " << *C.ImageSize
                << " bytes\n";
      std::cout << "SHA-256 of the BIOS image: " << mkcapsule::ToHex(*C.ImageDigest) << "\n";
    }
    std::cout << (C.Signed ? "signed" : "not signed") << "\n";
  } catch (const std::exception &E) {
    std::cerr << "mkcapsule: " << E.what() << "\n";
    return 2;
  }
  return 0;
}
