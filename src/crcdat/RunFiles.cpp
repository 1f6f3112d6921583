#include "crcdat/RunFiles.h"

namespace crcdat {

CheckPlaces OpenPlaces(const std::string& listDir)
{
    CheckPlaces places;
    const manifest::NormalisedDir start = manifest::NormaliseDir(platform::CurrentDirectory(), manifest::kReportName);
    const manifest::NormalisedDir list = manifest::NormaliseDir(listDir, manifest::kManifestName);
    places.where = {start.dir, list.dir};
    // Names are looked up from the two directories held open, as the
    // verifier looks them up from its current directory: the same links,
    // the same "..", the same limits on length.
    places.start = platform::Directory::Open(".");
    places.list = platform::Directory::Open(places.start, list.dir);
    // The process is in the start directory, so the manifest's name means
    // here what it means to the verifier.
    places.listPath = list.fileName;
    // The verifier creates its report by the full name it makes, and
    // without a report it leaves no verdict at all.
    places.reportPath = start.fileName;
    places.reportRefusal = platform::CreateRefusal(places.reportPath);
    if (places.ReportHeld()) {
        if (const std::optional<platform::FileStatus> report = platform::FindFile(places.reportPath))
            places.reportId = platform::FileId{report->device, report->inode};
    }
    return places;
}

manifest::FoundIn FindsTheReport(const CheckPlaces& places, const std::string& name, const manifest::EntryCheck& check)
{
    if (!places.ReportHeld() || name.find('\0') != std::string::npos)
        return manifest::FoundIn::Nowhere;
    const auto isReport = [&] {
        return places.reportId && platform::FileId{check.found.device, check.found.inode} == *places.reportId;
    };
    // A report that exists is found by any lookup that reaches it.
    const bool toCreate = !places.reportId;
    if (check.foundIn == manifest::FoundIn::Start)
        return isReport() ? manifest::FoundIn::Start : manifest::FoundIn::Nowhere;
    if (toCreate && platform::LeadsTo(places.start, name, places.start, manifest::kReportName))
        return manifest::FoundIn::Start;
    if (check.foundIn == manifest::FoundIn::List)
        return isReport() ? manifest::FoundIn::List : manifest::FoundIn::Nowhere;
    if (toCreate && platform::LeadsTo(places.list, name, places.start, manifest::kReportName))
        return manifest::FoundIn::List;
    return manifest::FoundIn::Nowhere;
}

}  // namespace crcdat
