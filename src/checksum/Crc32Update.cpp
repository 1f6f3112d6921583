// Un-accelerated implementation that works on all CPUs: slicing by eight,
// eight table lookups for every eight bytes instead of eight dependent
// steps through the one table.
#include "checksum/Crc32.h"

#include <cstring>

namespace Crc32 {
namespace {

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table j advances a byte through j further zero bytes, so the eight bytes
// of a word can be looked up independently and the results xored.
constexpr SliceTables MakeSliceTables()
{
    SliceTables tables{};
    tables[0] = Crc32Table;
    for (std::size_t j = 1; j < 8; ++j) {
        for (std::size_t k = 0; k < 256; ++k) {
            const std::uint32_t prev = tables[j - 1][k];
            tables[j][k] = (prev >> 8) ^ Crc32Table[prev & 0xFFu];
        }
    }
    return tables;
}

constexpr SliceTables kSlices = MakeSliceTables();

std::uint64_t LoadLittleEndian64(const unsigned char* p)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t reg, const void* bytes, std::int32_t count)
{
    if (count <= 0)
        return reg;
    const auto* p = static_cast<const unsigned char*>(bytes);
    auto n = static_cast<std::size_t>(count);
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint64_t word = LoadLittleEndian64(p) ^ reg;
        reg = kSlices[7][word & 0xFF] ^ kSlices[6][(word >> 8) & 0xFF] ^
              kSlices[5][(word >> 16) & 0xFF] ^ kSlices[4][(word >> 24) & 0xFF] ^
              kSlices[3][(word >> 32) & 0xFF] ^ kSlices[2][(word >> 40) & 0xFF] ^
              kSlices[1][(word >> 48) & 0xFF] ^ kSlices[0][word >> 56];
    }
    for (; n > 0; --n, ++p)
        reg = (reg >> 8) ^ Crc32Table[(reg ^ *p) & 0xFFu];
    return reg;
}

}  // namespace Crc32
