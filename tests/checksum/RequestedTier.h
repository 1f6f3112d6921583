// The kernel tier a test run asks for in LINDQVAR_TEST_CRC32_TIER (a
// kernel name: portable, pclmul128, vpclmul256, vpclmul512). Only the CRC
// tests read the variable.
#pragma once

#include "checksum/Crc32Kernels.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

struct RequestedTier {
    bool given = false;                             // the variable is set
    std::optional<Crc32::kernels::Tier> tier;       // and names this tier
};

inline RequestedTier TierFromEnvironment()
{
    using Crc32::kernels::Tier;
    const char* requested = std::getenv("LINDQVAR_TEST_CRC32_TIER");
    if (requested == nullptr)
        return {};
    for (Tier tier : {Tier::Portable, Tier::Pclmul128, Tier::Vpclmul256, Tier::Vpclmul512}) {
        if (requested == std::string(Crc32::kernels::TierName(tier)))
            return {true, tier};
    }
    return {true, std::nullopt};
}

}  // namespace testsupport
