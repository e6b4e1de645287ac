// Locating the BIOS image, its information record and the digest, over tables of capsule
// layouts made with the capsule builder: which image's record is found (each image of a row
// carries its own version characters), whether the signature service was asked, what makes the
// capsule ambiguous and what of it no signature covers; the files a firmware-file-system
// reader takes, by their state, the volume's file system and its erase polarity; and what the
// capsule HOBs say.
#include <cstring>
#include <functional>

#include "host/capsule/capsule_builder.h"
#include "host/firmware_volume/volume_writer.h"
#include "capsule_image.h"
#include "platform_guids.h"
#include "uefi/hob.h"
#include "secure_flash/capsule_location.h"
#include "sim/siblings/capsule_signature_service.h"
#include "sim/siblings/named_keys.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

using namespace mkcapsule;

// The two characters are read back from the located record by the layout test, so they are what
// tells one image from another. The last two values are the same for every image built here.
ImageInfo Version(char High, char Low) { return ImageInfo{static_cast<uint8_t>(High), static_cast<uint8_t>(Low), 'W', 0}; }

// Image has to be given a value before Info and Seed are written through it. Whether an entry has
// an image is also what the 254-entry row uses to tell this kind from the fillers.
PackageEntryLayout BiosEntry(char High, char Low) {
  PackageEntryLayout E;
  E.Name = "Bios";
  E.Image = ImageLayout{};
  E.Image->Info = Version(High, Low);
  // The cast keeps the low eight bits. '5','3' gives 53 * 7 + 51 = 422, kept as 166; '6','1' gives
  // 427, kept as 171, so the two images of a row have different seeds.
  E.Image->Seed = static_cast<uint8_t>(High * 7 + Low);
  return E;
}
PackageEntryLayout OtherEntry(const std::string &Name) {
  PackageEntryLayout E;
  E.Name = Name;
  return E;
}
// The seed formula is that of BiosEntry, so a file and a package entry with the same version
// characters get the same seed.
FileLayout BiosFile(char High, char Low) {
  FileLayout F;
  F.What = FileLayout::Kind::BiosImage;
  F.Image.Info = Version(High, Low);
  F.Image.Seed = static_cast<uint8_t>(High * 7 + Low);
  return F;
}
FileLayout PackageFile(std::vector<PackageHeaderLayout> Headers) {
  FileLayout F;
  F.What = FileLayout::Kind::FlashPackage;
  F.Headers = std::move(Headers);
  return F;
}
// Offset counts from the start of the package data, not from the start of the file. TotalSize,
// EntryCount and the other fields keep their layout defaults until a row overrides them.
PackageHeaderLayout Header(uint64_t Offset, std::vector<PackageEntryLayout> Entries) {
  PackageHeaderLayout H;
  H.Offset = Offset;
  H.Entries = std::move(Entries);
  return H;
}
// The key name must match the one Locate gives the signature service; the digest comparison relies
// on both sides using the same key.
CapsuleLayout Signed(std::vector<FileLayout> Files) {
  CapsuleLayout C;
  C.Volume.Signature.Key = NamedKey("update key");
  C.Volume.Files = std::move(Files);
  return C;
}
CapsuleLayout PackageOnly(PackageHeaderLayout H) { return Signed({PackageFile({H})}); }
// The unchanged header would be located as "53", so a row's result shows the effect of the one
// thing Change alters. The BIOS entry sits at index 1, which the rows that edit Entries[1] depend
// on.
CapsuleLayout WithHeader(const std::function<void(PackageHeaderLayout &)> &Change) {
  PackageHeaderLayout H = Header(0, {OtherEntry("Ec"), BiosEntry('5', '3')});
  Change(H);
  return PackageOnly(H);
}
// The BIOS file stays intact whatever Change does to the signature, so these rows still find "53"
// and differ only in whether a digest is produced.
CapsuleLayout WithSignature(const std::function<void(SignatureLayout &)> &Change) {
  CapsuleLayout C = Signed({BiosFile('5', '3')});
  Change(C.Volume.Signature);
  return C;
}

using Ambiguity = CAPSULE_AMBIGUITY;
using Unsigned = CAPSULE_UNSIGNED_CONTENT;

struct LayoutCase {
  const char *Name;
  std::function<CapsuleLayout()> Build;
  const char *Found;  // the version characters of the image whose record is located, or ""
  bool Digest;        // whether the signature service was asked and its digest kept
  Unsigned Content = Unsigned::None;
  Ambiguity Reading = Ambiguity::None;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const LayoutCase &Case, std::ostream *Out) { *Out << Case.Name; }

// Stands for a name or type the search does not look for; it serves as a file name, a signature
// format type and a certificate type.
const EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

