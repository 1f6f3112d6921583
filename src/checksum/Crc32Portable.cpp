// Un-accelerated implementation that works on all CPUs: slicing by 16,
// sixteen independent table lookups for every sixteen bytes instead of
// sixteen dependent steps through the one table. One stream of slicing is
// bound by the latency of its loads, so a long input is cut into three
// streams run side by side, whose registers are then joined by shifting
// each over the bytes that follow it (a multiplication modulo P).
#include "checksum/Crc32Kernels.h"
#include "checksum/Crc32Tables.h"

namespace Crc32::kernels {
namespace {

constexpr tables::SliceTables<16> kSlices = tables::MakeSliceTables<16>();
static_assert(kSlices[0][1] == 0x77073096u);
static_assert(kSlices[0][255] == 0x2D02EF8Du);

// kByteShifts[k] is x^(8 * 2^k) mod P: shifting by 2^k bytes.
constexpr std::array<std::uint32_t, 32> MakeByteShifts()
{
    std::array<std::uint32_t, 32> shifts{};
    shifts[0] = tables::XPowModP(8);
    for (std::size_t k = 1; k < shifts.size(); ++k)
        shifts[k] = tables::MultiplyModP(shifts[k - 1], shifts[k - 1]);
    return shifts;
}
constexpr std::array<std::uint32_t, 32> kByteShifts = MakeByteShifts();
static_assert(kByteShifts[4] == tables::XPowModP(128));

// The register advanced over `count` zero bytes.
std::uint32_t ShiftOverZeros(std::uint32_t reg, std::size_t count)
{
    for (std::size_t k = 0; count != 0; ++k, count >>= 1) {
        if (count & 1u)
            reg = tables::MultiplyModP(reg, kByteShifts[k]);
    }
    return reg;
}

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

// One block of sixteen bytes. The byte at position i is followed by 15 - i
// more bytes of the block, so table 15 - i carries it to the block's end.
std::uint32_t Block(std::uint32_t reg, const unsigned char* p)
{
    const std::uint64_t a = LoadLittleEndian64(p) ^ reg;
    const std::uint64_t b = LoadLittleEndian64(p + 8);
    return Lookup(kSlices[15], a, 0) ^ Lookup(kSlices[14], a, 1) ^ Lookup(kSlices[13], a, 2) ^
           Lookup(kSlices[12], a, 3) ^ Lookup(kSlices[11], a, 4) ^ Lookup(kSlices[10], a, 5) ^
           Lookup(kSlices[9], a, 6) ^ Lookup(kSlices[8], a, 7) ^ Lookup(kSlices[7], b, 0) ^
           Lookup(kSlices[6], b, 1) ^ Lookup(kSlices[5], b, 2) ^ Lookup(kSlices[4], b, 3) ^
           Lookup(kSlices[3], b, 4) ^ Lookup(kSlices[2], b, 5) ^ Lookup(kSlices[1], b, 6) ^
           Lookup(kSlices[0], b, 7);
}

// Below this, joining three streams costs more than it saves.
constexpr std::size_t kThreeStreamsFrom = std::size_t{3} * 1024;

}  // namespace

std::uint32_t Portable(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    if (n >= kThreeStreamsFrom) {
        const std::size_t stream = n / 3 / 16 * 16;
        const unsigned char* q = p + stream;
        const unsigned char* r = q + stream;
        std::uint32_t reg2 = 0;
        std::uint32_t reg3 = 0;
        for (std::size_t i = 0; i < stream; i += 16) {
            reg = Block(reg, p + i);
            reg2 = Block(reg2, q + i);
            reg3 = Block(reg3, r + i);
        }
        // A register started at zero adds nothing for the bytes before it,
        // so the three join by shifting and xoring.
        reg = ShiftOverZeros(ShiftOverZeros(reg, stream) ^ reg2, stream) ^ reg3;
        p += 3 * stream;
        n -= 3 * stream;
    }
    for (; n >= 16; n -= 16, p += 16)
        reg = Block(reg, p);
    for (; n > 0; --n, ++p)
        reg = (reg >> 8) ^ Crc32Table[(reg ^ *p) & 0xFFu];
    return reg;
}

}  // namespace Crc32::kernels
