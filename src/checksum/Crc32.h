// The CRC-32 of ISO-HDLC / IEEE 802.3, as zip and PNG use it: reflected
// polynomial EDB88320, register preset to all ones, result inverted.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

constexpr std::int32_t kDefaultBlockSize = 65536;

// Size of the read buffer FileCrc32 allocates and of each read it makes.
// Callers may change it between calls; a value below 1 means the default.
extern std::int32_t Crc32BlockSize;

// Folds `count` bytes into the running register and returns the new
// register. A count of zero or less reads nothing and returns `reg`: the
// raw result of a failed read (-1) may be passed as it is.
std::uint32_t Crc32Update(std::uint32_t reg, const void* bytes, std::int32_t count);

// How much of a file FileCrc32 folded.
enum class ReadStatus {
    Whole,       // every byte of the file
    OpenFailed,  // nothing: the file could not be opened
    ReadFailed,  // only the bytes before a read that failed
};

struct FileChecksum {
    std::uint32_t crc;
    ReadStatus status;
};

// The CRC-32 of a file's content, read in blocks of Crc32BlockSize bytes
// from a file opened read-only with no sharing. A file that cannot be
// opened yields 00000000, the value of empty content; a read that fails
// ends the content there. `status` tells those cases from a whole read.
// Throws std::bad_alloc when the buffer cannot be allocated.
FileChecksum FileCrc32(const std::string& fileName);

}  // namespace Crc32
