#include "app/ExitCode.h"
#include "checksum/FileCrc32.h"
#include "manifest/CrcText.h"
#include "platform/Process.h"
#include "platform/Window.h"
#include "verify/crcunit1.h"

namespace crcunit1 {
namespace {
// Where the loop's directory changes have left the process.
manifest::ProcessDirectory gProcessDirectory;
}  // namespace

EntryOutcome VerifyEntry(const ListEntry& entry)
{
    Crc32::Crc32BlockSize = kBlockSize;
    platform::ProcessMessages();
    if (platform::EndRequested())
        platform::EndProcess(Code(ExitCode::SessionEnded));

    manifest::CheckOptions options;
    options.blockSize = Crc32::Crc32BlockSize;
    const manifest::EntryCheck check =
        manifest::CheckEntry({StartDir, ListDir}, entry, options, gProcessDirectory);
    if (check.actualCrc)
        ActualCrc = manifest::CrcText(*check.actualCrc);
    return check.outcome;
}

EntryOutcome VerifyManifest()
{
    manifest::ManifestReader reader;
    // A manifest that cannot be opened reads as one empty line, which fails.
    reader.Open(ListPath);
    gProcessDirectory = {};
    EntryOutcome outcome;
    do {
        CurrentEntry = reader.ReadEntry();
        outcome = VerifyEntry(CurrentEntry);
        Failed = outcome != EntryOutcome::Passed;
    } while (!Failed && !reader.AtEnd());
    reader.Close();
    return outcome;
}

}  // namespace crcunit1
