#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <vector>

namespace platform {
namespace {

// One conversion with iconv, the whole text or nothing: a character the
// target lacks or bytes that are no text stop it.
std::optional<std::string> Convert(const std::string& text, const std::string& from, const std::string& to)
{
    const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    // iconv_open's failure is (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr)
        return std::nullopt;
    std::string out;
    std::vector<char> chunk(4 * text.size() + 16);
    char* in = const_cast<char*>(text.data());  // iconv's prototype; it reads only
    std::size_t inLeft = text.size();
    bool ok = true;
    // The input, and then the flush: some decoders (code pages 1255 and
    // 1258) hold a character back in case an accent follows, and give it
    // out only when told the input has ended.
    bool flushed = false;
    while (!flushed) {
        char* next = chunk.data();
        std::size_t outLeft = chunk.size();
        const bool flushing = inLeft == 0;
        const std::size_t done = flushing ? ::iconv(cd, nullptr, nullptr, &next, &outLeft)
                                          : ::iconv(cd, &in, &inLeft, &next, &outLeft);
        out.append(chunk.data(), static_cast<std::size_t>(next - chunk.data()));
        if (done != static_cast<std::size_t>(-1)) {
            flushed = flushing;
            continue;
        }
        if (errno != E2BIG) {
            ok = false;
            break;
        }
    }
    ::iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

std::string IconvName(unsigned codePage) { return "CP" + std::to_string(codePage); }

}  // namespace

std::string Utf8FromSystem(const std::string& text) { return text; }

std::optional<std::string> SystemFromUtf8(const std::string& text) { return text; }

std::optional<std::string> ToCodePage(const std::string& text, unsigned codePage)
{
    if (!KnownCodePage(codePage))
        return std::nullopt;
    // iconv maps some characters a code page lacks onto others it has (the
    // yen sign onto the backslash in 932): such a name would reach another
    // file, or another directory. Only a name that comes back as it was is
    // written.
    std::optional<std::string> written = Convert(text, "UTF-8", IconvName(codePage));
    if (!written || Convert(*written, IconvName(codePage), "UTF-8") != text)
        return std::nullopt;
    // In a single-byte page every character is one byte; more bytes are a
    // letter split into a letter and an accent, which iconv puts back
    // together when reading but Windows does not.
    const bool singleByte = codePage != 932 && codePage != 936 && codePage != 949 && codePage != 950;
    const auto characters = static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (singleByte && written->size() != characters)
        return std::nullopt;
    return written;
}

std::optional<std::string> FromCodePage(const std::string& text, unsigned codePage)
{
    if (!KnownCodePage(codePage))
        return std::nullopt;
    return Convert(text, IconvName(codePage), "UTF-8");
}

}  // namespace platform
