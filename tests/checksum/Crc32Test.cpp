// One contract for every CRC-32 kernel: each compiled kernel on its own,
// Crc32Update as dispatched, and the dispatched path at each tier in turn
// (kernels::UpdateWith behind the best kernel up to that tier), so that one
// run on one machine covers every tier its CPU can run.
#include "checksum/Crc32.h"
#include "checksum/Crc32Kernels.h"
#include "support/GuardedBuffer.h"
#include "support/ReferenceCrc.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Crc32::kernels::Tier;

using testsupport::ReferenceCrc32;
using testsupport::ReferenceStep;

// Longer than four strides of the widest kernel's four accumulators, so
// every loop of every kernel runs, ends and hands its tail on.
constexpr std::size_t kSweepLength = 4 * 4 * 64 + 100;
constexpr std::uint32_t kStartRegisters[] = {0xFFFFFFFFu, 0u, 0x9E3779B9u, 0x00000001u};
constexpr unsigned kSeed = 20240611;  // fixed, printed by every test that draws from it

struct KernelUnderTest {
    std::string name;
    Tier tier;
    Crc32::kernels::Kernel kernel;
};

bool IsCompiled(Tier tier)
{
    const auto kernels = Crc32::kernels::CompiledKernels();
    return std::any_of(kernels.begin(), kernels.end(), [tier](const auto& k) { return k.tier == tier; });
}

constexpr Tier kEveryTier[] = {Tier::Portable, Tier::Pclmul128, Tier::Vpclmul256, Tier::Vpclmul512};

void PrintTo(const KernelUnderTest& k, std::ostream* os) { *os << k.name; }

std::uint32_t Dispatched(std::uint32_t reg, const unsigned char* bytes, std::size_t count)
{
    return Crc32::Crc32Update(reg, bytes, static_cast<std::int32_t>(count));
}

// The dispatched path as it runs when `cap` is the best tier the CPU has.
template <Tier cap>
std::uint32_t DispatchedUpTo(std::uint32_t reg, const unsigned char* bytes, std::size_t count)
{
    return Crc32::kernels::UpdateWith(Crc32::kernels::BestKernel(cap), reg, bytes, static_cast<std::int32_t>(count));
}

// Crc32Update itself, under the tier it chose, and the dispatched path
// capped at each tier; a tier this build lacks or this CPU cannot run skips.
std::vector<KernelUnderTest> EveryDispatchedTier()
{
    using Crc32::kernels::TierName;
    return {
        {"chosen", Crc32::kernels::ChosenTier(), Dispatched},
        {TierName(Tier::Portable), Tier::Portable, DispatchedUpTo<Tier::Portable>},
        {TierName(Tier::Pclmul128), Tier::Pclmul128, DispatchedUpTo<Tier::Pclmul128>},
        {TierName(Tier::Vpclmul256), Tier::Vpclmul256, DispatchedUpTo<Tier::Vpclmul256>},
        {TierName(Tier::Vpclmul512), Tier::Vpclmul512, DispatchedUpTo<Tier::Vpclmul512>},
    };
}

std::vector<KernelUnderTest> EveryCompiledKernel()
{
    std::vector<KernelUnderTest> kernels;
    for (const auto& k : Crc32::kernels::CompiledKernels())
        kernels.push_back({k.name, k.tier, k.kernel});
    return kernels;
}

class Crc32Contract : public ::testing::TestWithParam<KernelUnderTest> {
protected:
    void SetUp() override
    {
        if (!IsCompiled(GetParam().tier))
            GTEST_SKIP() << Crc32::kernels::TierName(GetParam().tier) << " is not built by this compiler";
        if (!Crc32::kernels::CpuCanRun(GetParam().tier))
            GTEST_SKIP() << "this CPU cannot run " << Crc32::kernels::TierName(GetParam().tier);
    }

    std::uint32_t Run(std::uint32_t reg, const unsigned char* bytes, std::size_t count) const
    {
        return GetParam().kernel(reg, bytes, count);
    }
    std::uint32_t Crc(const std::string& s) const
    {
        return Run(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(s.data()), s.size()) ^ 0xFFFFFFFFu;
    }
};

TEST_P(Crc32Contract, KnownValues)
{
    const struct {
        std::string input;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(Crc(c.input), c.crc);
    }
}

// Every length up to kSweepLength from every start offset within a cache
// line, from several start registers, against the reference extended one
// byte at a time alongside.
TEST_P(Crc32Contract, MatchesTheBitwiseReferenceForEveryLengthAndOffset)
{
    const std::string data = testsupport::PatternBytes(kSweepLength + 64, 7);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::uint32_t start : kStartRegisters) {
            std::uint32_t expected = start;
            for (std::size_t length = 0; length <= kSweepLength; ++length) {
                ASSERT_EQ(Run(start, bytes + offset, length), expected)
                    << "offset " << offset << " length " << length << " start " << start;
                expected = ReferenceStep(expected, bytes[offset + length]);
            }
        }
    }
}

TEST_P(Crc32Contract, MatchesTheReferenceAtRandomLengths)
{
    std::mt19937 random(kSeed);
    std::cout << "seed " << kSeed << '\n';
    const std::string data = testsupport::PatternBytes(70000, 11);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t length = random() % 65536;
        const std::size_t offset = random() % (data.size() - length);
        const std::uint32_t start = static_cast<std::uint32_t>(random());
        ASSERT_EQ(Run(start, bytes + offset, length), ReferenceCrc32(start, bytes + offset, length))
            << "seed " << kSeed << " trial " << trial << " offset " << offset << " length " << length;
    }
}

