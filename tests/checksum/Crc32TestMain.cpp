// The main of the CRC-32 tests. LINDQVAR_TEST_CRC32_TIER (a kernel name:
// portable, pclmul128, vpclmul256, vpclmul512) caps the tier Crc32Update
// may choose, so that ctest runs the dispatched contract once per tier on
// one machine. Only this test binary reads the variable.
#include "checksum/RequestedTier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const testsupport::RequestedTier requested = testsupport::TierFromEnvironment();
    if (requested.given && !requested.tier) {
        std::cerr << "unknown LINDQVAR_TEST_CRC32_TIER: " << std::getenv("LINDQVAR_TEST_CRC32_TIER") << '\n';
        return 2;
    }
    if (requested.tier)
        Crc32::kernels::CapTierForTesting(*requested.tier);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
