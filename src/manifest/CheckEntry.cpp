#include "manifest/CheckEntry.h"

#include "manifest/CrcText.h"

namespace manifest {
namespace {

bool Lookable(const std::string& name) { return name.find('\0') == std::string::npos; }

// Reads the file the lookup found, through `file`, and judges it against
// the entry.
void Judge(EntryCheck& check, platform::File file, const ListEntry& entry, const CheckOptions& options)
{
    const Crc32::FileChecksum checksum =
        options.buffer != nullptr ? Crc32::ChecksumFile(file, *options.buffer, options.afterBlock)
                                  : Crc32::ChecksumFile(file, Crc32::ReadBuffer(options.blockSize), options.afterBlock);
    check.actualCrc = checksum.crc;
    check.read = checksum.status;
    if (checksum.status == Crc32::ReadStatus::Stopped) {
        check.outcome = Outcome::Stopped;
        return;
    }
    // A file not read whole must never pass, whatever the manifest lists.
    if (checksum.status != Crc32::ReadStatus::Whole) {
        check.error = platform::LastErrorText();
        check.outcome = Outcome::Mismatch;
        return;
    }
    JudgeContent(check, entry, checksum.crc);
}

}  // namespace

EntryCheck LookUp(const Places& where, const ListEntry& entry)
{
    EntryCheck check;
    const std::string name = NativeFileName(entry.FileName);
    if (!Lookable(name))
        return check;
    if (std::optional<platform::FileStatus> found = platform::FindFile(where.start, name)) {
        check.foundIn = FoundIn::Start;
        check.found = *found;
    } else if ((found = platform::FindFile(where.list, name))) {
        check.foundIn = FoundIn::List;
        check.found = *found;
    }
    return check;
}

void ReadAndJudge(EntryCheck& check, const Places& where, const ListEntry& entry, const CheckOptions& options)
{
    if (check.foundIn == FoundIn::Nowhere)
        return;
    const platform::Directory& dir = check.foundIn == FoundIn::Start ? where.start : where.list;
    const std::string name = NativeFileName(entry.FileName);
    Judge(check,
          options.open ? options.open(dir, name, &check.found) : platform::File::OpenExclusive(dir, name, &check.found),
          entry, options);
}

void JudgeContent(EntryCheck& check, const ListEntry& entry, std::uint32_t crc)
{
    check.actualCrc = crc;
    check.read = Crc32::ReadStatus::Whole;
    check.outcome = entry.ExpectedCrc == CrcText(crc) ? Outcome::Passed : Outcome::Mismatch;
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
    check.found = *found;
    Judge(check, platform::File::OpenExclusive(name, &check.found), entry, options);
    return check;
}

}  // namespace manifest
