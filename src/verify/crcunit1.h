// The verification run: its run-wide state, the check of every manifest
// entry, and the verdict in the report. The judgement itself is
// manifest::CheckEntry; this is the verifier's shell around it.
#pragma once

#include "manifest/CheckEntry.h"
#include "manifest/Manifest.h"

#include <cstdint>
#include <string>

namespace crcunit1 {

class ReportWriter;

using manifest::ListEntry;
using EntryOutcome = manifest::Outcome;

// Every listed file is read in blocks of this size.
constexpr std::int32_t kBlockSize = manifest::kVerifierBlockSize;

// Run-wide state, alive for the whole process.
extern std::string StartDir;    // current directory at start-up, normalised
extern std::string ListDir;     // the directory argument, normalised
extern std::string ReportPath;  // handler.ini in StartDir
extern std::string ListPath;    // crc.dat in ListDir
extern ListEntry CurrentEntry;  // the entry being checked
extern bool Failed;             // set by the first failing entry

// Checks one entry: lets pending messages through, then looks the file up
// in StartDir and in ListDir and compares its CRC text with the
// manifest's. `cwd` is where the loop's directory changes have left the
// process. Stopped when the session ends, before the entry or between two
// blocks of its file.
EntryOutcome VerifyEntry(const ListEntry& entry, manifest::ProcessDirectory& cwd);

// Checks the manifest at ListPath entry by entry until the first failure,
// and returns that entry's outcome (CurrentEntry holds the entry); Passed
// when every entry passed, Stopped when the session ended.
EntryOutcome VerifyManifest();

enum class RunEnd {
    NoArgument,        // nothing was done, no report written
    ReportWritten,     // the verdict is in handler.ini
    ReportNotWritten,  // the report could not be created or written whole
    SessionEnded,      // a shutdown or log-off cut the run short: no verdict
};

// The whole run, from the command line to the closed report. Returns when
// the run is over; the caller ends the process.
RunEnd RunVerification();

}  // namespace crcunit1
