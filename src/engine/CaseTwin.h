// For a name that reaches no file, a file it differs from only in letter
// case: what a manifest written where case does not matter (Windows) finds
// on a system where it does.
#pragma once

#include "platform/Files.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace engine {

// Lists each directory once per run, however many missing entries ask of
// it: a half-downloaded patch has thousands. Any thread may ask.
class CaseTwins {
public:
    // The name, from `dir`, of the file `name` differs from only in letter
    // case; empty when there is none, or when `name` reaches a file as it
    // is.
    std::string Find(const platform::Directory& dir, const std::string& name);

private:
    // One directory's names: each as it is, and by its folded form the
    // first that folds to it, in the system's order.
    struct Listing {
        std::unordered_map<std::string, std::string> byFold;
        std::unordered_set<std::string> exact;
    };
    const Listing* ListingOf(const platform::Directory& dir, const std::string& path);

    std::mutex mutex_;
    std::map<std::pair<const platform::Directory*, std::string>, std::optional<Listing>> listed_;
};

}  // namespace engine
