// Configuration table lookups and HOB walks, including HOB lists that would trap a naive walk.
#include <cstring>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "tests/support/driver_test.h"
#include "uefi/hob.h"

namespace sim::testing {
namespace {

// Builds HOB lists in the simulated platform, publishes them through the configuration table and
// walks them with the helper functions. The tests add HOBs to Platform.Hobs() first and then call
// Publish, which returns the list start for GetNextGuidHob. The two GUIDs differ only in their
// first field, so a match has to compare that field too.
constexpr EFI_GUID kWanted = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kOther = {0x87654321, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

class HobListTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
  const UINT8 *Publish() {
    Platform.PublishHobList();
    VOID *List = nullptr;
    EXPECT_EQ(GetConfigurationTable(&gEfiHobListGuid, &List), EFI_SUCCESS);
    return static_cast<const UINT8 *>(List);
  }
};

TEST_F(HobListTest, GetConfigurationTableFindsTheFirstMatchOrClearsTheOutput) {
  int First = 1, Second = 2;
  Platform.SetConfigurationTable(kWanted, &First);
  Platform.SetConfigurationTable(kOther, &Second);
  // Starting at the wrong table shows that the lookup really writes the output.
  VOID *Table = &Second;
  EXPECT_EQ(GetConfigurationTable(&kWanted, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &First);
  Platform.RemoveConfigurationTable(kWanted);
  EXPECT_EQ(GetConfigurationTable(&kWanted, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

TEST_F(HobListTest, GetHobListCachesTheList) {
  const UINT8 *List = Publish();
  EXPECT_EQ(GetHobList(), List);
  // With the table entry gone, the second GetHobList call can only answer from the pointer kept by
  // the first.
  Platform.RemoveConfigurationTable(gEfiHobListGuid);
  EXPECT_EQ(GetHobList(), List);
}

TEST_F(HobListTest, GetNextGuidHobExaminesItsStartAndSkipsOtherHobs) {
  Platform.Hobs().AddGuidHob(kOther, {1}).AddGuidHob(kWanted, {2, 3}).AddGuidHob(kWanted, {4});
  const UINT8 *List = Publish();
  const auto *First = static_cast<const UINT8 *>(GetNextGuidHob(&kWanted, List));
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First[GUID_HOB_DATA_OFFSET], 2);
  // A start that already matches is returned again, so a caller must step over it by its length,
  // the 16-bit field at offset 2, or it would loop on the same HOB.
  EXPECT_EQ(GetNextGuidHob(&kWanted, First), First);
  const UINT8 *Next = First + ReadUnaligned16(First + 2);
  const auto *Second = static_cast<const UINT8 *>(GetNextGuidHob(&kWanted, Next));
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Second[GUID_HOB_DATA_OFFSET], 4);
  EXPECT_EQ(GetNextGuidHob(&kWanted, Second + ReadUnaligned16(Second + 2)), nullptr);
  // Header 8 + name 16 + data 2 = 26, rounded up to 32; taking off the 24 bytes before the data
  // leaves 8.
  EXPECT_EQ(GetGuidHobDataSize(First), 8u);  // two bytes, padded to the HOB's 8-byte length
}

TEST_F(HobListTest, AHobShorterThanItsHeaderEndsTheWalk) {
  // Length 0 would make the walk stand still; length 4 would land inside the header.
  for (UINT16 Length : {0, 4, 7}) {
    // A fresh builder keeps the bad HOB of the previous length out of this list.
    Platform.Hobs() = HobBuilder();
    std::vector<uint8_t> Bad(8, 0);
    Bad[0] = 0x03;
    Bad[2] = static_cast<uint8_t>(Length);
    // A valid match follows the bad HOB, so nullptr means that the walk stopped, not that there
    // was nothing to find.
    Platform.Hobs().AddRaw(Bad).AddGuidHob(kWanted, {1});
    EXPECT_EQ(GetNextGuidHob(&kWanted, Publish()), nullptr) << "length " << Length;
  }
}

TEST_F(HobListTest, AGuidHobTooShortForItsNameIsNotMatched) {
  std::vector<uint8_t> Short(16, 0);
  Short[0] = EFI_HOB_TYPE_GUID_EXTENSION;
  // A GUID HOB needs at least 8 + 16 = 24 bytes to hold its header and name.
  Short[2] = 16;
  std::memcpy(Short.data() + 8, &kWanted, 8);  // half a name: the rest would be the next HOB
  Platform.Hobs().AddRaw(Short);
  EXPECT_EQ(GetNextGuidHob(&kWanted, Publish()), nullptr);
}

TEST_F(HobListTest, BootModeComesFromThePhitHob) {
  Platform.Hobs().SetBootMode(BOOT_ON_FLASH_UPDATE);
  // GetBootMode takes no list argument, so the list must be published before it is called.
  Publish();
  EXPECT_EQ(GetBootMode(), BOOT_ON_FLASH_UPDATE);
}

}  // namespace
}  // namespace sim::testing
