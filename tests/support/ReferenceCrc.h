// The CRC-32 as the tests know it, independent of the engine under test:
// bit by bit, straight from its definition (reflected polynomial
// EDB88320, register preset to all ones, result inverted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

inline std::uint32_t ReferenceStep(std::uint32_t reg, unsigned char byte)
{
    reg ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    return reg;
}

// Folds `count` bytes into a running register.
inline std::uint32_t ReferenceCrc32(std::uint32_t reg, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        reg = ReferenceStep(reg, bytes[i]);
    return reg;
}

// The CRC-32 of `content`.
inline std::uint32_t CrcOf(const std::string& content)
{
    return ReferenceCrc32(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(content.data()), content.size()) ^
           0xFFFFFFFFu;
}

// The same as a manifest writes it: eight upper-case hexadecimal digits.
inline std::string CrcHexOf(const std::string& content)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(CrcOf(content)));
    return text;
}

}  // namespace testsupport
