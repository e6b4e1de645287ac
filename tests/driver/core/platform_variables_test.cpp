// MorvatSecurityConfig is read with its fixed 139-byte buffer; larger or absent records are
// unreadable, shorter ones read with the missing bytes as 0.
#include <cstring>

#include "core/platform_variables.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

class PlatformVariablesTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
};

TEST_F(PlatformVariablesTest, SecurityConfigSizes) {
  struct Case {
    std::optional<size_t> Stored;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {{139, EFI_SUCCESS}, {60, EFI_SUCCESS}, {140, EFI_BUFFER_TOO_SMALL}, {std::nullopt, EFI_NOT_FOUND}};
  for (const Case &C : Cases) {
    Platform.Variables().Erase(kSecurityConfigName, gSecurityConfigVariableGuid);
    if (C.Stored) Platform.Variables().Put(kSecurityConfigName, gSecurityConfigVariableGuid, 3, std::vector<uint8_t>(*C.Stored, 0x01));
    MORVAT_SECURITY_CONFIG Config;
    std::memset(&Config, 0xEE, sizeof(Config));
    UINT32 Attributes = 0;
    EXPECT_EQ(ReadSecurityConfig(&Config, &Attributes), C.Expected);
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Attributes, 3u);
      EXPECT_EQ(Config.DigestCheckWaived, 1);
      // Beyond a short record every setting reads 0, never a leftover byte.
      EXPECT_EQ(Config.TbtLevelSyncEnable, *C.Stored > 59 ? 1 : 0);
      EXPECT_EQ(Config.Opaque60[78], *C.Stored == 139 ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace sim::testing
