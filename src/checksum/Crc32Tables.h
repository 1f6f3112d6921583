// The one source of the engine's constants: the slicing tables of the
// portable kernel and the multipliers of the folding kernels, all computed
// at compile time from the polynomial, so that no table of numbers is ever
// pasted in and each kernel derives what it needs from the same functions.
#pragma once

#include "checksum/Crc32.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Crc32::tables {

template <std::size_t Count>
using SliceTables = std::array<std::array<std::uint32_t, 256>, Count>;

// Table j advances a byte through j further zero bytes, so the bytes of a
// block can be looked up independently and the results xored.
template <std::size_t Count>
constexpr SliceTables<Count> MakeSliceTables()
{
    SliceTables<Count> tables{};
    tables[0] = Crc32Table;
    for (std::size_t j = 1; j < Count; ++j) {
        for (std::size_t k = 0; k < 256; ++k) {
            const std::uint32_t prev = tables[j - 1][k];
            tables[j][k] = (prev >> 8) ^ Crc32Table[prev & 0xFFu];
        }
    }
    return tables;
}

// x^n mod P in the reflected form the register uses: bit j holds the
// coefficient of x^(31 - j). Multiplying by x is a right shift, and the
// x^32 that falls out is replaced by the rest of the polynomial.
constexpr std::uint32_t XPowModP(unsigned n)
{
    std::uint32_t value = 0x80000000u;  // x^0
    for (unsigned i = 0; i < n; ++i)
        value = (value >> 1) ^ ((value & 1u) ? kPolynomial : 0u);
    return value;
}

// P itself as a 33-bit reflected value: bit j holds x^(32 - j).
constexpr std::uint64_t kPolynomial33 = (std::uint64_t{kPolynomial} << 1) | 1u;

// The Barrett constant floor(x^64 / P), 33 bits, reflected like P.
constexpr std::uint64_t BarrettQuotient()
{
    // Long division in the ordinary (unreflected) bit order, where bit i
    // holds x^i; the result is reflected at the end.
    const std::uint64_t p = 0x104C11DB7u;
    std::uint64_t remainder = 0;  // runs through the bits of x^64
    std::uint64_t quotient = 0;
    for (int bit = 64; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == 64 ? 1u : 0u);
        quotient <<= 1;
        if (remainder & (std::uint64_t{1} << 32)) {
            remainder ^= p;
            quotient |= 1u;
        }
    }
    std::uint64_t reflected = 0;
    for (int i = 0; i <= 32; ++i)
        reflected |= ((quotient >> i) & 1u) << (32 - i);
    return reflected;
}
constexpr std::uint64_t kBarrettQuotient33 = BarrettQuotient();

// Multipliers that carry a 128-bit chunk forward by `distanceBytes`: the
// low half of the chunk is multiplied by Low, the high half by High (see
// the essay in Crc32Fold.h for where 31 and 33 come from).
struct FoldMultipliers {
    std::uint32_t low;
    std::uint32_t high;
};

constexpr FoldMultipliers FoldBy(std::size_t distanceBytes)
{
    const auto bits = static_cast<unsigned>(8 * distanceBytes);
    return {XPowModP(bits + 31), XPowModP(bits - 33)};
}

// Known values, checked against the published constants of this CRC.
static_assert(XPowModP(0) == 0x80000000u);
static_assert(XPowModP(32) == kPolynomial);
static_assert(kPolynomial33 == 0x1DB710641u);
static_assert(kBarrettQuotient33 == 0x1F7011641u);
static_assert(FoldBy(16).low == 0xAE689191u && FoldBy(16).high == 0xCCAA009Eu);

// The two constructions agree: byte 80 (hex) is x^24, so table j maps it
// to x^(32 + 8j) mod P.
static_assert(MakeSliceTables<16>()[15][0x80] == XPowModP(32 + 8 * 15));
static_assert(MakeSliceTables<2>()[1][1] == ((Crc32Table[1] >> 8) ^ Crc32Table[Crc32Table[1] & 0xFFu]));

}  // namespace Crc32::tables