const LayoutCase kLayouts[] = {
    {"BiosImageFile", [] { return Signed({BiosFile('5', '3')}); }, "53", true},
    // The package file beside the BIOS image file is read by nobody, but flashed maybe.
    {"BothFilesTakeTheBiosImageFile",
     [] { return Signed({PackageFile({Header(0, {BiosEntry('6', '1')})}), BiosFile('5', '3')}); }, "53", true,
     Unsigned::OtherFile},
    {"PackageOnly", [] { return PackageOnly(Header(0, {BiosEntry('5', '3')})); }, "53", true},
    {"PackageWithAnEcEntry", [] { return PackageOnly(Header(0, {OtherEntry("Ec"), BiosEntry('5', '3')})); }, "53", true,
     Unsigned::OtherEntry},
    {"PackageHeaderAtTheThirdStep", [] { return PackageOnly(Header(0x2000, {BiosEntry('5', '3')})); }, "53", true},
    {"PackageHeaderOffTheStep", [] { return PackageOnly(Header(0x1008, {BiosEntry('5', '3')})); }, "", false},
    {"PackageHeaderAt100", [] { return PackageOnly(Header(100, {BiosEntry('5', '3')})); }, "", false},
    {"SignatureMisspelt", [] { return WithHeader([](auto &H) { H.Signature = "$PFh"; }); }, "", false},
    {"HeaderSize239", [] { return WithHeader([](auto &H) { H.HeaderSize = 239; }); }, "", false},
    {"HeaderSize240", [] { return WithHeader([](auto &H) { H.HeaderSize = 240; }); }, "53", true, Unsigned::OtherEntry},
    {"HeaderSize4096", [] { return WithHeader([](auto &H) { H.HeaderSize = 4096; }); }, "53", true, Unsigned::OtherEntry},
    {"HeaderSize4097", [] { return WithHeader([](auto &H) { H.HeaderSize = 4097; }); }, "", false},
    {"TotalSizeEqualToHeaderSize", [] { return WithHeader([](auto &H) { H.TotalSize = H.HeaderSize; }); }, "", false},
    {"TotalSizeOneAbove", [] { return WithHeader([](auto &H) { H.TotalSize = H.HeaderSize + 1; }); }, "53", true,
     Unsigned::OtherEntry},
    {"EntryCount254",
     [] {
       return WithHeader([](auto &H) {
         while (H.Entries.size() < 254) H.Entries.insert(H.Entries.begin(), OtherEntry("Ec"));
         for (auto &E : H.Entries) E.RegionSize = E.Image ? E.RegionSize : 16;
       });
     },
     "53", true, Unsigned::OtherEntry},
    {"EntryCount255",
     [] { return WithHeader([](auto &H) { H.EntryCount = 255; }); }, "", false},
    {"EntryCount0QualifiesButFindsNothing", [] { return PackageOnly(Header(0, {})); }, "", false},
    // Which of the two a flash updater takes is its business: neither is judged.
    {"TwoQualifyingHeadersAreAmbiguous",
     [] {
       CapsuleLayout C = PackageOnly(Header(0, {}));
       C.Volume.Files[0].Headers.push_back(Header(0x1000, {BiosEntry('5', '3')}));
       return C;
     },
     "", false, Unsigned::None, Ambiguity::PackageHeaders},
    {"EntryTableOffset219PlacesTheTableAfterTheHeader",
     [] {
       PackageHeaderLayout H = Header(0x1000, {BiosEntry('5', '3')});
       H.EntryTableOffset = 219;
       H.TableAt = 0x1000 + 220;
       return PackageOnly(H);
     },
     "53", true},
    {"EntryTableOffset220IsTakenFromTheDataStart",
     [] {
       PackageHeaderLayout H = Header(0x1000, {BiosEntry('5', '3')});
       H.EntryTableOffset = 220;
       return PackageOnly(H);
     },
     "53", true},
    {"EntryTableOffset220WithTheTableAfterTheHeaderIsNotFound",
     [] {
       PackageHeaderLayout H = Header(0x1000, {BiosEntry('5', '3')});
       H.EntryTableOffset = 220;
       H.TableAt = 0x1000 + 220;
       return PackageOnly(H);
     },
     "", false, Unsigned::OtherEntry},  // the zeros at data start + 220 read as an entry of no name
    {"EntryTableOffsetBeyondTheDataPlacesTheTableAfterTheHeader",
     [] {
       PackageHeaderLayout H = Header(0x1000, {BiosEntry('5', '3')});
       H.EntryTableOffset = 0xF0000000;
       H.TableAt = 0x1000 + 220;
       return PackageOnly(H);
     },
     "53", true},
    {"FirstCandidateTooLargeThenAValidOne",
     [] {
       PackageEntryLayout Huge = OtherEntry("Bios");
       Huge.Size = 0xFFFFFFF0;
       CapsuleLayout C = PackageOnly(Header(0, {Huge}));
       C.Volume.Files[0].Headers.push_back(Header(0x1000, {BiosEntry('5', '3')}));
       return C;
     },
     "53", true},
    {"NameInCapitals", [] { return WithHeader([](auto &H) { H.Entries[1].Name = "BIOS"; }); }, "", false,
     Unsigned::OtherEntry},
    {"NameInLowerCase", [] { return WithHeader([](auto &H) { H.Entries[1].Name = "bios"; }); }, "", false,
     Unsigned::OtherEntry},
    {"NameWithMoreCharacters", [] { return WithHeader([](auto &H) { H.Entries[1].Name = "Bios2"; }); }, "", false,
     Unsigned::OtherEntry},
    {"TwoBiosEntriesAreAmbiguous", [] { return PackageOnly(Header(0, {BiosEntry('6', '1'), BiosEntry('5', '3')})); }, "",
     false, Unsigned::None, Ambiguity::BiosEntries},
    // Named "Bios" is enough to count: which region an updater would take is not the driver's to guess.
    {"ABiosEntryReachingPastTheDataStillCounts",
     [] {
       PackageEntryLayout Beyond = OtherEntry("Bios");
       Beyond.Offset = 0xFFFFFF00;  // the sizes are small, the region lies far past the data
       return PackageOnly(Header(0, {Beyond, BiosEntry('5', '3')}));
     },
     "", false, Unsigned::None, Ambiguity::BiosEntries},
    {"TheOneBiosEntryReachingPastTheDataIsNotTaken",
     [] {
       PackageEntryLayout Beyond = OtherEntry("Bios");
       Beyond.Offset = 0xFFFFFF00;
       return PackageOnly(Header(0, {Beyond}));
     },
     "", false},
    {"NameOffsetAtTheLastByte",
     [] {
       CapsuleLayout C = WithHeader([](auto &H) { H.Entries[1].NameOffset = 0xFFFFFFFF; });
       return C;
     },
     "", false, Unsigned::OtherEntry},
    {"PackageDataCutThroughTheBiosRegion",
     [] {
       CapsuleLayout C = PackageOnly(Header(0, {BiosEntry('5', '3')}));
       C.Volume.Files[0].DataSize = 0x10000;  // the entry still names the whole region
       return C;
     },
     "", false},
    {"LargeBiosImageFile",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Volume.Files[0].Large = true;
       return C;
     },
     "53", true},
    {"LargePackageFile",
     [] {
       CapsuleLayout C = PackageOnly(Header(0x1000, {BiosEntry('5', '3')}));
       C.Volume.Files[0].Large = true;
       return C;
     },
     "53", true},
    {"NoExtendedHeaderStillLocatesTheRecord",
     [] { return WithSignature([](auto &S) { S.Ext = SignatureLayout::Extension::None; }); }, "53", false},
    {"ExtendedHeaderWithoutTheSignedEntry",
     [] { return WithSignature([](auto &S) { S.Ext = SignatureLayout::Extension::Plain; }); }, "53", false},
    {"WrongEntryType", [] { return WithSignature([](auto &S) { S.EntryType = 0x0003; }); }, "53", false},
    {"WrongFormatType", [] { return WithSignature([](auto &S) { S.FormatType = kOtherGuid; }); }, "53", false},
    {"WrongCertificateType", [] { return WithSignature([](auto &S) { S.CertificateType = 0x0EF0; }); }, "53", false},
    {"WrongCertType", [] { return WithSignature([](auto &S) { S.CertType = kOtherGuid; }); }, "53", false},
    {"UnusualLengthAndRevisionAreAccepted",
     [] {
       return WithSignature([](auto &S) {
         S.DwLength = 7;
         S.Revision = 0xBEEF;
       });
     },
     "53", true},
    {"ImageOneByteTooShortForTheRecord",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Volume.Files[0].Image.Size = kImageInfoOffset + 25;
       return C;
     },
     "", true},
    {"ImageJustLongEnoughForTheRecord",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Volume.Files[0].Image.Size = kImageInfoOffset + 26;
       return C;
     },
     "53", true},
    {"NeitherFile",
     [] {
       FileLayout Raw;
       Raw.What = FileLayout::Kind::Raw;
       Raw.Name = kOtherGuid;
       Raw.Data.assign(64, 0);
       return Signed({Raw});
     },
     "", false, Unsigned::OtherFile},
    {"FileSmallerThanItsHeaderEndsTheWalk",
     [] {
       FileLayout Tiny;
       Tiny.What = FileLayout::Kind::Raw;
       Tiny.Name = kOtherGuid;
       Tiny.Size = 8;  // would not move the walk past its own header
       return Signed({Tiny, BiosFile('5', '3')});
     },
     "", false, Unsigned::UnreadBytes},
    {"FileOfSizeZeroEndsTheWalk",
     [] {
       FileLayout Empty;
       Empty.What = FileLayout::Kind::Raw;
       Empty.Name = kOtherGuid;
       Empty.Size = 0;  // would keep the walk where it is
       return Signed({Empty, BiosFile('5', '3')});
     },
     "", false, Unsigned::UnreadBytes},
    {"BiosFileSmallerThanItsHeaderIsNotTaken",
     [] {
       // Its data length would wrap around to almost 2^64 bytes.
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Volume.Files[0].Size = 8;
       return C;
     },
     "", false, Unsigned::UnreadBytes},
    {"FvLengthShorterThanTheFile",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Volume.FvLength = 0x1000;
       return C;
     },
     "", false, Unsigned::UnreadBytes},
    {"FvLengthPastTheCapsuleMemoryIsCutToIt",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Volume.FvLength = 0xFFFFFFFFFFFFFF00ULL;
       return C;
     },
     "53", true},
};

