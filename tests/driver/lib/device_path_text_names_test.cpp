// The converter as the image has it (DEVICE_PATH_TEXT_NODES=names): the node names without
// their builders. This test links driver/lib/device_path_text_nodes_names.cpp in place of the
// full builders. A text that names no node becomes a file path node as in the full converter
// (the Wake-on-LAN default record is made so); a text that names a node converts to nothing
// and never to a file path node.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boot_option_service.h"
#include "core/platform_variables.h"
#include "lib/device_path_checks.h"
#include "lib/device_path_text.h"
#include "lib/firmware_helpers.h"
#include "sim/boot_runner.h"
#include "tests/driver/wol/wol_test_records.h"
#include "tests/support/boot_checks.h"
#include "tests/support/driver_test.h"
#include "wol/wol_boot_option.h"

namespace sim::testing {
namespace {

using Bytes = std::vector<uint8_t>;

class NamesOnlyConverterTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }

  // TextToDevicePath's bytes (the path freed), or nullopt for NULL.
  std::optional<Bytes> Convert(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text.c_str());
    if (Path == nullptr) return std::nullopt;
    const UINTN Size = DevicePathTotalSize(Path);
    EXPECT_EQ(Platform.Pool().SizeOf(Path), std::optional<size_t>(Size));
    const auto *B = reinterpret_cast<const uint8_t *>(Path);
    Bytes Out(B, B + Size);
    FreePool(Path);
    return Out;
  }
};

// A file path node holding Text, as the UCS-2 characters and their NUL.
Bytes FilePathNode(const std::string &Text) {
  const size_t Length = 4 + 2 * (Text.size() + 1);
  Bytes Node = {0x04, 0x04, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)};
  for (char C : Text) Node.insert(Node.end(), {static_cast<uint8_t>(C), 0});
  Node.insert(Node.end(), {0, 0});
  return Node;
}

Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &N : Nodes) Out.insert(Out.end(), N.begin(), N.end());
  Out.insert(Out.end(), kEndNode.begin(), kEndNode.end());
  return Out;
}

TEST_F(NamesOnlyConverterTest, TheWakeOnLanTextBecomesOneFilePathNodeOf122Bytes) {
  const auto Converted = Convert(u"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)");
  ASSERT_TRUE(Converted.has_value());
  EXPECT_EQ(Converted->size(), 122u);
  EXPECT_EQ(*Converted, DefaultLwoPath());
}

// Texts that name no node: a name that is only a prefix or an extension of a table name, a
// name in another case, a name without '(' or without a later ')', a plain file name.
TEST_F(NamesOnlyConverterTest, ATextThatNamesNoNodeBecomesAFilePathNode) {
  for (const std::string Text : {"PciX(0x1)", "Pc(0x1)", "pci(0x1)", "Pci", "Pci (1)", "EFI\\BOOT\\BOOTX64.EFI", "Wi-Fi"}) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(Convert(std::u16string(Text.begin(), Text.end())), Path({FilePathNode(Text)}));
  }
  // TextToDeviceNode on its own: a '(' that is never closed names no node either.
  EFI_DEVICE_PATH_PROTOCOL *Node = TextToDeviceNode(u"Pci(0x1");
  ASSERT_NE(Node, nullptr);
  const auto *B = reinterpret_cast<const uint8_t *>(Node);
  EXPECT_EQ(Bytes(B, B + DevicePathNodeLength(Node)), FilePathNode("Pci(0x1"));
  FreePool(Node);
}

// Every name of the table with parameters is refused: no node at all, never a file path node.
// In a path the named nodes are dropped and the others kept.
TEST_F(NamesOnlyConverterTest, ATextThatNamesANodeConvertsToNothing) {
  for (const char *Name = mDevicePathNodeNames; *Name != 0; Name += std::strlen(Name) + 1) {
    const std::string Text = std::string(Name) + "(0x1,0x2)";
    SCOPED_TRACE(Text);
    EXPECT_EQ(TextToDeviceNode(std::u16string(Text.begin(), Text.end()).c_str()), nullptr);
    EXPECT_EQ(Convert(std::u16string(Text.begin(), Text.end())), Path({}));
  }
  EXPECT_EQ(Convert(u"A/PciRoot(0x0)/Pci(0x1C,0x0)/B,C"), Path({FilePathNode("A"), FilePathNode("B"),
                                                                  {0x7F, 0x01, 0x04, 0x00}, FilePathNode("C")}));
}

// The Wake-on-LAN hook on a boot without LWO stores the default record, 138 bytes, as with
// the full converter.
TEST(NamesOnlyWolTest, AnAbsentLwoIsCreatedWithTheDefault138Bytes) {
  ScenarioBoot Boot;
  Boot.Protocols.push_back({gBootOptionServiceProtocolGuid, nlohmann::json::object()});
  const BootOutcome Out = RunBootInChild(Boot, VariableStore{}, [](Platform &P, const ScenarioBoot &) {
    P.AttachDriverGlobals();
    WolBootOptionHook(0x10030, 1, nullptr, 0);
  });
  ASSERT_FALSE(Out.Crashed) << Out.End;
  ExpectCleanBoot(Out);
  EXPECT_EQ(Out.PoolOutstanding, 0u);
  const Variable *Lwo = Out.VariablesAfter.Find(kLwoName, gPlatformVariableGuid);
  ASSERT_NE(Lwo, nullptr);
  EXPECT_EQ(Lwo->Data, DefaultLwo());
  EXPECT_EQ(Lwo->Data.size(), 138u);
}

}  // namespace
}  // namespace sim::testing
