#include "manifest/CheckEntry.h"

#include "manifest/CrcText.h"
#include "platform/Files.h"

namespace manifest {
namespace {

bool Lookable(const std::string& name) { return name.find('\0') == std::string::npos; }

// Reads the file found under `name` and judges it against the entry.
void Judge(EntryCheck& check, const ListEntry& entry, const CheckOptions& options, const platform::FileStatus& found)
{
    check.size = found.size;
    const Crc32::FileChecksum checksum =
        options.buffer != nullptr ? Crc32::FileCrc32(check.openedName, *options.buffer, &found)
                                  : Crc32::FileCrc32(check.openedName, Crc32::ReadBuffer(options.blockSize), &found);
    check.actualCrc = checksum.crc;
    check.read = checksum.status;
    // A file not read whole must never pass, whatever the manifest lists.
    if (checksum.status != Crc32::ReadStatus::Whole) {
        check.error = platform::LastErrorText();
        check.outcome = Outcome::Mismatch;
        return;
    }
    check.outcome = entry.ExpectedCrc == CrcText(checksum.crc) ? Outcome::Passed : Outcome::Mismatch;
}

}  // namespace

EntryCheck CheckEntry(const Locations& where, const ListEntry& entry, const CheckOptions& options)
{
    EntryCheck check;
    const std::string name = NativeFileName(entry.FileName);
    if (!Lookable(name))
        return check;
    std::string candidate = platform::ResolveName(where.startDir, name);
    std::optional<platform::FileStatus> found = platform::FindFile(candidate);
    if (found) {
        check.foundIn = FoundIn::Start;
    } else {
        candidate = platform::ResolveName(platform::ResolveName(where.startDir, where.listDir), name);
        found = platform::FindFile(candidate);
        if (!found)
            return check;
        check.foundIn = FoundIn::List;
    }
    check.openedName = std::move(candidate);
    Judge(check, entry, options, *found);
    return check;
}

EntryCheck CheckEntry(const Locations& where, const ListEntry& entry, const CheckOptions& options,
                      ProcessDirectory& cwd)
{
    EntryCheck check;
    const std::string name = NativeFileName(entry.FileName);
    const bool lookable = Lookable(name);
    if (!cwd.inStartDir)
        cwd.inStartDir = platform::SetCurrentDirectory(where.startDir);
    std::optional<platform::FileStatus> found;
    if (lookable && (found = platform::FindFile(name))) {
        check.foundIn = FoundIn::Start;
    } else {
        // A relative manifest directory is entered from the start
        // directory, where the process now is.
        platform::SetCurrentDirectory(where.listDir);
        cwd.inStartDir = false;
        if (lookable && (found = platform::FindFile(name)))
            check.foundIn = FoundIn::List;
    }
    if (!found)
        return check;
    check.openedName = name;
    Judge(check, entry, options, *found);
    return check;
}

}  // namespace manifest
