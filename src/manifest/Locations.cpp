#include "manifest/Locations.h"

#include "platform/Files.h"
#include "platform/Text.h"

namespace manifest {

NormalisedDir NormaliseDir(const std::string& dir, const std::string& fileName)
{
    constexpr char kSep = platform::kPathSeparator;
    NormalisedDir result{dir, {}};
    // The last character, not the last byte: in a double-byte code page a
    // name may end in a character whose second byte is the separator's.
    const bool endsInSeparator = platform::EndsWithOneOf(dir, std::string_view(&kSep, 1));
    if (dir.size() <= 3) {
        if (!endsInSeparator)
            result.dir += kSep;
        result.fileName = result.dir + fileName;
    } else {
        if (endsInSeparator)
            result.dir.pop_back();
        result.fileName = result.dir + kSep + fileName;
    }
    return result;
}

std::string NativeFileName(const std::string& manifestName)
{
    std::string name = manifestName;
    if (!platform::kHostIsWindows) {
        for (char& c : name) {
            if (c == '\\')
                c = platform::kPathSeparator;
        }
    }
    return name;
}

}  // namespace manifest
