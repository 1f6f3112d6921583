#include "crcdat/Commands.h"
#include "crcdat/Glob.h"
#include "platform/Files.h"

namespace crcdat {

bool LoadExcludes(const ExcludeOptions& options, ExcludeList& list, std::string& error)
{
    for (const std::string& pattern : options.patterns)
        list.Add(pattern);
    // One pattern a line; blank lines and lines starting with # say nothing.
    for (const std::string& name : options.fromFiles) {
        platform::File file = platform::File::OpenShared(name);
        if (!file.IsOpen()) {
            error = "cannot read the patterns in " + name + ": " + platform::LastErrorText();
            return false;
        }
        std::string text;
        char buffer[65536];
        std::int32_t n;
        while ((n = file.Read(buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) {
            error = "cannot read the patterns in " + name + ": " + platform::LastErrorText();
            return false;
        }
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find('\n', begin);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(begin, end - begin);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line.front() != '#')
                list.Add(line);
            begin = end + 1;
        }
    }
    return true;
}

}  // namespace crcdat
