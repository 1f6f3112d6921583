#include "manifest/Locations.h"
#include "manifest/Verdict.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "verify/Report.h"
#include "verify/crcunit1.h"

namespace crcunit1 {

std::string StartDir;
std::string ListDir;
std::string ReportPath;
std::string ListPath;
ListEntry CurrentEntry;
bool Failed = false;

RunEnd RunVerification()
{
    Failed = false;
    StartDir = platform::CurrentDirectory();
    const std::optional<std::string> argument = platform::FirstArgument();
    if (!argument)
        return RunEnd::NoArgument;
    ListDir = *argument;

    manifest::NormalisedDir start = manifest::NormaliseDir(StartDir, manifest::kReportName);
    StartDir = std::move(start.dir);
    ReportPath = std::move(start.fileName);
    manifest::NormalisedDir list = manifest::NormaliseDir(ListDir, manifest::kManifestName);
    ListDir = std::move(list.dir);
    ListPath = std::move(list.fileName);

    ReportWriter report;
    report.Open(ReportPath);
    report.WriteHeader(StartDir, ListDir);
    // The current directory is still the start directory, so a relative
    // ListDir resolves against it here as in the loop.
    if (!platform::FindFile(ListPath)) {
        report.WriteFailure(manifest::ReasonListNotFound(ListDir));
        Failed = true;
    } else if (const EntryOutcome outcome = VerifyManifest(); outcome == EntryOutcome::Passed) {
        report.WritePass();
    } else if (outcome == EntryOutcome::Stopped) {
        // The report keeps its header and no verdict, which no reader takes
        // for a pass.
        report.Close();
        return RunEnd::SessionEnded;
    } else {
        report.WriteFailure(manifest::ReasonFor(outcome, CurrentEntry.FileName));
    }
    return report.Close() ? RunEnd::ReportWritten : RunEnd::ReportNotWritten;
}

}  // namespace crcunit1
