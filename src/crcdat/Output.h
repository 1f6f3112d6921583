// Where a manifest goes. A regular file is written beside its target
// under a temporary name and renamed into place only when complete, so no
// run, interrupted or failed, leaves a partial manifest there. Standard
// output, a pipe or a device is written directly and never replaced.
#pragma once

#include "platform/Files.h"

#include <string>

namespace crcdat {

class ManifestOutput {
public:
    // `target` is a file name or "-" for standard output.
    explicit ManifestOutput(std::string target);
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
    const std::string& Target() const { return target_; }

private:
    bool Fail(const std::string& what);

    std::string target_;
    std::string temporary_;
    bool toStdout_;
    bool direct_ = false;  // an existing file that is not a regular one
    platform::File file_;
    std::string error_;
};

}  // namespace crcdat