class CapsuleLocationTest : public DriverTest, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }

  // Puts Bytes in a capsule HOB, installs a signature service with the update key, locates.
  const uint8_t *Locate(const std::vector<uint8_t> &Bytes) {
    SignatureServiceConfig Service;
    Service.PublicKey = NamedKey("update key");
    Service.KeyLabel = "update key";
    InstallCapsuleSignatureService(Platform, Service);
    const uint8_t *Base = Platform.Hobs().AddCapsule(Bytes);
    // The list is published after the capsule HOB is added and before the search runs, since the
    // search reaches the HOBs through the configuration table.
    Platform.PublishHobList();
    LocateCapsuleImage();
    return Base;
  }
  static bool DigestIsZero() {
    return std::all_of(std::begin(mCapsuleDigest), std::end(mCapsuleDigest), [](UINT8 B) { return B == 0; });
  }
};

TEST_P(CapsuleLocationTest, LocatesTheImageItsRecordAndTheDigest) {
  const LayoutCase &Case = GetParam();
  const BuiltCapsule C = BuildCapsule(Case.Build());
  const uint8_t *Base = Locate(C.Bytes);
  if (*Case.Found == 0) {
    EXPECT_EQ(mCapsuleImageInfo, nullptr);
  } else {
    ASSERT_NE(mCapsuleImageInfo, nullptr);
    EXPECT_EQ(mCapsuleImageInfo[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)], Case.Found[0]);
    EXPECT_EQ(mCapsuleImageInfo[offsetof(CAPSULE_IMAGE_INFO, VersionLow)], Case.Found[1]);
    EXPECT_GE(mCapsuleImageInfo, Base);
    EXPECT_LE(mCapsuleImageInfo + CAPSULE_IMAGE_INFO_SIZE, Base + C.Bytes.size());
    // The located image is the one whose digest the builder signed, and the record lies in it.
    ASSERT_TRUE(C.ImageOffset && C.ImageSize);
    EXPECT_EQ(mCapsuleBiosImage, Base + *C.ImageOffset);
    EXPECT_EQ(mCapsuleBiosImageSize, *C.ImageSize);
    EXPECT_EQ(mCapsuleImageInfo, mCapsuleBiosImage + CAPSULE_IMAGE_INFO_OFFSET);
  }
  const auto Calls = Platform.Log().Ops("signature", "recover_digest");
  EXPECT_EQ(Calls.size(), Case.Digest ? 1u : 0u);
  EXPECT_EQ(mCapsuleDigestProduced, Case.Digest ? TRUE : FALSE);
  if (Case.Digest) {
    ASSERT_TRUE(C.ImageDigest);
    EXPECT_EQ(0, std::memcmp(mCapsuleDigest, C.ImageDigest->data(), 32));
  } else {
    EXPECT_TRUE(DigestIsZero());
  }
  EXPECT_EQ(mCapsuleAmbiguity, Case.Reading);
  EXPECT_EQ(mCapsuleUnsignedContent, Case.Content);
}

