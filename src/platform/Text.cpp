#include "platform/Text.h"

namespace platform {

bool KnownCodePage(unsigned codePage)
{
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
           (codePage >= 1250 && codePage <= 1258);
}

bool IsUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;
        int more = 0;
        unsigned lowest = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            lowest = 0x10000;
        } else {
            return false;
        }
        unsigned code = lead & (0x3FU >> more);
        for (int i = 0; i < more; ++i, ++p) {
            if (p == end || (*p & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*p & 0x3FU);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

}  // namespace platform
