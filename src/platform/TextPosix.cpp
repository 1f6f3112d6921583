#include "platform/Text.h"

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
    for (;;) {
        char* next = chunk.data();
        std::size_t outLeft = chunk.size();
        const std::size_t done = inLeft > 0 ? ::iconv(cd, &in, &inLeft, &next, &outLeft)
                                            : ::iconv(cd, nullptr, nullptr, &next, &outLeft);
        out.append(chunk.data(), static_cast<std::size_t>(next - chunk.data()));
        if (done != static_cast<std::size_t>(-1)) {
            if (inLeft == 0)
                break;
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
    return Convert(text, "UTF-8", IconvName(codePage));
}

std::optional<std::string> FromCodePage(const std::string& text, unsigned codePage)
{
    if (!KnownCodePage(codePage))
        return std::nullopt;
    return Convert(text, IconvName(codePage), "UTF-8");
}

}  // namespace platform