// The row names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, CapsuleLocationTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- The files a firmware-file-system reader takes ---------------------------------------------
// A genuine signed image (version 51) and another image (53) in one volume: which one the driver
// judges must be the one a PI reader takes, by the files' states under the volume's erase
// polarity, its file system and pad files; a second reading, and content beside the image,
// are named.
FileLayout InState(FileLayout F, uint8_t State) {
  F.State = State;
  return F;
}
FileLayout SignedFile(FileLayout F) {
  F.Signed = true;
  return F;
}
FileLayout Raw(std::vector<uint8_t> Data, uint8_t State = kStateValid) {
  FileLayout F;
  F.What = FileLayout::Kind::Raw;
  F.Name = EFI_GUID{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  F.Data = std::move(Data);
  F.State = State;
  return F;
}
FileLayout Pad(uint64_t DataSize) {
  FileLayout F;
  F.What = FileLayout::Kind::Pad;
  F.DataSize = DataSize;
  return F;
}
// A whole FFS file as bytes, to nest in another file's data.
std::vector<uint8_t> FileBytes(const FileLayout &F) {
  firmware_volume::FileHeaderFields H;
  H.Name = kBiosImageFileGuid;
  return firmware_volume::FfsFile(H, BuildImage(F.Image));
}
constexpr uint8_t kDeleted = kStateValid | kStateDeleted;
constexpr uint8_t kHeaderInvalid = kStateValid | kStateHeaderInvalid;
constexpr uint8_t kUnderConstruction = kStateHeaderConstruction | kStateHeaderValid;
constexpr uint8_t kMarkedForUpdate = kStateValid | kStateMarkedForUpdate;

// The pad file of the hiding attack: a large file whose 24-bit size steps over its 32-byte
// header only, while its ExtendedSize steps over the file that follows too.
FileLayout HidingPad(const FileLayout &Hidden) {
  FileLayout P = Pad(0);
  P.Large = true;
  P.SmallSize = 32;
  P.Size = static_cast<uint32_t>(32 + ((24 + Hidden.Image.Size + 7) & ~uint64_t{7}));
  return P;
}

const LayoutCase kFileWalks[] = {
    {"DeletedGenuineFileIsSteppedOver", [] { return Signed({SignedFile(InState(BiosFile('5', '1'), kDeleted)), BiosFile('5', '3')}); },
     "53", true},
    {"UnderConstructionGenuineFileIsSteppedOver",
     [] { return Signed({SignedFile(InState(BiosFile('5', '1'), kUnderConstruction)), BiosFile('5', '3')}); }, "53", true},
    // A reader steps over an invalid header alone and reads on in what was its data.
    {"HeaderInvalidFileIsSteppedOverByItsHeader", [] { return Signed({Raw(FileBytes(BiosFile('5', '3')), kHeaderInvalid)}); },
     "53", true},
    {"HeaderConstructionFileIsSteppedOverByItsHeader",
     [] { return Signed({Raw(FileBytes(BiosFile('5', '3')), kStateHeaderConstruction)}); }, "53", true},
    {"HeaderInvalidGenuineFileLeavesItsDataToBeRead",
     [] {
       FileLayout Genuine = SignedFile(InState(BiosFile('5', '1'), kHeaderInvalid));
       Genuine.Image.ZeroFill = true;  // its data reads as a header of size 0, which ends the walk
       return Signed({Genuine, BiosFile('5', '3')});
     },
     "", false, Unsigned::UnreadBytes},
    {"DeletedRawFileIsNoContent", [] { return Signed({BiosFile('5', '3'), Raw({1, 2, 3}, kDeleted)}); }, "53", true},
    {"MarkedForUpdateFileIsInDoubt", [] { return Signed({BiosFile('5', '3'), InState(BiosFile('5', '1'), kMarkedForUpdate)}); },
     "", false, Unsigned::None, Ambiguity::FileState},
    {"DataValidWithoutTheEarlierBitsIsInDoubt", [] { return Signed({InState(BiosFile('5', '3'), kStateDataValid)}); }, "", false,
     Unsigned::None, Ambiguity::FileState},
    {"AReservedStateBitIsInDoubt", [] { return Signed({InState(BiosFile('5', '3'), kStateValid | 0x80)}); }, "", false,
     Unsigned::None, Ambiguity::FileState},
    {"TwoBiosImageFilesAreAmbiguous", [] { return Signed({BiosFile('5', '1'), BiosFile('5', '3')}); }, "", false, Unsigned::None,
     Ambiguity::BiosImageFiles},
    {"TwoPackageFilesAreAmbiguous",
     [] { return Signed({PackageFile({Header(0, {BiosEntry('5', '3')})}), PackageFile({Header(0, {BiosEntry('5', '1')})})}); }, "",
     false, Unsigned::None, Ambiguity::PackageFiles},
    {"PadFileNamedLikeTheImageIsNotTaken",
     [] {
       FileLayout Named = Pad(64);
       Named.Name = kBiosImageFileGuid;
       return Signed({Named, BiosFile('5', '3')});
     },
     "53", true},
    {"PadFilesAreNoContent", [] { return Signed({Pad(100), BiosFile('5', '3'), Pad(8)}); }, "53", true},
    {"ARawFileBesideTheImage", [] { return Signed({BiosFile('5', '3'), Raw({1, 2, 3})}); }, "53", true, Unsigned::OtherFile},
    // The large-file attribute means nothing in FFS2: the file is malformed and ends the walk,
    // so the file it would hide is not walked past either.
    {"ALargeFileInFfs2EndsTheWalk",
     [] {
       const FileLayout Hidden = BiosFile('5', '1');
       CapsuleLayout C = Signed({HidingPad(Hidden), Hidden, SignedFile(BiosFile('5', '3'))});
       C.Volume.FileSystem = kFfs2FileSystemGuid;
       return C;
     },
     "", false, Unsigned::UnreadBytes},
    {"ALargeFileInFfs3IsSteppedOverByItsExtendedSize",
     [] {
       const FileLayout Hidden = BiosFile('5', '1');
       CapsuleLayout C = Signed({HidingPad(Hidden), Hidden, BiosFile('5', '3')});
       C.Volume.FileSystem = kFfs3FileSystemGuid;
       return C;
     },
     "53", true},
    {"AnotherFileSystemLocatesNothing",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Volume.FileSystem = kOtherGuid;
       return C;
     },
     "", false, Unsigned::UnreadBytes},
    {"ErasePolarityZero",
     [] {
       CapsuleLayout C = Signed({Pad(40), BiosFile('5', '3')});
       C.Volume.ErasePolarity = false;
       return C;
     },
     "53", true},
    // The bits a valid file stores under erase polarity 0 read, under polarity 1, as a header
    // marked invalid: stepped over by its header, into data that ends the walk.
    {"StatesReadUnderTheVolumesPolarity",
     [] {
       FileLayout F = InState(BiosFile('5', '3'), static_cast<uint8_t>(~kStateValid));
       F.Image.ZeroFill = true;
       return Signed({F});
     },
     "", false, Unsigned::UnreadBytes},
    {"ASecondVolume",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       VolumeLayout More;
       More.Files.push_back(Raw({1, 2, 3}));
       C.MoreVolumes.push_back(More);
       return C;
     },
     "53", true, Unsigned::AfterVolume},
    {"BytesAfterTheVolume",
     [] {
       CapsuleLayout C = Signed({BiosFile('5', '3')});
       C.Trailing.assign(16, 0);
       return C;
     },
     "53", true, Unsigned::AfterVolume},
};

