#include "engine/RunFiles.h"

namespace engine {

CheckPlaces OpenPlaces(const std::string& startDir, const std::string& listDir)
{
    CheckPlaces places;
    // The start directory by the name the verifier would learn for it from
    // the system once it were its current directory.
    std::string startName = startDir.empty() ? platform::CurrentDirectory() : platform::FullDirectoryName(startDir);
    if (startName.empty())
        startName = startDir;
    const manifest::NormalisedDir start = manifest::NormaliseDir(startName, manifest::kReportName);
    const manifest::NormalisedDir list = manifest::NormaliseDir(listDir, manifest::kManifestName);
    places.where = {start.dir, list.dir};
    // Names are looked up from the two directories held open, as the
    // verifier looks them up from its current directory: the same links,
    // the same "..", the same limits on length.
    places.start = platform::Directory::Open(startDir.empty() ? "." : startDir);
    places.list = platform::Directory::Open(places.start, list.dir);
    // The manifest's name means from the start directory what it means to
    // the verifier.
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

manifest::FoundIn FindsTheReport(const CheckPlaces& places, const manifest::ListEntry& entry,
                                 const manifest::EntryCheck& check)
{
    if (!places.ReportHeld())
        return manifest::FoundIn::Nowhere;
    const std::string name = manifest::NativeFileName(entry.FileName);
    if (name.find('\0') != std::string::npos)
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

std::string FoundPath(const CheckPlaces& places, const manifest::ListEntry& entry, const manifest::EntryCheck& check)
{
    const std::string name = manifest::NativeFileName(entry.FileName);
    const manifest::Locations& where = places.where;
    if (check.foundIn == manifest::FoundIn::Start)
        return platform::ResolveName(where.startDir, name);
    return platform::ResolveName(platform::ResolveName(where.startDir, where.listDir), name);
}

}  // namespace engine
