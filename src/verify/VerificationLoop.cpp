#include "checksum/Crc32.h"
#include "platform/Platform.h"
#include "verify/CrcText.h"
#include "verify/Report.h"
#include "verify/crcunit1.h"

namespace crcunit1 {
namespace {

enum class Lookup { Found, NotFound };

// Whether the loop's own directory changes have left the process in the
// start directory. Entering it again from there would change nothing, so
// that change is skipped: with files found in the start directory it is a
// system call saved for every entry.
bool gInStartDir = false;

// The start directory first, then the manifest's: a file present in both
// is always checked in the start directory. A failed directory change is
// ignored: the lookup then runs wherever the process is.
Lookup FindListedFile(const std::string& name)
{
    // A NUL would cut the name short for the system, which would then check
    // a different file: such a name is never looked up.
    const bool lookable = name.find('\0') == std::string::npos;
    if (!gInStartDir)
        gInStartDir = platform::SetCurrentDirectory(StartDir);
    if (lookable && platform::IsExistingFile(name))
        return Lookup::Found;
    platform::SetCurrentDirectory(ListDir);
    gInStartDir = false;
    return lookable && platform::IsExistingFile(name) ? Lookup::Found : Lookup::NotFound;
}

}  // namespace

EntryOutcome VerifyEntry(const ListEntry& entry)
{
    Crc32::Crc32BlockSize = kBlockSize;
    platform::ProcessMessages();

    const std::string name = platform::NativeFileName(entry.FileName);
    if (FindListedFile(name) == Lookup::NotFound)
        return EntryOutcome::NotFound;

    const Crc32::FileChecksum checksum = Crc32::FileCrc32(name);
    ActualCrc = CrcText(checksum.crc);
    // A file not read whole must never pass, whatever the manifest lists.
    if (checksum.status != Crc32::ReadStatus::Whole)
        return EntryOutcome::Mismatch;
    return entry.ExpectedCrc == ActualCrc ? EntryOutcome::Passed : EntryOutcome::Mismatch;
}

void VerifyManifest(ReportWriter& report)
{
    ManifestReader manifest;
    manifest.Open(ListPath);
    gInStartDir = false;
    do {
        CurrentEntry = manifest.ReadEntry();
        switch (VerifyEntry(CurrentEntry)) {
        case EntryOutcome::Passed:
            break;
        case EntryOutcome::NotFound:
            report.WriteFailure(ReasonFileNotFound(CurrentEntry.FileName));
            Failed = true;
            break;
        case EntryOutcome::Mismatch:
            report.WriteFailure(ReasonCrcMismatch(CurrentEntry.FileName));
            Failed = true;
            break;
        }
    } while (!Failed && !manifest.AtEnd());
    if (!Failed)
        report.WritePass();
    manifest.Close();
}

}  // namespace crcunit1
