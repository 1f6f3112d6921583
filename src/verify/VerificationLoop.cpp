#include "checksum/FileCrc32.h"
#include "manifest/CrcText.h"
#include "platform/Process.h"
#include "platform/Window.h"
#include "verify/crcunit1.h"

namespace crcunit1 {
namespace {

// Whether the session is ending: pending messages are let through first,
// as the system delivers the end of a session among them.
bool SessionEnding()
{
    platform::ProcessMessages();
    return platform::EndRequested();
}

// Between the blocks of one file, the messages are looked at only every
// so many blocks: often enough that an end waits a few milliseconds at
// most, seldom enough to cost nothing beside the reads.
constexpr unsigned kBlocksBetweenMessages = 16;

}  // namespace

EntryOutcome VerifyEntry(const ListEntry& entry, manifest::ProcessDirectory& cwd)
{
    Crc32::Crc32BlockSize = kBlockSize;
    if (SessionEnding())
        return EntryOutcome::Stopped;

    manifest::CheckOptions options;
    options.blockSize = Crc32::Crc32BlockSize;
    unsigned blocks = 0;
    options.afterBlock = [&blocks](std::int32_t) {
        return ++blocks % kBlocksBetweenMessages == 0 ? SessionEnding() : platform::EndRequested();
    };
    const manifest::EntryCheck check = manifest::CheckEntry({StartDir, ListDir}, entry, options, cwd);
    if (check.actualCrc)
        ActualCrc = manifest::CrcText(*check.actualCrc);
    return check.outcome;
}

EntryOutcome VerifyManifest()
{
    manifest::ManifestReader reader;
    // A manifest that cannot be opened reads as one empty line, which fails.
    reader.Open(ListPath);
    manifest::ProcessDirectory cwd;
    EntryOutcome outcome;
    do {
        CurrentEntry = reader.ReadEntry();
        outcome = VerifyEntry(CurrentEntry, cwd);
        Failed = outcome != EntryOutcome::Passed;
    } while (!Failed && !reader.AtEnd());
    reader.Close();
    return outcome;
}

}  // namespace crcunit1
