// The QEMU harness's test capsule image and the digest it hard-codes agree: built from the same
// layout by the capsule builder and hashed by OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "host/capsule/capsule_builder.h"
#include "tests/qemu/harness/capsule_test_image.h"

namespace {

TEST(CapsuleTestImageTest, TheHarnessDigestIsTheSha256OfItsImage) {
  mkcapsule::ImageLayout Layout;
  Layout.Size = hook_harness::kTestImageSize;
  Layout.ZeroFill = true;
  Layout.Info = mkcapsule::ImageInfo{hook_harness::kTestImageVersionHigh, hook_harness::kTestImageVersionLow,
                                     hook_harness::kTestImageReleaseLetter, hook_harness::kTestImageFlags};
  const mkcapsule::Digest D = mkcapsule::Sha256(mkcapsule::BuildImage(Layout));
  EXPECT_EQ(0, std::memcmp(D.data(), hook_harness::kTestImageDigest, 32)) << mkcapsule::ToHex(D);
}

}  // namespace
