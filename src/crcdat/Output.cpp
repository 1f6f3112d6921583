#include "crcdat/Output.h"

#include "platform/Process.h"

#include <cstdio>
#include <utility>

namespace crcdat {

ManifestOutput::ManifestOutput(std::string target) : target_(std::move(target)), toStdout_(target_ == "-") {}

ManifestOutput::~ManifestOutput()
{
    if (!temporary_.empty()) {
        file_.Close();
        platform::RemoveFile(temporary_);
    }
}

bool ManifestOutput::ReplacesAFile() const { return !toStdout_ && platform::FindFile(target_).has_value(); }

bool ManifestOutput::Fail(const std::string& what)
{
    error_ = what + ": " + platform::LastErrorText();
    return false;
}

bool ManifestOutput::Open()
{
    if (toStdout_)
        return true;
    const std::optional<platform::FileStatus> linked = platform::LinkStatus(target_);
    if (linked && !platform::FindFile(target_)) {
        // A pipe, a device, or a link to one: written where it is.
        if (platform::IdentifyDirectory(target_)) {
            error_ = target_ + " is a directory";
            return false;
        }
        direct_ = true;
        file_ = platform::File::OpenOutput(target_);
        return file_.IsOpen() || Fail("cannot open " + target_);
    }
    // Beside the target, so that the rename stays within one file system.
    for (int attempt = 0; attempt < 100 && !file_.IsOpen(); ++attempt) {
        temporary_ = target_ + ".tmp-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(attempt);
        file_ = platform::File::CreateNew(temporary_);
    }
    if (!file_.IsOpen()) {
        temporary_.clear();
        return Fail("cannot create a temporary file beside " + target_);
    }
    return true;
}

bool ManifestOutput::Write(const std::string& text)
{
    if (toStdout_) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
            error_ = "cannot write to standard output";
            return false;
        }
        return true;
    }
    return file_.Write(text.data(), text.size()) || Fail("cannot write " + (direct_ ? target_ : temporary_));
}

bool ManifestOutput::Commit()
{
    if (toStdout_) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            error_ = "cannot write to standard output";
            return false;
        }
        return true;
    }
    if (direct_)
        return file_.Close() || Fail("cannot write " + target_);
    if (!file_.Sync())
        return Fail("cannot store " + temporary_);
    if (!file_.Close())
        return Fail("cannot write " + temporary_);
    if (!platform::ReplaceFile(temporary_, target_))
        return Fail("cannot rename " + temporary_ + " to " + target_);
    temporary_.clear();
    return true;
}

}  // namespace crcdat
