// Crc32Update and the choice of the kernel behind it. Built with baseline
// flags: nothing here may use an instruction the CPU might lack.
#include "checksum/Crc32.h"
#include "checksum/Crc32Kernels.h"

#include <atomic>
#include <iterator>

namespace Crc32 {
namespace kernels {
namespace {

// Portable first, best last.
constexpr KernelInfo kKernels[] = {
    {Tier::Portable, "portable", Portable},
#ifdef LINDQVAR_CRC32_PCLMUL128
    {Tier::Pclmul128, "pclmul128", FoldPclmul128},
#endif
#ifdef LINDQVAR_CRC32_VPCLMUL256
    {Tier::Vpclmul256, "vpclmul256", FoldVpclmul256},
#endif
#ifdef LINDQVAR_CRC32_VPCLMUL512
    {Tier::Vpclmul512, "vpclmul512", FoldVpclmul512},
#endif
};

std::atomic<Tier> gTierCap{Tier::Vpclmul512};

// What we want among what the CPU can: the best tier under the cap.
const KernelInfo& Choose()
{
    const Tier cap = gTierCap.load();
    for (auto it = std::rbegin(kKernels); it != std::rend(kKernels); ++it) {
        if (it->tier <= cap && CpuCanRun(it->tier))
            return *it;
    }
    return kKernels[0];
}

const KernelInfo& Chosen()
{
    static const KernelInfo& chosen = Choose();
    return chosen;
}

}  // namespace

std::vector<KernelInfo> CompiledKernels() { return {std::begin(kKernels), std::end(kKernels)}; }

Tier ChosenTier() { return Chosen().tier; }

void CapTierForTesting(Tier cap) { gTierCap.store(cap); }

const char* TierName(Tier tier)
{
    switch (tier) {
    case Tier::Portable:
        return "portable";
    case Tier::Pclmul128:
        return "pclmul128";
    case Tier::Vpclmul256:
        return "vpclmul256";
    case Tier::Vpclmul512:
        return "vpclmul512";
    }
    return "?";
}

}  // namespace kernels

// Below this many bytes the tables beat the folding kernels, whose final
// reduction alone costs four dependent multiplications.
constexpr std::int32_t kShortInput = 16;

std::uint32_t Crc32Update(std::uint32_t reg, const void* bytes, std::int32_t count)
{
    if (count <= 0)
        return reg;
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (count < kShortInput)
        return kernels::Portable(reg, p, static_cast<std::size_t>(count));
    return kernels::Chosen().kernel(reg, p, static_cast<std::size_t>(count));
}

}  // namespace Crc32
