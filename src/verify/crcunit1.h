// The verification run: where the run's files are, the check of every
// manifest entry, and the verdict in the report.
#pragma once

#include "verify/Manifest.h"

#include <cstdint>
#include <string>

namespace crcunit1 {

class ReportWriter;

// Every normal end of the process has this exit code, whatever the
// verdict: the verdict lives only in the report.
constexpr int kExitCode = 1;

// Every listed file is read in blocks of this size.
constexpr std::int32_t kBlockSize = 16384;

// Run-wide state, alive for the whole process.
extern std::string StartDir;    // current directory at start-up, normalised
extern std::string ListDir;     // the directory argument, normalised
extern std::string ReportPath;  // handler.ini in StartDir
extern std::string ListPath;    // crc.dat in ListDir
extern ListEntry CurrentEntry;  // the entry being checked
extern std::string ActualCrc;   // CRC text of the file last checksummed
extern bool Failed;             // set by the first failing entry

struct NormalisedDir {
    std::string dir;
    std::string fileName;  // the full name of `fileName` inside `dir`
};

// A name of three characters or fewer (a root such as C:\ or /, a bare
// drive such as D:) gets a trailing separator if it lacks one; a longer
// name loses one trailing separator. The file name is joined with exactly
// one separator either way.
NormalisedDir NormaliseDir(const std::string& dir, const std::string& fileName);

enum class EntryOutcome {
    Passed,
    NotFound,  // in neither the start directory nor the manifest's
    Mismatch,  // differing CRC text, or a file that could not be read whole
};

// Checks one entry: looks the file up in StartDir, then in ListDir, and
// compares its CRC text with the manifest's. Leaves ActualCrc set when the
// file was found.
EntryOutcome VerifyEntry(const ListEntry& entry);

// Checks the manifest at ListPath entry by entry until the first failure
// and writes the verdict.
void VerifyManifest(ReportWriter& report);

// The whole run, from the command line to the closed report. Returns when
// the run is over; the caller ends the process.
void RunVerification();

}  // namespace crcunit1
