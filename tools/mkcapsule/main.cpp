// mkcapsule: writes update capsules for the driver's tests and for people trying it out.
//
//   mkcapsule genkey --out KEY.pem [--public KEY.pub.pem]
//   mkcapsule build  --out FILE.cap [--json DESCRIPTION.json] [--key KEY.pem] [shape options]
//   mkcapsule inspect FILE.cap [--key KEY.pem] [--json]
//
// inspect reads a capsule as the driver does (as a firmware-file-system reader walks a volume)
// and tells each step, which file and entry the driver takes, where it stops, what makes the
// capsule ambiguous and what of it no signature covers; with --key, whether the signature is
// the key's over the image the driver takes; --json for scripts.
// A description file gives every field (docs/capsule-trust.md); the shape options cover the
// usual cases: the BIOS image file or a flash package at a 4096-byte step, the version,
// release letter and flags of the image information record, large files, the extension kind.
// The signature is RSA-2048 PKCS#1 v1.5 over the SHA-256 digest of the BIOS image; the tool
// prints that digest, which is what the secure-flash policy's expected digest must hold.
//
// Exit status: genkey and build 0 written, 1 a file that cannot be written, 2 a bad command
// line or input (a description, a key) it cannot read or use; inspect 0 an image located with
// nothing that makes the capsule ambiguous or unsigned (and with --key, the key's signature
// over that image), 1 otherwise (nothing located, ambiguous, content no signature covers, a
// signature that does not check out), 2 a bad command line or a capsule it cannot read. An
// output that cannot be written, standard output included, is status 1 with the system's
// reason. No output may name the same file as an input or another output (status 2); every
// output file is written whole or not at all, a private key readable by its owner alone.
// Every error is one line on standard error: "mkcapsule: ", the file, the reason.
#include <CLI/CLI.hpp>

#include <iostream>
#include <new>
#include <sstream>

#include "host/capsule/capsule_builder.h"
#include "host/capsule/capsule_description.h"
#include "host/capsule/capsule_inspect.h"
#include "host/files/bounded_file.h"
#include "host/files/output_file.h"
#include "host/json/hex_text.h"
#include "host/json/value_readers.h"

namespace {

using jsonvalues::HexText;

// A refusal with its exit status.
struct Failure : std::runtime_error {
  Failure(const std::string &What, int Status) : std::runtime_error(What), Status(Status) {}
  int Status;
};

// The largest description file read: the same description sits in scenario files, which may
// be as large, and its hex fields may spell out a whole capsule.
constexpr size_t kMaxDescriptionBytes = 256u << 20;

// What the tool prints on standard output, written at the end so that a write error is seen.
std::ostringstream Out;

void RefuseSame(const std::vector<files::NamedFile> &Files) {
  try {
    files::RefuseSameFile(Files);
  } catch (const files::FileError &E) {
    throw Failure(E.what(), 2);
  }
}

void WriteFile(const std::string &Path, const std::string &Text, files::Access Mode = files::Access::Default) {
  try {
    files::WriteWholeFile(Path, Text, Mode);
  } catch (const files::FileError &E) {
    throw Failure(E.what(), 1);
  }
}

mkcapsule::RsaKey KeyFile(const std::string &Path) {
  try {
    return mkcapsule::RsaKey::FromPemFile(Path);
  } catch (const std::runtime_error &E) {
    throw Failure(E.what(), 2);
  }
}

int GenKey(const std::string &KeyOut, const std::string &Public) {
  RefuseSame({{"--out", KeyOut, true}, {"--public", Public, true}});
  const mkcapsule::RsaKey Key = mkcapsule::RsaKey::Generate();
  WriteFile(KeyOut, Key.PrivatePem(), files::Access::OwnerOnly);
  if (!Public.empty()) WriteFile(Public, Key.PublicPem());
  Out << "wrote an RSA-2048 key to " << KeyOut << (Public.empty() ? "" : " and its public half to " + Public) << "\n";
  return 0;
}

struct Shape {
  std::string Json, Key, Version = "53", ReleaseLetter = "W", Extension = "signed";
  uint32_t ImageFlags = 0, Step = 0;
  bool Package = false, Large = false, NoRecord = false;
};

// The reason of a JSON reader's exception as one printable line, without the library's own
// prefix: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
// gives "line 1, column 2: not valid JSON: syntax error ...".
std::string JsonReason(const nlohmann::json::exception &E) {
  std::string Text = E.what();
  const size_t Bracket = Text.find("] ");
  if (Text.rfind("[json.exception.", 0) == 0 && Bracket != std::string::npos) Text = Text.substr(Bracket + 2);
  const std::string At = "parse error at ";
  const size_t Colon = Text.find(": ");
  if (Text.rfind(At, 0) == 0 && Colon != std::string::npos) {
    Text = Text.substr(At.size(), Colon - At.size()) + ": not valid JSON: " + Text.substr(Colon + 2);
  } else {
    Text = "not valid JSON: " + Text;
  }
  std::string Line;
  for (const char C : Text) {
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) {
      Line += "\\x" + HexText(static_cast<unsigned char>(C)).substr(2);
    } else {
      Line += C;
    }
  }
  return Line;
}

