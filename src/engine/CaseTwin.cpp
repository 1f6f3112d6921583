#include "engine/CaseTwin.h"

#include "platform/Names.h"

#include <vector>

namespace engine {

const CaseTwins::Listing* CaseTwins::ListingOf(const platform::Directory& dir, const std::string& path)
{
    auto [at, isNew] = listed_.try_emplace({&dir, path});
    if (isNew) {
        if (const std::optional<std::vector<platform::DirEntry>> entries =
                platform::ListDirectory(dir, path.empty() ? "." : path, true)) {
            Listing& listing = at->second.emplace();
            for (const platform::DirEntry& entry : *entries) {
                listing.exact.insert(entry.name);
                listing.byFold.emplace(platform::FoldCase(entry.name), entry.name);
            }
        }
    }
    return at->second ? &*at->second : nullptr;
}

std::string CaseTwins::Find(const platform::Directory& dir, const std::string& name)
{
    const std::vector<std::string> parts = platform::Components(name);
    if (parts.empty() || parts.front() == "..")
        return {};
    std::string found;
    bool differs = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& part : parts) {
            const Listing* listing = ListingOf(dir, found);
            if (listing == nullptr)
                return {};
            std::string match = part;
            if (listing->exact.count(part) == 0) {
                const auto folded = listing->byFold.find(platform::FoldCase(part));
                if (folded == listing->byFold.end())
                    return {};
                match = folded->second;
                differs = true;
            }
            found += (found.empty() ? "" : std::string(1, platform::kPathSeparator)) + match;
        }
    }
    return differs && platform::FindFile(dir, found) ? found : std::string();
}

}  // namespace engine
