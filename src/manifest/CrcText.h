// The text form of a CRC, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace manifest {

// Eight upper-case hexadecimal digits, most significant first. Manifests
// must use the same form: the verifier compares the texts byte for byte.
std::string CrcText(std::uint32_t crc);

// What a listed CRC text is, read leniently; the verifier itself only ever
// compares texts.
struct ParsedCrc {
    enum class Form {
        Exact,      // eight upper-case digits: CrcText of `value`
        LowerCase,  // eight hexadecimal digits, some of them lower-case a-f
        Length,     // hexadecimal digits, but not eight of them (or none)
        NotHex,     // holds a character that is no hexadecimal digit
    };
    Form form;
    // The number the digits stand for, when they are hexadecimal and fit
    // in 32 bits.
    std::optional<std::uint32_t> value;
    // NotHex: where the first character that is no hexadecimal digit
    // stands; std::string::npos otherwise.
    std::size_t notHexAt;
};

ParsedCrc ParseCrcText(const std::string& text);

}  // namespace manifest