using FileWalkTest = CapsuleLocationTest;

TEST_P(FileWalkTest, JudgesTheFileAReaderTakes) {
  const LayoutCase &Case = GetParam();
  const BuiltCapsule C = BuildCapsule(Case.Build());
  Locate(C.Bytes);
  if (*Case.Found == 0) {
    EXPECT_EQ(mCapsuleBiosImage, nullptr);
    EXPECT_EQ(mCapsuleImageInfo, nullptr);
  } else {
    ASSERT_NE(mCapsuleImageInfo, nullptr);
    EXPECT_EQ(mCapsuleImageInfo[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)], Case.Found[0]);
    EXPECT_EQ(mCapsuleImageInfo[offsetof(CAPSULE_IMAGE_INFO, VersionLow)], Case.Found[1]);
    EXPECT_EQ(mCapsuleBiosImageSize, kDefaultImageSize);
  }
  EXPECT_EQ(mCapsuleDigestProduced, Case.Digest ? TRUE : FALSE);
  EXPECT_EQ(mCapsuleAmbiguity, Case.Reading);
  EXPECT_EQ(mCapsuleUnsignedContent, Case.Content);
}

INSTANTIATE_TEST_SUITE_P(FileWalks, FileWalkTest, ::testing::ValuesIn(kFileWalks),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- What the capsule HOB says about the capsule's memory ------------------------------------
class CapsuleMemoryTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
};

