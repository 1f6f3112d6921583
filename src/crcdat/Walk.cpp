#include "crcdat/Walk.h"

#include "crcdat/Output.h"
#include "platform/Names.h"
#include "manifest/Locations.h"
#include "manifest/ManifestWriter.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <algorithm>
#include <set>

namespace crcdat {

std::string SystemName(const std::string& relative)
{
    std::string native = relative.empty() ? "." : relative;
    std::replace(native.begin(), native.end(), '/', platform::kPathSeparator);
    return native;
}

bool IsRunFile(const std::string& relative, bool forWindows)
{
    const bool ignoreCase = forWindows || platform::kNamesIgnoreCase;
    for (const char* name : {manifest::kManifestName, manifest::kReportName}) {
        if (ignoreCase ? platform::EqualsIgnoringCase(relative, name) : relative == name)
            return true;
    }
    return false;
}

WalkResult WalkTree(const platform::Directory& root, const WalkOptions& options)
{
    WalkResult result;
    std::set<platform::FileId> entered;
    if (const std::optional<platform::FileId> id = root.Id())
        entered.insert(*id);
    std::vector<std::string> pending{""};  // directories still to list, relative
    while (!pending.empty()) {
        if (platform::EndRequested()) {
            result.interrupted = true;
            return result;
        }
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        std::optional<std::vector<platform::DirEntry>> entries = platform::ListDirectory(root, SystemName(dir), false);
        if (!entries) {
            result.problems.push_back(
                {WalkProblem::Kind::Unreadable, dir.empty() ? "." : dir, platform::LastErrorText()});
            continue;
        }
        // In name order, so that of two ways into one directory the same
        // one is taken every time.
        std::vector<const platform::DirEntry*> inOrder;
        inOrder.reserve(entries->size());
        for (const platform::DirEntry& entry : *entries)
            inOrder.push_back(&entry);
        std::sort(inOrder.begin(), inOrder.end(),
                  [](const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; });
        for (const platform::DirEntry* listed : inOrder) {
            const platform::DirEntry& entry = *listed;
            const std::string relative = dir.empty() ? entry.name : dir + '/' + entry.name;
            if (options.excludes != nullptr && options.excludes->Excludes(relative))
                continue;
            if (dir.empty() && IsRunFile(relative, options.forWindows))
                continue;
            if (IsTemporaryName(entry.name)) {
                result.problems.push_back({WalkProblem::Kind::Skipped, relative,
                                           "a temporary file that an interrupted crcdat left; never listed, remove it"});
                continue;
            }
            platform::FileType type = entry.type;
            std::int64_t size = entry.size;
            std::uint64_t device = entry.device;
            std::uint64_t inode = entry.inode;
            if (type == platform::FileType::Symlink) {
                // The verifier reads through a link to a file; a linked
                // directory is entered only on request.
                const std::string path = SystemName(relative);
                if (const std::optional<platform::FileStatus> target = platform::FindFile(root, path)) {
                    type = platform::FileType::Regular;
                    size = target->size;
                    device = target->device;
                    inode = target->inode;
                } else if (platform::IdentifyDirectory(root, path)) {
                    if (!options.follow) {
                        result.problems.push_back(
                            {WalkProblem::Kind::Skipped, relative, "a link to a directory (--follow enters it)"});
                        continue;
                    }
                    type = platform::FileType::Directory;
                } else {
                    result.problems.push_back({WalkProblem::Kind::Skipped, relative, "a broken link"});
                    continue;
                }
            }
            if (type != platform::FileType::Regular && type != platform::FileType::Directory) {
                result.problems.push_back(
                    {WalkProblem::Kind::Skipped, relative, "not a regular file (the verifier treats it as not found)"});
                continue;
            }
            if (!entry.representable) {
                // Told by a name a person can find the file by, not the
                // code page's approximation of it.
                result.problems.push_back({WalkProblem::Kind::Unrepresentable,
                                           dir.empty() ? entry.shown : dir + '/' + entry.shown,
                                           "has no exact form in the system's code page"});
                continue;
            }
            if (const std::string why = manifest::UnrepresentableReason(entry.name, options.forWindows);
                !why.empty()) {
                result.problems.push_back({WalkProblem::Kind::Unrepresentable, relative, why});
                continue;
            }
            if (type == platform::FileType::Directory) {
                const std::optional<platform::FileId> id = platform::IdentifyDirectory(root, SystemName(relative));
                if (id && !entered.insert(*id).second) {
                    result.problems.push_back({WalkProblem::Kind::Skipped, relative, "a directory already entered (a loop of links)"});
                    continue;
                }
                pending.push_back(relative);
                continue;
            }
            const bool unknown = device == 0 && inode == 0;
            if ((size < 0 && options.sizes) || (unknown && options.identities)) {
                if (const std::optional<platform::FileStatus> status = platform::FindFile(root, SystemName(relative))) {
                    size = status->size;
                    device = status->device;
                    inode = status->inode;
                }
            }
            result.files.push_back({relative, size, device, inode});
        }
    }
    return result;
}

}  // namespace crcdat
