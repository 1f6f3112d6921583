#include "checksum/Crc32.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The CRC-32 bit by bit, straight from its definition.
std::uint32_t ReferenceCrc32(std::uint32_t reg, const std::string& bytes)
{
    for (unsigned char byte : bytes) {
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

std::uint32_t Crc(const std::string& bytes)
{
    return Crc32::Crc32Update(0xFFFFFFFFu, bytes.data(), static_cast<std::int32_t>(bytes.size())) ^ 0xFFFFFFFFu;
}

TEST(Crc32Table, MatchesTheReflectedPolynomial)
{
    EXPECT_EQ(Crc32::Crc32Table[0], 0u);
    EXPECT_EQ(Crc32::Crc32Table[1], 0x77073096u);
    EXPECT_EQ(Crc32::Crc32Table[255], 0x2D02EF8Du);
    for (std::uint32_t k = 0; k < 256; ++k)
        EXPECT_EQ(Crc32::Crc32Table[k], ReferenceCrc32(k, std::string(1, '\0'))) << k;
}

TEST(Crc32Update, KnownValues)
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

TEST(Crc32Update, CountOfZeroOrLessReadsNothing)
{
    // The pointer is never dereferenced, so an invalid one must be safe.
    const auto* nowhere = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x10));
    for (std::int32_t count : {0, -1, -16384}) {
        EXPECT_EQ(Crc32::Crc32Update(0x12345678u, nowhere, count), 0x12345678u) << count;
        EXPECT_EQ(Crc32::Crc32Update(0xFFFFFFFFu, nullptr, count), 0xFFFFFFFFu) << count;
    }
}

TEST(Crc32Update, MatchesTheBitwiseReferenceForEveryLengthAndOffset)
{
    const std::string data = testsupport::PatternBytes(600, 7);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; offset + length <= data.size(); length += (length < 80 ? 1 : 37)) {
            const std::string piece = data.substr(offset, length);
            for (std::uint32_t start : {0xFFFFFFFFu, 0u, 0x9E3779B9u}) {
                ASSERT_EQ(Crc32::Crc32Update(start, piece.data(), static_cast<std::int32_t>(length)),
                          ReferenceCrc32(start, piece))
                    << "offset " << offset << " length " << length << " start " << start;
            }
        }
    }
}

TEST(Crc32Update, SplittingTheInputChangesNothing)
{
    const std::string data = testsupport::PatternBytes(5000, 3);
    const std::uint32_t whole = Crc(data);
    for (std::size_t cut : {1u, 7u, 8u, 63u, 64u, 4096u, 4999u}) {
        std::uint32_t reg = Crc32::Crc32Update(0xFFFFFFFFu, data.data(), static_cast<std::int32_t>(cut));
        reg = Crc32::Crc32Update(reg, data.data() + cut, static_cast<std::int32_t>(data.size() - cut));
        EXPECT_EQ(reg ^ 0xFFFFFFFFu, whole) << "cut at " << cut;
    }
}

}  // namespace