TEST_F(CapsuleMemoryTest, ACapsuleCutShortIsReadOnlyAsFarAsItsMemoryGoes) {
  // The volume says it is whole; the memory holds only part of the BIOS image. The walk must
  // stop at the memory's end (the address sanitizer would see any read past it).
  const BuiltCapsule C = BuildCapsule(Signed({BiosFile('5', '3')}));
  // The cuts move towards the front: one byte short, half, 0x60 into the volume (before the
  // signature at 0x48 + 336), 0x30 into it, just behind the capsule's HeaderSize field at bytes 16
  // to 19, and inside the leading GUID.
  for (size_t Keep : {C.Bytes.size() - 1, C.Bytes.size() / 2, C.VolumeOffset + 0x60, C.VolumeOffset + 0x30, size_t{20},
                      size_t{3}}) {
    // A fresh builder each round is needed because only the first capsule HOB counts; otherwise
    // later rounds would test the first cut again.
    Platform.Hobs() = HobBuilder(BOOT_ON_FLASH_UPDATE);
    Platform.Hobs().AddCapsule(std::vector<uint8_t>(C.Bytes.begin(), C.Bytes.begin() + Keep));
    Platform.PublishHobList();
    LocateCapsuleImage();
    EXPECT_EQ(mCapsuleImageInfo, nullptr) << Keep << " bytes";
  }
}