// The layout a description file gives; every key file it names is recorded in Inputs.
mkcapsule::CapsuleLayout LayoutFromDescription(const std::string &Path, std::vector<files::NamedFile> &Inputs) {
  std::string Text;
  try {
    Text = files::ReadBoundedFile(Path, kMaxDescriptionBytes, "a capsule description");
  } catch (const files::FileError &E) {
    throw Failure(E.what(), 2);
  }
  nlohmann::json Doc;
  try {
    Doc = nlohmann::json::parse(Text);
  } catch (const nlohmann::json::exception &E) {
    throw Failure(Path + ": " + JsonReason(E), 2);
  }
  auto Resolve = [&](const std::string &Field, const std::string &Value) {
    if (Field != "key_file") throw std::runtime_error("mkcapsule takes keys as key_file (a PEM file)");
    Inputs.push_back({"the description's key_file", Value, false});
    return mkcapsule::RsaKey::FromPemFile(Value);
  };
  try {
    return mkcapsule::ParseCapsuleDescription(Doc, Resolve, "");
  } catch (const mkcapsule::DescriptionError &E) {
    throw Failure(Path + ": " + E.what(), 2);
  } catch (const nlohmann::json::exception &E) {
    throw Failure(Path + ": " + JsonReason(E), 2);
  } catch (const jsonvalues::ValueError &E) {
    throw Failure(Path + ": " + E.what(), 2);
  }
}

