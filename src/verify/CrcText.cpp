#include "verify/CrcText.h"

namespace crcunit1 {

std::string CrcText(std::uint32_t crc)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, crc >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[crc & 0xFu];
    return text;
}

}  // namespace crcunit1
