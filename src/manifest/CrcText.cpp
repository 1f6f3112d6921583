#include "manifest/CrcText.h"

namespace manifest {

std::string CrcText(std::uint32_t crc)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, crc >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[crc & 0xFu];
    return text;
}

ParsedCrc ParseCrcText(const std::string& text)
{
    constexpr auto kNone = std::string::npos;
    // Any character that is no digit makes the text no number at all,
    // whatever its length.
    const std::size_t notHex = text.find_first_not_of("0123456789ABCDEFabcdef");
    if (notHex != kNone)
        return {ParsedCrc::Form::NotHex, std::nullopt, notHex};
    bool lower = false;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            digit = static_cast<unsigned>(c - 'a' + 10);
            lower = true;
        }
        // Leading zeros aside, a value past 32 bits is no CRC.
        value = (value << 4) | digit;
        if (value > 0xFFFFFFFFu)
            return {ParsedCrc::Form::Length, std::nullopt, kNone};
    }
    if (text.empty())
        return {ParsedCrc::Form::Length, std::nullopt, kNone};
    const auto crc = static_cast<std::uint32_t>(value);
    if (text.size() != 8)
        return {ParsedCrc::Form::Length, crc, kNone};
    return {lower ? ParsedCrc::Form::LowerCase : ParsedCrc::Form::Exact, crc, kNone};
}

}  // namespace manifest
