#include "platform/Platform.h"
#include "verify/crcunit1.h"

namespace crcunit1 {

NormalisedDir NormaliseDir(const std::string& dir, const std::string& fileName)
{
    constexpr char kSep = platform::kPathSeparator;
    NormalisedDir result{dir, {}};
    if (dir.size() <= 3) {
        if (result.dir.empty() || result.dir.back() != kSep)
            result.dir += kSep;
        result.fileName = result.dir + fileName;
    } else {
        if (result.dir.back() == kSep)
            result.dir.pop_back();
        result.fileName = result.dir + kSep + fileName;
    }
    return result;
}

}  // namespace crcunit1