TEST_F(CapsuleMemoryTest, MemoryThatWrapsAroundOrStartsAtZeroIsNotRead) {
  // The first range ends at 0x1000 and the last at 1 after wrapping. Only numbers are given, with
  // no capsule bytes behind them, so the search must reject them from the HOB fields alone.
  for (auto [Base, Length] : {std::pair<uint64_t, uint64_t>{0xFFFFFFFFFFFFF000ULL, 0x2000}, {0, 0x1000},
                              {0xFFFFFFFFFFFFFFFFULL, 2}}) {
    Platform.Hobs() = HobBuilder(BOOT_ON_FLASH_UPDATE);
    Platform.Hobs().AddCapsuleHob(Base, Length);
    Platform.PublishHobList();
    LocateCapsuleImage();
    EXPECT_EQ(mCapsuleImageInfo, nullptr);
  }
}

TEST_F(CapsuleMemoryTest, AHeaderSizePastTheMemoryOrAWrappingSumLocatesNothing) {
  BuiltCapsule C = BuildCapsule(Signed({BiosFile('5', '3')}));
  // The first value wraps a 32-bit sum as soon as 1 is added; the second is one byte more than the
  // memory holds.
  for (uint32_t HeaderSize : {0xFFFFFFFFu, static_cast<uint32_t>(C.Bytes.size() + 1)}) {
    std::vector<uint8_t> Bytes = C.Bytes;
    WriteUnaligned32(Bytes.data() + 16, HeaderSize);
    Platform.Hobs() = HobBuilder(BOOT_ON_FLASH_UPDATE);
    Platform.Hobs().AddCapsule(Bytes);
    Platform.PublishHobList();
    LocateCapsuleImage();
    EXPECT_EQ(mCapsuleImageInfo, nullptr) << HeaderSize;
  }
}

// The flash updater may take either capsule: neither is judged, whichever comes first, and
// whether or not the other can be read.
TEST_F(CapsuleMemoryTest, TwoCapsuleHobsAreAmbiguousInEitherOrder) {
  const BuiltCapsule Good = BuildCapsule(Signed({BiosFile('5', '3')}));
  std::vector<uint8_t> Short(16, 0);  // type 0x000B, length 16: no room for Length
  Short[0] = 0x0B;
  Short[2] = 16;
  for (int Order = 0; Order < 4; ++Order) {
    Platform.Hobs() = HobBuilder(BOOT_ON_FLASH_UPDATE);
    auto Other = [&] {
      if (Order < 2) {
        Platform.Hobs().AddCapsule(Order == 0 ? std::vector<uint8_t>(64, 0) : Good.Bytes);
      } else {
        Platform.Hobs().AddRaw(Short);
      }
    };
    if (Order % 2 == 0) Other();
    Platform.Hobs().AddCapsule(Good.Bytes);
    if (Order % 2 == 1) Other();
    Platform.PublishHobList();
    LocateCapsuleImage();
    EXPECT_EQ(mCapsuleImageInfo, nullptr) << Order;
    EXPECT_EQ(mCapsuleAmbiguity, Ambiguity::CapsuleHobs) << Order;
  }
  // One short capsule HOB alone locates nothing, and is no ambiguity.
  Platform.Hobs() = HobBuilder(BOOT_ON_FLASH_UPDATE);
  Platform.Hobs().AddRaw(Short);
  Platform.PublishHobList();
  LocateCapsuleImage();
  EXPECT_EQ(mCapsuleImageInfo, nullptr);
  EXPECT_EQ(mCapsuleAmbiguity, Ambiguity::None);
}

TEST_F(CapsuleMemoryTest, NoHobListOrNoCapsuleHobClearsAnEarlierResult) {
  const BuiltCapsule Good = BuildCapsule(Signed({BiosFile('5', '3')}));
  Platform.Hobs().AddCapsule(Good.Bytes);
  Platform.PublishHobList();
  LocateCapsuleImage();
  ASSERT_NE(mCapsuleImageInfo, nullptr);
  // No signature service is installed, so the digest is already zero; without this byte the last
  // check would pass even if nothing were cleared.
  mCapsuleDigest[0] = 0x5A;
  Platform.RemoveConfigurationTable(gEfiHobListGuid);
  LocateCapsuleImage();
  EXPECT_EQ(mCapsuleImageInfo, nullptr);
  EXPECT_EQ(mCapsuleDigest[0], 0);
}

