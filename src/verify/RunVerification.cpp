#include "platform/Platform.h"
#include "verify/Report.h"
#include "verify/crcunit1.h"

namespace crcunit1 {

std::string StartDir;
std::string ListDir;
std::string ReportPath;
std::string ListPath;
ListEntry CurrentEntry;
std::string ActualCrc;
bool Failed = false;

void RunVerification()
{
    Failed = false;
    StartDir = platform::CurrentDirectory();
    const std::optional<std::string> argument = platform::FirstArgument();
    if (!argument)
        return;
    ListDir = *argument;

    NormalisedDir start = NormaliseDir(StartDir, "handler.ini");
    StartDir = std::move(start.dir);
    ReportPath = std::move(start.fileName);
    NormalisedDir list = NormaliseDir(ListDir, "crc.dat");
    ListDir = std::move(list.dir);
    ListPath = std::move(list.fileName);

    ReportWriter report;
    report.Open(ReportPath);
    report.WriteHeader(StartDir, ListDir);
    // The current directory is still the start directory, so a relative
    // ListDir resolves against it here as in the loop.
    if (platform::IsExistingFile(ListPath)) {
        VerifyManifest(report);
    } else {
        report.WriteFailure(ReasonListNotFound(ListDir));
        Failed = true;
    }
    report.Close();
}

}  // namespace crcunit1