// Every length placed hard against an inaccessible page on either side:
// a kernel that loads one byte too many, or one too early, faults.
TEST_P(Crc32Contract, ReadsNothingOutsideTheBuffer)
{
    const std::string data = testsupport::PatternBytes(kSweepLength, 5);
    testsupport::GuardedBuffer guarded(kSweepLength);
    for (std::size_t length = 0; length <= kSweepLength; ++length) {
        for (unsigned char* place : {guarded.EndingAtGuard(length), guarded.StartingAfterGuard()}) {
            std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length), place);
            ASSERT_EQ(Run(0xFFFFFFFFu, place, length),
                      ReferenceCrc32(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(data.data()), length))
                << "length " << length;
        }
    }
}

TEST_P(Crc32Contract, SplittingTheInputChangesNothing)
{
    std::mt19937 random(kSeed);
    std::cout << "seed " << kSeed << '\n';
    const std::string data = testsupport::PatternBytes(40000, 3);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::uint32_t whole = Run(0xFFFFFFFFu, bytes, data.size());
    EXPECT_EQ(whole, ReferenceCrc32(0xFFFFFFFFu, bytes, data.size()));
    for (int trial = 0; trial < 100; ++trial) {
        // Cut into up to eight pieces at random places, empty pieces included.
        std::vector<std::size_t> cuts{0, data.size()};
        for (unsigned i = random() % 8; i > 0; --i)
            cuts.push_back(random() % (data.size() + 1));
        std::sort(cuts.begin(), cuts.end());
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::size_t i = 1; i < cuts.size(); ++i)
            reg = Run(reg, bytes + cuts[i - 1], cuts[i] - cuts[i - 1]);
        ASSERT_EQ(reg, whole) << "seed " << kSeed << " trial " << trial;
    }
}

std::string KernelName(const ::testing::TestParamInfo<KernelUnderTest>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Kernels, Crc32Contract, ::testing::ValuesIn(EveryCompiledKernel()), KernelName);
INSTANTIATE_TEST_SUITE_P(Dispatched, Crc32Contract, ::testing::ValuesIn(EveryDispatchedTier()), KernelName);

TEST(Crc32Kernels, EveryTierThisCompilerSupportsIsBuilt)
{
    std::vector<Tier> tiers;
    for (const auto& k : Crc32::kernels::CompiledKernels())
        tiers.push_back(k.tier);
    ASSERT_FALSE(tiers.empty());
    EXPECT_EQ(tiers.front(), Tier::Portable);
#if defined(__x86_64__) && defined(__GNUC__)
    // GCC and Clang on x86-64 support all three instruction sets.
    EXPECT_EQ(tiers, (std::vector<Tier>{Tier::Portable, Tier::Pclmul128, Tier::Vpclmul256, Tier::Vpclmul512}));
#endif
}

TEST(Crc32Table, MatchesTheReflectedPolynomial)
{
    EXPECT_EQ(Crc32::Crc32Table[0], 0u);
    EXPECT_EQ(Crc32::Crc32Table[1], 0x77073096u);
    EXPECT_EQ(Crc32::Crc32Table[255], 0x2D02EF8Du);
    for (std::uint32_t k = 0; k < 256; ++k) {
        const unsigned char zero = 0;
        EXPECT_EQ(Crc32::Crc32Table[k], ReferenceCrc32(k, &zero, 1)) << k;
    }
}

TEST(Crc32Update, CountOfZeroOrLessReadsNothing)
{
    // The pointer is never dereferenced, so an invalid one must be safe.
    const auto* nowhere = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x10));
    for (std::int32_t count : {0, -1, -16384}) {
        EXPECT_EQ(Crc32::Crc32Update(0x12345678u, nowhere, count), 0x12345678u) << count;
        EXPECT_EQ(Crc32::Crc32Update(0xFFFFFFFFu, nullptr, count), 0xFFFFFFFFu) << count;
    }
}

// Under each cap the best tier that is built and that the CPU can run, so
// that a capped run of the contract above is a run of that tier's kernel;
// with no cap, the tier Crc32Update chose.
TEST(Crc32Dispatch, ChoosesTheBestTierTheCpuCanRunUnderTheCap)
{
    using Crc32::kernels::TierName;
    Tier best = Tier::Portable;
    for (Tier cap : kEveryTier) {
        SCOPED_TRACE(TierName(cap));
        Tier expected = Tier::Portable;
        for (const auto& k : Crc32::kernels::CompiledKernels()) {
            if (k.tier <= cap && Crc32::kernels::CpuCanRun(k.tier))
                expected = k.tier;
        }
        const Crc32::kernels::KernelInfo chosen = Crc32::kernels::BestKernel(cap);
        EXPECT_EQ(chosen.tier, expected);
        EXPECT_STREQ(chosen.name, TierName(expected));
        if (IsCompiled(cap) && Crc32::kernels::CpuCanRun(cap)) {
            EXPECT_EQ(chosen.tier, cap);
        }
        best = expected;
    }
    std::cout << "dispatched tier: " << TierName(Crc32::kernels::ChosenTier()) << '\n';
    EXPECT_EQ(Crc32::kernels::ChosenTier(), best);
}

}  // namespace
