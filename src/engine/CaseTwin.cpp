#include "engine/CaseTwin.h"

#include "engine/Names.h"

#include <vector>

namespace engine {

std::string CaseTwin(const platform::Directory& dir, const std::string& name)
{
    std::string found;
    bool differs = false;
    const std::vector<std::string> parts = Components(name);
    if (parts.empty() || parts.front() == "..")
        return {};
    for (const std::string& part : parts) {
        const std::optional<std::vector<platform::DirEntry>> entries =
            platform::ListDirectory(dir, found.empty() ? "." : found, true);
        if (!entries)
            return {};
        const platform::DirEntry* match = nullptr;
        for (const platform::DirEntry& entry : *entries) {
            if (entry.name == part) {
                match = &entry;
                break;
            }
            if (match == nullptr && FoldCase(entry.name) == FoldCase(part))
                match = &entry;
        }
        if (match == nullptr)
            return {};
        differs = differs || match->name != part;
        found += (found.empty() ? "" : std::string(1, platform::kPathSeparator)) + match->name;
    }
    return differs && platform::FindFile(dir, found) ? found : std::string();
}

}  // namespace engine
