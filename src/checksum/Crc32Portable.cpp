// Un-accelerated implementation that works on all CPUs: slicing by 16,
// sixteen independent table lookups for every sixteen bytes instead of
// sixteen dependent steps through the one table.
#include "checksum/Crc32Kernels.h"
#include "checksum/Crc32Tables.h"

namespace Crc32::kernels {
namespace {

constexpr tables::SliceTables<16> kSlices = tables::MakeSliceTables<16>();
static_assert(kSlices[0][1] == 0x77073096u);
static_assert(kSlices[0][255] == 0x2D02EF8Du);

std::uint64_t LoadLittleEndian64(const unsigned char* p)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

std::uint32_t Lookup(const std::array<std::uint32_t, 256>& table, std::uint64_t word, int byte)
{
    return table[(word >> (8 * byte)) & 0xFFu];
}

}  // namespace

std::uint32_t Portable(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    // The byte at position i of a block is followed by 15 - i more bytes
    // of the block, so table 15 - i carries it to the block's end.
    for (; n >= 16; n -= 16, p += 16) {
        const std::uint64_t a = LoadLittleEndian64(p) ^ reg;
        const std::uint64_t b = LoadLittleEndian64(p + 8);
        reg = Lookup(kSlices[15], a, 0) ^ Lookup(kSlices[14], a, 1) ^ Lookup(kSlices[13], a, 2) ^
              Lookup(kSlices[12], a, 3) ^ Lookup(kSlices[11], a, 4) ^ Lookup(kSlices[10], a, 5) ^
              Lookup(kSlices[9], a, 6) ^ Lookup(kSlices[8], a, 7) ^ Lookup(kSlices[7], b, 0) ^
              Lookup(kSlices[6], b, 1) ^ Lookup(kSlices[5], b, 2) ^ Lookup(kSlices[4], b, 3) ^
              Lookup(kSlices[3], b, 4) ^ Lookup(kSlices[2], b, 5) ^ Lookup(kSlices[1], b, 6) ^
              Lookup(kSlices[0], b, 7);
    }
    for (; n > 0; --n, ++p)
        reg = (reg >> 8) ^ Crc32Table[(reg ^ *p) & 0xFFu];
    return reg;
}

}  // namespace Crc32::kernels