TEST_F(CapsuleMemoryTest, TheServiceGetsTheSignatureFieldOfTheVolumeAndWithoutItTheDigestStaysZero) {
  const BuiltCapsule C = BuildCapsule(Signed({BiosFile('5', '3')}));
  // Protocol has to stay the first member: the callback receives a pointer to it and casts that to
  // the enclosing Seen.
  struct Seen {
    CAPSULE_SIGNATURE_PROTOCOL Protocol;
    const UINT8 *Signature = nullptr;
    UINTN Length = 0;
  };
  // The callback can capture nothing, since it must convert to a plain function pointer, so it
  // reports what it saw through its This argument.
  static Seen Probe;
  Probe.Protocol.RecoverDigest = [](CAPSULE_SIGNATURE_PROTOCOL *This, const UINT8 *Signature, UINTN Length,
                                    UINT8 *Digest) EFIAPI -> EFI_STATUS {
    auto *S = reinterpret_cast<Seen *>(This);
    S->Signature = Signature;
    S->Length = Length;
    std::memset(Digest, 0x77, 32);
    return 1;  // EFI_WARN_UNKNOWN_GLYPH: a warning is no error
  };
  const uint8_t *Base = Platform.Hobs().AddCapsule(C.Bytes);
  Platform.PublishHobList();
  LocateCapsuleImage();  // no service yet
  EXPECT_EQ(mCapsuleDigest[0], 0);
  EXPECT_EQ(mCapsuleDigestProduced, FALSE);
  // The capsule stays published, so the second call differs only by the service, which shows that
  // it is looked up again rather than remembered as absent.
  Platform.InstallProtocol(gCapsuleSignatureProtocolGuid, &Probe.Protocol);
  LocateCapsuleImage();
  // The service is handed the address inside the capsule itself, not a copy: 0x48 + 336 = 408
  // bytes into the volume.
  EXPECT_EQ(Probe.Signature, Base + C.VolumeOffset + 0x48 + 336);
  EXPECT_EQ(0, std::memcmp(Probe.Signature, C.Signed->data(), 256));
  EXPECT_EQ(Probe.Length, 256u);
  // The last of the 32 bytes is checked, so a digest kept only in part would be noticed.
  EXPECT_EQ(mCapsuleDigest[31], 0x77);
  EXPECT_EQ(mCapsuleDigestProduced, TRUE);
}

// A service that fails, or whose RecoverDigest slot is empty, produces no digest: whatever a
// failing service wrote is cleared again.
TEST_F(CapsuleMemoryTest, AFailingOrMemberlessSignatureServiceProducesNoDigest) {
  const BuiltCapsule C = BuildCapsule(Signed({BiosFile('5', '3')}));
  static CAPSULE_SIGNATURE_PROTOCOL Failing = {
      [](CAPSULE_SIGNATURE_PROTOCOL *, const UINT8 *, UINTN, UINT8 *Digest) EFIAPI -> EFI_STATUS {
        std::memset(Digest, 0x77, 32);
        return EFI_DEVICE_ERROR;
      }};
  static CAPSULE_SIGNATURE_PROTOCOL Empty = {nullptr};
  // The order matters: the check after the loop looks at the state the memberless service leaves
  // behind.
  for (CAPSULE_SIGNATURE_PROTOCOL *Service : {&Failing, &Empty}) {
    sim::Platform &P = Platform;
    P.Hobs() = HobBuilder(BOOT_ON_FLASH_UPDATE);
    P.Hobs().AddCapsule(C.Bytes);
    P.PublishHobList();
    const EFI_HANDLE Handle = P.InstallProtocol(gCapsuleSignatureProtocolGuid, Service);
    LocateCapsuleImage();
    // The record is found regardless of the service; only the digest depends on it.
    EXPECT_NE(mCapsuleImageInfo, nullptr);
    EXPECT_EQ(mCapsuleDigestProduced, FALSE);
    EXPECT_TRUE(std::all_of(std::begin(mCapsuleDigest), std::end(mCapsuleDigest), [](UINT8 B) { return B == 0; }));
    // Without this the first service would still be installed in the second round and could be the
    // one found.
    P.Handles().Uninstall(Handle, gCapsuleSignatureProtocolGuid, Service);
  }
  EXPECT_EQ(mCapsuleSignature, nullptr);  // the memberless one counted as absent
}

// ---- The search function's own contract ------------------------------------------------------
TEST(CapsuleSearchContractTest, NullOutputsAndEmptyDataAreInvalidParametersAndOutputsAreCleared) {
  UINT8 PackageFile[24 + 8] = {};
  const VOID *Region = &Region;
  UINT32 RegionSize = 7;
  FLASH_PACKAGE_SEARCH Search = {5, 5, 5};
  EXPECT_EQ(FindPackageBiosRegion(PackageFile, 0, &Region, &RegionSize, &Search), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindPackageBiosRegion(PackageFile, 8, nullptr, &RegionSize, &Search), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindPackageBiosRegion(PackageFile, 8, &Region, nullptr, &Search), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindPackageBiosRegion(PackageFile, 8, &Region, &RegionSize, nullptr), EFI_INVALID_PARAMETER);
  Region = &Region;
  RegionSize = 7;
  Search = {5, 5, 5};
  EXPECT_EQ(FindPackageBiosRegion(PackageFile, 8, &Region, &RegionSize, &Search), EFI_NOT_FOUND);
  EXPECT_EQ(Region, nullptr);
  EXPECT_EQ(RegionSize, 0u);
  EXPECT_EQ(Search.Headers, 0u);
  EXPECT_EQ(Search.BiosEntries + Search.OtherEntries, 0u);
}

}  // namespace
}  // namespace sim::testing
