#include "host/capsule/capsule_description.h"

#include <cctype>
#include <set>

#include "host/json/value_readers.h"

namespace mkcapsule {
namespace {

using Json = nlohmann::json;

[[noreturn]] void Fail(const std::string &Path, const std::string &What) {
  throw DescriptionError(Path.empty() ? What : Path + ": " + What);
}

// The path of a field inside the object at Path ("" at the top).
std::string Sub(const std::string &Path, const std::string &Key) { return Path.empty() ? Key : Path + "." + Key; }

using jsonvalues::OnlyKeys;

uint64_t Number(const Json &V, const std::string &Path, uint64_t Max) { return jsonvalues::ReadNumber(V, Path, Max); }

std::vector<uint8_t> Hex(const Json &V, const std::string &Path) {
  // The type is tested before get, here and in the other readers: on a wrong type get throws the
  // JSON library's own exception, which ParseCapsuleDescription does not translate and which
  // carries no path.
  if (!V.is_string()) Fail(Path, "expected hex digit pairs");
  return jsonvalues::ReadHex(V.get<std::string>(), Path);
}

template <typename T>
void Opt(const Json &Obj, const char *Key, const std::string &Path, std::optional<T> &Out) {
  if (Obj.contains(Key)) Out = static_cast<T>(Number(Obj.at(Key), Sub(Path, Key), static_cast<T>(~T{0})));
}
template <typename T>
void Num(const Json &Obj, const char *Key, const std::string &Path, T &Out) {
  if (Obj.contains(Key)) Out = static_cast<T>(Number(Obj.at(Key), Sub(Path, Key), static_cast<T>(~T{0})));
}

// A size or a place in the capsule: at most the largest capsule the builder writes.
template <typename T>
void Extent(const Json &Obj, const char *Key, const std::string &Path, T &Out) {
  if (Obj.contains(Key)) Out = static_cast<T>(Number(Obj.at(Key), Sub(Path, Key), kMaxCapsuleBytes));
}
template <typename T>
void Extent(const Json &Obj, const char *Key, const std::string &Path, std::optional<T> &Out) {
  if (Obj.contains(Key)) Out = static_cast<T>(Number(Obj.at(Key), Sub(Path, Key), kMaxCapsuleBytes));
}

bool Flag(const Json &Obj, const char *Key, const std::string &Path, bool Default) {
  if (!Obj.contains(Key)) return Default;
  if (!Obj.at(Key).is_boolean()) Fail(Sub(Path, Key), "expected true or false");
  return Obj.at(Key).get<bool>();
}

EFI_GUID Guid(const Json &V, const std::string &Path) {
  if (!V.is_string()) Fail(Path, "expected a GUID text 8-4-4-4-12");
  auto G = jsonvalues::ParseGuidText(V.get<std::string>());
  if (!G) Fail(Path, "malformed GUID \"" + V.get<std::string>() + "\"");
  return *G;
}

uint8_t Character(const Json &V, const std::string &Path) {
  // One byte of text stands for its code, so "W" gives 0x57. The size counts bytes, so a character
  // that takes several in UTF-8 does not match and goes on to Number.
  if (V.is_string() && V.get<std::string>().size() == 1) return static_cast<uint8_t>(V.get<std::string>()[0]);
  return static_cast<uint8_t>(Number(V, Path, 0xFF));
}

ImageLayout Image(const Json &J, const std::string &Path) {
  OnlyKeys(J, Path, {"size", "version", "release_letter", "image_flags", "record", "seed", "comment"});
  ImageLayout Out;
  Extent(J, "size", Path, Out.Size);
  Num(J, "seed", Path, Out.Seed);
  if (!Flag(J, "record", Path, true)) Out.Info.reset();
  if (Out.Info) {
    if (J.contains("version")) {
      const Json &V = J.at("version");
      if (!V.is_string() || V.get<std::string>().size() != 2) Fail(Sub(Path, "version"), "expected two version characters, like \"53\"");
      Out.Info->VersionHigh = static_cast<uint8_t>(V.get<std::string>()[0]);
      Out.Info->VersionLow = static_cast<uint8_t>(V.get<std::string>()[1]);
    }
    if (J.contains("release_letter")) Out.Info->ReleaseLetter = Character(J.at("release_letter"), Sub(Path, "release_letter"));
    Num(J, "image_flags", Path, Out.Info->ImageFlags);
  }
  return Out;
}

PackageEntryLayout Entry(const Json &J, const std::string &Path) {
  OnlyKeys(J, Path, {"name", "image", "region_size", "offset", "size", "name_offset", "comment"});
  PackageEntryLayout Out;
  if (J.contains("name")) {
    if (!J.at("name").is_string()) Fail(Sub(Path, "name"), "expected a string");
    Out.Name = J.at("name").get<std::string>();
  }
  if (J.contains("image")) Out.Image = Image(J.at("image"), Sub(Path, "image"));
  Extent(J, "region_size", Path, Out.RegionSize);
  Opt(J, "offset", Path, Out.Offset);
  Opt(J, "size", Path, Out.Size);
  Opt(J, "name_offset", Path, Out.NameOffset);
  return Out;
}

PackageHeaderLayout Header(const Json &J, const std::string &Path) {
  OnlyKeys(J, Path, {"offset", "step", "signature", "header_size", "total_size", "entry_count", "entry_table_offset",
                     "table_at", "entries", "comment"});
  PackageHeaderLayout Out;
  if (J.contains("offset") && J.contains("step")) Fail(Path, "give the header's place as offset or step, not both");
  Extent(J, "offset", Path, Out.Offset);
  if (J.contains("step")) Out.Offset = Number(J.at("step"), Sub(Path, "step"), kMaxCapsuleBytes / 0x1000) * 0x1000;
  if (J.contains("signature")) {
    if (!J.at("signature").is_string()) Fail(Sub(Path, "signature"), "expected a string of up to 4 characters");
    Out.Signature = J.at("signature").get<std::string>();
  }
  Num(J, "header_size", Path, Out.HeaderSize);
  Opt(J, "total_size", Path, Out.TotalSize);
  Opt(J, "entry_count", Path, Out.EntryCount);
  Opt(J, "entry_table_offset", Path, Out.EntryTableOffset);
  Extent(J, "table_at", Path, Out.TableAt);
  if (J.contains("entries")) {
    const Json &Es = J.at("entries");
    if (!Es.is_array()) Fail(Sub(Path, "entries"), "expected an array of entries");
    for (size_t I = 0; I < Es.size(); ++I) Out.Entries.push_back(Entry(Es[I], Sub(Path, "entries[") + std::to_string(I) + "]"));
  } else {
    PackageEntryLayout Bios;
    Bios.Image = ImageLayout{};
    Out.Entries.push_back(Bios);
  }
  return Out;
}

// A file's state by name, as a reader sees its bits: the PI states a file passes through, and
// the valid file with one later bit set. A number gives the bits themselves.
uint8_t FileState(const Json &V, const std::string &Path) {
  static const std::pair<const char *, uint8_t> kNames[] = {
      {"valid", kStateValid},
      {"header_construction", kStateHeaderConstruction},
      {"under_construction", kStateHeaderConstruction | kStateHeaderValid},
      {"marked_for_update", kStateValid | kStateMarkedForUpdate},
      {"deleted", kStateValid | kStateDeleted},
      {"header_invalid", kStateValid | kStateHeaderInvalid},
  };
  if (V.is_string()) {
    for (const auto &[Name, Bits] : kNames) {
      if (V.get<std::string>() == Name) return Bits;
    }
    if (V.get<std::string>().empty() || !std::isdigit(static_cast<unsigned char>(V.get<std::string>()[0]))) {
      Fail(Path, "expected valid, header_construction, under_construction, marked_for_update, deleted, header_invalid or the bits");
    }
  }
  return static_cast<uint8_t>(Number(V, Path, 0xFF));
}

FileLayout File(const Json &J, const std::string &Path) {
  OnlyKeys(J, Path, {"kind", "name", "large", "size", "small_size", "state", "signed", "image", "headers", "data_size",
                     "hex", "data_length", "comment"});
  FileLayout Out;
  const char *const kKinds = "expected \"bios_image\", \"flash_package\", \"raw\" or \"pad\"";
  if (J.contains("kind") && !J.at("kind").is_string()) Fail(Sub(Path, "kind"), kKinds);
  const std::string Kind = J.value("kind", "");
  if (Kind == "bios_image") {
    Out.What = FileLayout::Kind::BiosImage;
  } else if (Kind == "flash_package") {
    Out.What = FileLayout::Kind::FlashPackage;
  } else if (Kind == "raw") {
    Out.What = FileLayout::Kind::Raw;
  } else if (Kind == "pad") {
    Out.What = FileLayout::Kind::Pad;
  } else {
    Fail(Sub(Path, "kind"), kKinds);
  }
  if (J.contains("name")) Out.Name = Guid(J.at("name"), Sub(Path, "name"));
  if (Out.What == FileLayout::Kind::Raw && !Out.Name) Fail(Sub(Path, "name"), "a raw file needs a name (GUID)");
  Out.Large = Flag(J, "large", Path, false);
  Opt(J, "size", Path, Out.Size);
  if (J.contains("small_size")) {
    if (!Out.Large) Fail(Sub(Path, "small_size"), "only a large file has a 24-bit size beside its ExtendedSize");
    Out.SmallSize = static_cast<uint32_t>(Number(J.at("small_size"), Sub(Path, "small_size"), 0xFFFFFF));
  }
  if (J.contains("state")) Out.State = FileState(J.at("state"), Sub(Path, "state"));
  Out.Signed = Flag(J, "signed", Path, false);
  if (Out.Signed && Out.What != FileLayout::Kind::BiosImage && Out.What != FileLayout::Kind::FlashPackage) {
    Fail(Sub(Path, "signed"), "only a file that carries a BIOS image can be the signed one");
  }
  if (J.contains("image")) {
    if (Out.What != FileLayout::Kind::BiosImage) Fail(Sub(Path, "image"), "only a bios_image file has an image");
    Out.Image = Image(J.at("image"), Sub(Path, "image"));
  }
  if (Out.What == FileLayout::Kind::FlashPackage) {
    Extent(J, "data_size", Path, Out.DataSize);
    if (J.contains("headers")) {
      const Json &Hs = J.at("headers");
      if (!Hs.is_array()) Fail(Sub(Path, "headers"), "expected an array of package headers");
      for (size_t I = 0; I < Hs.size(); ++I) Out.Headers.push_back(Header(Hs[I], Sub(Path, "headers[") + std::to_string(I) + "]"));
    } else {
      Out.Headers.push_back(Header(Json::object(), Sub(Path, "headers[0]")));
    }
  }
  if (Out.What == FileLayout::Kind::Pad) Extent(J, "data_size", Path, Out.DataSize);
  if (J.contains("hex")) Out.Data = Hex(J.at("hex"), Sub(Path, "hex"));
  if (J.contains("data_length")) Out.Data.resize(Number(J.at("data_length"), Sub(Path, "data_length"), kMaxCapsuleBytes), 0);
  return Out;
}

SignatureLayout SignatureSection(const Json &J, const std::string &Path, const KeyResolver &Keys) {
  OnlyKeys(J, Path, {"extension", "entry_type", "format_type", "certificate_type", "cert_type", "dw_length", "revision",
                     "key", "key_file", "digest", "comment"});
  SignatureLayout Out;
  if (J.contains("extension") && !J.at("extension").is_string()) Fail(Sub(Path, "extension"), "expected \"signed\", \"plain\" or \"none\"");
  const std::string Ext = J.value("extension", "signed");
  if (Ext == "signed") {
    Out.Ext = SignatureLayout::Extension::Signed;
  } else if (Ext == "plain") {
    Out.Ext = SignatureLayout::Extension::Plain;
  } else if (Ext == "none") {
    Out.Ext = SignatureLayout::Extension::None;
  } else {
    Fail(Sub(Path, "extension"), "expected \"signed\", \"plain\" (extended header only) or \"none\"");
  }
  Num(J, "entry_type", Path, Out.EntryType);
  if (J.contains("format_type")) Out.FormatType = Guid(J.at("format_type"), Sub(Path, "format_type"));
  Num(J, "certificate_type", Path, Out.CertificateType);
  if (J.contains("cert_type")) Out.CertType = Guid(J.at("cert_type"), Sub(Path, "cert_type"));
  Num(J, "dw_length", Path, Out.DwLength);
  Num(J, "revision", Path, Out.Revision);
  if (J.contains("key") && J.contains("key_file")) Fail(Path, "give key or key_file, not both");
  for (const char *Field : {"key", "key_file"}) {
    if (!J.contains(Field)) continue;
    if (!J.at(Field).is_string()) Fail(Sub(Path, Field), "expected a string");
    try {
      Out.Key = Keys(Field, J.at(Field).get<std::string>());
    } catch (const std::runtime_error &E) {
      Fail(Sub(Path, Field), E.what());
    }
  }
  if (J.contains("digest")) {
    const std::vector<uint8_t> Bytes = Hex(J.at("digest"), Sub(Path, "digest"));
    if (Bytes.size() != 32) Fail(Sub(Path, "digest"), "expected 32 bytes as hex");
    Digest D{};
    std::copy(Bytes.begin(), Bytes.end(), D.begin());
    Out.SignedDigest = D;
  }
  return Out;
}

}  // namespace

namespace {
EFI_GUID FileSystem(const Json &V, const std::string &Path) {
  if (V.is_string() && V.get<std::string>() == "ffs2") return kFfs2FileSystemGuid;
  if (V.is_string() && V.get<std::string>() == "ffs3") return kFfs3FileSystemGuid;
  if (!V.is_string() || V.get<std::string>().size() != 36) Fail(Path, "expected \"ffs2\", \"ffs3\" or a GUID text 8-4-4-4-12");
  return Guid(V, Path);
}

// The volume's own fields, its signature and its files: the capsule's volume, or one of those
// after it.
VolumeLayout Volume(const Json &J, const KeyResolver &Keys, const std::string &Path, const std::string &VolumePath) {
  VolumeLayout Out;
  if (J.contains("volume")) {
    const Json &V = J.at("volume");
    OnlyKeys(V, VolumePath, {"header_length", "ext_header_offset", "ext_header_size", "fv_length", "file_system",
                             "erase_polarity", "comment"});
    Num(V, "header_length", VolumePath, Out.HeaderLength);
    Opt(V, "ext_header_offset", VolumePath, Out.ExtHeaderOffset);
    Opt(V, "ext_header_size", VolumePath, Out.ExtHeaderSize);
    Opt(V, "fv_length", VolumePath, Out.FvLength);
    if (V.contains("file_system")) Out.FileSystem = FileSystem(V.at("file_system"), Sub(VolumePath, "file_system"));
    if (V.contains("erase_polarity")) Out.ErasePolarity = Number(V.at("erase_polarity"), Sub(VolumePath, "erase_polarity"), 1) != 0;
  }
  if (J.contains("signature")) Out.Signature = SignatureSection(J.at("signature"), Sub(Path, "signature"), Keys);
  if (!J.contains("files") || !J.at("files").is_array() || J.at("files").empty()) {
    Fail(Sub(Path, "files"), "expected a non-empty array of files");
  }
  for (size_t I = 0; I < J.at("files").size(); ++I) {
    Out.Files.push_back(File(J.at("files")[I], Sub(Path, "files[") + std::to_string(I) + "]"));
  }
  return Out;
}

CapsuleLayout ParseDescription(const Json &J, const KeyResolver &Keys, const std::string &Path) {
  OnlyKeys(J, Path, {"header_size", "volume", "files", "signature", "more_volumes", "trailing", "trailing_length", "comment"});
  CapsuleLayout Out;
  Extent(J, "header_size", Path, Out.HeaderSize);
  Out.Volume = Volume(J, Keys, Path, Sub(Path, "volume"));
  if (J.contains("more_volumes")) {
    const Json &Vs = J.at("more_volumes");
    if (!Vs.is_array()) Fail(Sub(Path, "more_volumes"), "expected an array of volumes, each with its files");
    for (size_t I = 0; I < Vs.size(); ++I) {
      const std::string VPath = Sub(Path, "more_volumes[") + std::to_string(I) + "]";
      OnlyKeys(Vs[I], VPath, {"volume", "files", "signature", "comment"});
      Out.MoreVolumes.push_back(Volume(Vs[I], Keys, VPath, Sub(VPath, "volume")));
    }
  }
  if (J.contains("trailing")) Out.Trailing = Hex(J.at("trailing"), Sub(Path, "trailing"));
  if (J.contains("trailing_length")) {
    Out.Trailing.resize(Number(J.at("trailing_length"), Sub(Path, "trailing_length"), kMaxCapsuleBytes), 0);
  }
  return Out;
}
}  // namespace

CapsuleLayout ParseCapsuleDescription(const Json &J, const KeyResolver &Keys, const std::string &Path) {
  try {
    return ParseDescription(J, Keys, Path);
  } catch (const jsonvalues::ValueError &E) {
    // Readers from jsonvalues throw ValueError; turning it into DescriptionError gives callers one
    // type to catch for a bad value, whichever helper found it.
    throw DescriptionError(E.what());
  }
}

}  // namespace mkcapsule
