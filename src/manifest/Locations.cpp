#include "manifest/Locations.h"

#include "platform/Files.h"

namespace manifest {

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

std::string NativeFileName(const std::string& manifestName)
{
    std::string name = manifestName;
    if (platform::kPathSeparator != '\\') {
        for (char& c : name) {
            if (c == '\\')
                c = platform::kPathSeparator;
        }
    }
    return name;
}

}  // namespace manifest
