#pragma once

#include <cstdint>
#include <string>

namespace crcunit1 {

// The text form of a CRC: eight upper-case hexadecimal digits, most
// significant first. Manifests must use the same form; the comparison is
// byte for byte.
std::string CrcText(std::uint32_t crc);

}  // namespace crcunit1
