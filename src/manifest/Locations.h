// Where a run's files are: the start directory, the manifest's directory,
// and the names a manifest writes.
#pragma once

#include <cstddef>
#include <string>

namespace manifest {

// The run's two files: the manifest in the manifest's directory, and the
// report the verifier writes in the start directory.
inline constexpr const char* kManifestName = "crc.dat";
inline constexpr const char* kReportName = "handler.ini";

// The verifier opens names with the ANSI calls of Windows, which take no
// name of this many characters or more.
inline constexpr std::size_t kWindowsNameLimit = 260;

struct NormalisedDir {
    std::string dir;
    std::string fileName;  // the full name of `fileName` inside `dir`
};

// A name of three characters or fewer (a root such as C:\ or /, a bare
// drive such as D:) gets a trailing separator if it lacks one; a longer
// name loses one trailing separator. The file name is joined with exactly
// one separator either way.
NormalisedDir NormaliseDir(const std::string& dir, const std::string& fileName);

// The name the system should look up for a name written in a manifest. On
// POSIX a backslash separates directories too, since manifests are often
// written on Windows.
std::string NativeFileName(const std::string& manifestName);

// The two directories a listed file is looked for in, normalised.
struct Locations {
    std::string startDir;
    std::string listDir;  // as given: relative names are taken from startDir
};

}  // namespace manifest
