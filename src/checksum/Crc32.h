// The CRC-32 of ISO-HDLC / IEEE 802.3, as zip and PNG use it: reflected
// polynomial EDB88320, register preset to all ones, result inverted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Crc32 {

// Entry k is k after eight steps of the reflected CRC-32: shift right by
// one bit, xoring in the polynomial when the bit shifted out was 1.
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> MakeCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t k = 0; k < 256; ++k) {
        std::uint32_t value = k;
        for (int step = 0; step < 8; ++step)
            value = (value >> 1) ^ ((value & 1u) ? kPolynomial : 0u);
        table[k] = value;
    }
    return table;
}

inline constexpr std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();
static_assert(Crc32Table[1] == 0x77073096u);
static_assert(Crc32Table[255] == 0x2D02EF8Du);

// Folds `count` bytes into the running register and returns the new
// register. A count of zero or less reads nothing and returns `reg`: the
// raw result of a failed read (-1) may be passed as it is.
std::uint32_t Crc32Update(std::uint32_t reg, const void* bytes, std::int32_t count);

// The CRC-32 of `count` bytes held whole in memory.
inline std::uint32_t Crc32Of(const void* bytes, std::size_t count)
{
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::uint32_t reg = 0xFFFFFFFFu;
    for (; count > kPiece; count -= kPiece, at += kPiece)
        reg = Crc32Update(reg, at, static_cast<std::int32_t>(kPiece));
    return Crc32Update(reg, at, static_cast<std::int32_t>(count)) ^ 0xFFFFFFFFu;
}

}  // namespace Crc32