mkcapsule::CapsuleLayout LayoutFromShape(const Shape &S, std::vector<files::NamedFile> &Inputs) {
  std::optional<mkcapsule::RsaKey> Key;
  if (!S.Key.empty()) {
    Inputs.push_back({"--key", S.Key, false});
    Key = KeyFile(S.Key);
  }
  if (!S.Json.empty()) {
    Inputs.push_back({"--json", S.Json, false});
    mkcapsule::CapsuleLayout Layout = LayoutFromDescription(S.Json, Inputs);
    if (Key) Layout.Volume.Signature.Key = Key;
    return Layout;
  }
  if (S.Version.size() != 2 || S.ReleaseLetter.size() != 1) throw Failure("--version takes two characters, --release-letter one", 2);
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

int Build(const Shape &S, const std::string &CapsuleOut) {
  std::vector<files::NamedFile> Files = {{"--out", CapsuleOut, true}};
  const mkcapsule::CapsuleLayout Layout = LayoutFromShape(S, Files);
  RefuseSame(Files);
  mkcapsule::BuiltCapsule C;
  try {
    C = mkcapsule::BuildCapsule(Layout);
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &E) {
    // A layout the builder cannot write: larger than a capsule may be, or a file it cannot name.
    throw Failure(E.what(), 2);
  }
  WriteFile(CapsuleOut, std::string(C.Bytes.begin(), C.Bytes.end()));
  Out << "wrote " << CapsuleOut << ": " << C.Bytes.size() << " bytes\n";
  if (C.ImageOffset) {
    Out << "BIOS image at capsule offset " << HexText(*C.ImageOffset) << ", " << *C.ImageSize << " bytes\n";
    Out << "SHA-256 of the BIOS image: " << mkcapsule::ToHex(*C.ImageDigest) << "\n";
  }
  Out << (C.Signed ? "signed" : "not signed") << "\n";
  return 0;
}

struct InspectOptions {
  std::string File, Key;
  bool Json = false;
};

std::string ResultText(const mkcapsule::Inspection &I) {
  return I.RecordFound ? "image and record located" : I.ImageFound ? "image located, no record" : "nothing located";
}

nlohmann::json InspectionJson(const mkcapsule::Inspection &I, size_t Size, const std::optional<mkcapsule::SignatureCheck> &Check) {
  using nlohmann::json;
  json J = {{"kind", "capsule"}, {"size", Size}, {"steps", I.Lines}, {"result", ResultText(I)}};
  J["image"] = nullptr;
  if (I.ImageOffset) J["image"] = {{"offset", *I.ImageOffset}, {"size", I.ImageSize}, {"sha256", mkcapsule::ToHex(*I.ImageDigest)}};
  J["record"] = nullptr;
  if (I.Record) {
    J["record"] = {{"version", std::string{static_cast<char>(I.Record->VersionHigh), static_cast<char>(I.Record->VersionLow)}},
                   {"release_letter", std::string(1, static_cast<char>(I.Record->ReleaseLetter))},
                   {"image_flags", I.Record->ImageFlags}};
  }
  J["signature"] = nullptr;
  if (I.SignatureOffset) J["signature"] = {{"offset", *I.SignatureOffset}, {"public_key_offset", *I.PublicKeyOffset}};
  if (Check) {
    json C = {{"checked", Check->Checked}, {"verifies", Check->Verifies}, {"covers_image", Check->CoversImage},
              {"key_in_certificate", Check->KeyInCertificate}, {"lines", Check->Lines}};
    C["signed_digest"] = Check->SignedDigest ? json(mkcapsule::ToHex(*Check->SignedDigest)) : json(nullptr);
    J["signature_check"] = C;
  }
  J["ambiguity"] = I.Ambiguity.empty() ? json(nullptr) : json(I.Ambiguity);
  J["unsigned"] = I.Unsigned;
  return J;
}

int Inspect(const InspectOptions &O) {
  std::optional<mkcapsule::RsaKey> Key;
  if (!O.Key.empty()) Key = KeyFile(O.Key);
  std::vector<uint8_t> Bytes;
  try {
    Bytes = files::ReadBoundedBytes(O.File, mkcapsule::kMaxCapsuleBytes, "a capsule");
  } catch (const files::FileError &E) {
    throw Failure(E.what(), 2);
  }
  const mkcapsule::Inspection I = mkcapsule::InspectCapsule(Bytes);
  std::optional<mkcapsule::SignatureCheck> Check;
  if (Key) Check = mkcapsule::CheckSignature(I, Bytes, *Key, O.Key);
  const bool Clean = I.ImageFound && I.Ambiguity.empty() && I.Unsigned.empty() && (!Check || Check->CoversImage);
  if (O.Json) {
    Out << InspectionJson(I, Bytes.size(), Check).dump(2) << "\n";
    return Clean ? 0 : 1;
  }
  for (const std::string &Line : I.Lines) Out << Line << "\n";
  Out << "result: " << ResultText(I) << (I.SignatureFound ? "; signature handed to the signature service\n" : "; no signature handed over\n");
  if (Check) {
    for (const std::string &Line : Check->Lines) Out << Line << "\n";
  }
  if (!I.Ambiguity.empty()) Out << "refused: ambiguous, " << I.Ambiguity << "\n";
  if (!I.Unsigned.empty()) {
    Out << "unsigned content (" << I.Unsigned.size() << "), which a build with SECURE_FLASH_ONLY_SIGNED_CONTENT (the default) refuses:\n";
    for (const std::string &What : I.Unsigned) Out << "  " << What << "\n";
  }
  return Clean ? 0 : 1;
}

// Writes what was printed; a write error turns any status into 1.
int Finish(int Status) {
  try {
    files::WriteStandardOutput(Out.str());
  } catch (const files::FileError &E) {
    std::cerr << "mkcapsule: " << E.what() << "\n";
    return 1;
  }
  return Status;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Writes update capsules for the platform hook driver, signed with RSA-2048 over SHA-256."};
  App.require_subcommand(1);
  std::string KeyOut, PublicOut, CapsuleOut;
  Shape S;
  CLI::App *GenKeyCmd = App.add_subcommand("genkey", "write a new RSA-2048 private key (PEM)");
  GenKeyCmd->add_option("--out", KeyOut, "private key file")->required();
  GenKeyCmd->add_option("--public", PublicOut, "also write the public key here");
  CLI::App *BuildCmd = App.add_subcommand("build", "write a capsule");
  BuildCmd->add_option("--out,-o", CapsuleOut, "capsule file")->required();
  BuildCmd->add_option("--json", S.Json, "capsule description (JSON); the shape options are then ignored");
  BuildCmd->add_option("--key", S.Key, "RSA-2048 private key (PEM) to sign with; unsigned without it");
  BuildCmd->add_flag("--package", S.Package, "carry the image as the \"Bios\" entry of a flash package");
  BuildCmd->add_option("--step", S.Step, "the package header's 4096-byte step from the file's data start (with --package)")
      ->check(CLI::Range(0u, static_cast<uint32_t>(mkcapsule::kMaxCapsuleBytes / 0x1000)));
  BuildCmd->add_option("--version", S.Version, "the two version characters of the image information record");
  BuildCmd->add_option("--release-letter", S.ReleaseLetter, "its release letter");
  BuildCmd->add_option("--image-flags", S.ImageFlags, "its image flags");
  BuildCmd->add_flag("--no-record", S.NoRecord, "make the image too short to hold the image information record");
  BuildCmd->add_flag("--large", S.Large, "write the files with the 32-byte large-file header");
  BuildCmd->add_option("--extension", S.Extension, "the volume's extended header: signed, plain or none")
      ->check(CLI::IsMember({"signed", "plain", "none"}));
  InspectOptions I;
  CLI::App *InspectCmd = App.add_subcommand("inspect", "show what the driver would find in a capsule, step by step");
  InspectCmd->add_option("file", I.File, "capsule file")->required();
  InspectCmd->add_option("--key", I.Key, "the signer's key (PEM, public or private): check the signature with it");
  InspectCmd->add_flag("--json", I.Json, "print JSON");
  CLI::Option *StepOption = BuildCmd->get_option("--step");
  if (argc > 1 && argv[1][0] != '-' && App.get_subcommands([&](const CLI::App *C) { return C->get_name() == argv[1]; }).empty()) {
    std::cerr << "mkcapsule: no command \"" << argv[1] << "\" (mkcapsule --help lists the commands)\n";
    return 2;
  }
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    Out << App.help();
    return Finish(0);
  } catch (const CLI::ParseError &E) {
    std::cerr << "mkcapsule: " << E.what() << " (mkcapsule --help lists the commands)\n";
    return 2;
  }
  if (*BuildCmd && StepOption->count() != 0 && !S.Package) {
    std::cerr << "mkcapsule: --step places the flash package header; give --package with it\n";
    return 2;
  }

  int Status = 1;
  try {
    Status = *GenKeyCmd ? GenKey(KeyOut, PublicOut) : *InspectCmd ? Inspect(I) : Build(S, CapsuleOut);
  } catch (const Failure &E) {
    std::cerr << "mkcapsule: " << E.what() << "\n";
    Status = E.Status;
  } catch (const std::bad_alloc &) {
    std::cerr << "mkcapsule: out of memory\n";
    return 1;
  } catch (const std::exception &E) {
    std::cerr << "mkcapsule: " << E.what() << "\n";
    Status = 1;
  }
  return Finish(Status);
}
