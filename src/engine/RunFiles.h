// What a check looks at, as the verifier would in the same start
// directory: the two directories, and the verifier's own two files, which
// it holds open for the whole run and so can never checksum.
#pragma once

#include "engine/CaseTwin.h"
#include "manifest/CheckEntry.h"
#include "manifest/Locations.h"
#include "platform/Files.h"

#include <memory>
#include <optional>
#include <string>

namespace engine {

struct CheckPlaces {
    manifest::Locations where;  // as the verifier writes them in its report
    platform::Directory start;
    platform::Directory list;
    std::string listPath;  // the manifest, as the verifier names it from the start directory
    // The verifier's handler.ini, which it creates before the first entry;
    // why it could not, when it could not.
    std::string reportPath;
    std::string reportRefusal;
    std::optional<platform::FileId> reportId;  // when it exists already

    // The names of the two directories' trees as listed for the hints of
    // missing entries, once per run.
    std::shared_ptr<CaseTwins> caseTwins = std::make_shared<CaseTwins>();

    bool ReportHeld() const { return reportRefusal.empty(); }
    manifest::Places Places() const { return {start, list}; }
};

// The places of a run started in `startDir` (empty: the current
// directory) with `listDir` as its argument.
CheckPlaces OpenPlaces(const std::string& startDir, const std::string& listDir);

// Where the lookup of `entry` that `check` made from the start directory,
// and then from the manifest's, reaches the verifier's report; Nowhere when
// it does not. A report that exists is known by its identity; one the
// verifier is still to create, by where the lookup of the name would lead.
manifest::FoundIn FindsTheReport(const CheckPlaces& places, const manifest::ListEntry& entry,
                                 const manifest::EntryCheck& check);

// The full name of the file an entry was found as, for people to read.
std::string FoundPath(const CheckPlaces& places, const manifest::ListEntry& entry, const manifest::EntryCheck& check);

}  // namespace engine
