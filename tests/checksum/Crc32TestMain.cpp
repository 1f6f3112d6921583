// The main of the CRC-32 tests. LINDQVAR_TEST_CRC32_TIER (a kernel name:
// portable, pclmul128, vpclmul256, vpclmul512) caps the tier Crc32Update
// may choose, so that ctest runs the dispatched contract once per tier on
// one machine. Only this test binary reads the variable.
#include "checksum/Crc32Kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (const char* requested = std::getenv("LINDQVAR_TEST_CRC32_TIER")) {
        bool known = false;
        for (auto tier : {Crc32::kernels::Tier::Portable, Crc32::kernels::Tier::Pclmul128,
                          Crc32::kernels::Tier::Vpclmul256, Crc32::kernels::Tier::Vpclmul512}) {
            if (requested == std::string(Crc32::kernels::TierName(tier))) {
                Crc32::kernels::CapTierForTesting(tier);
                known = true;
            }
        }
        if (!known) {
            std::cerr << "unknown LINDQVAR_TEST_CRC32_TIER: " << requested << '\n';
            return 2;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
