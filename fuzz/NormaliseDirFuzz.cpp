// NormaliseDir over arbitrary directory names: the full name is always the
// directory and the file name joined by exactly the separator rules.
#include "platform/Platform.h"
#include "verify/crcunit1.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr char kSep = platform::kPathSeparator;
    const std::string dir(reinterpret_cast<const char*>(data), size);
    const crcunit1::NormalisedDir result = crcunit1::NormaliseDir(dir, "crc.dat");

    std::string expected = dir;
    if (dir.size() <= 3) {
        if (dir.empty() || dir.back() != kSep)
            expected += kSep;
        if (result.fileName != expected + "crc.dat")
            std::abort();
    } else {
        if (dir.back() == kSep)
            expected.pop_back();
        if (result.fileName != expected + kSep + "crc.dat")
            std::abort();
    }
    if (result.dir != expected)
        std::abort();
    return 0;
}
