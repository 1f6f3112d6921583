// Where a manifest goes. A regular file is written beside its target, as
// a file without a name where the system has them (Linux) and otherwise
// under a temporary name, and renamed into place only when complete, with
// the access of the file it replaces; so no run, interrupted, killed or
// failed, leaves a partial manifest there. A link to a file is written
// through, the same way, to the file it leads to. Standard output, a pipe
// or a device is written directly and never replaced.
#pragma once

#include "platform/Files.h"

#include <string>

namespace crcdat {

class ManifestOutput {
public:
    // `target` is a file name or "-" for standard output.
    explicit ManifestOutput(const std::string& target);
    ~ManifestOutput();  // removes an uncommitted temporary file
    ManifestOutput(const ManifestOutput&) = delete;
    ManifestOutput& operator=(const ManifestOutput&) = delete;

    // Whether the target is a regular file that exists (or a link to one).
    bool ReplacesAFile() const;

    // Opens for writing; false (with Error set) when that is not possible.
    bool Open();
    bool Write(const std::string& text);
    // Finishes the manifest: for a regular file, stores it on disk and
    // renames it into place. False (with Error set) on any failure; nothing
    // is left at the target then, or what was there before.
    bool Commit();

    const std::string& Error() const { return error_; }

private:
    bool Fail(const std::string& what);
    // Gives the unnamed file a temporary name beside the target.
    bool Name();

    std::string target_;
    std::string temporary_;
    bool toStdout_;
    bool direct_ = false;   // an existing file that is not a regular one
    bool unnamed_ = false;  // written without a name until Commit
    platform::File file_;
    std::string error_;
};

// The temporary name beside `target` of an output being written, and
// whether a file name is one: a walk never lists such a file, which only a
// run that died can have left.
std::string TemporaryName(const std::string& target, unsigned long process, int attempt);
bool IsTemporaryName(const std::string& name);

}  // namespace crcdat
