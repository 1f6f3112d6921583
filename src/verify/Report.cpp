#include "verify/Report.h"

#include "manifest/Verdict.h"

namespace crcunit1 {
namespace {
// Lines normally wait for Close; a very long one (a huge file name) is
// written out early rather than held whole a second time.
constexpr std::size_t kFlushThreshold = std::size_t{64} * 1024;
}  // namespace

void ReportWriter::Open(const std::string& reportPath)
{
    file_ = platform::File::Create(reportPath);
    buffer_.clear();
    lost_ = !file_.IsOpen();
}

void ReportWriter::WriteHeader(const std::string& startDir, const std::string& listDir)
{
    WriteLine("[crc]");
    // A name holding a line break would make lines of its own.
    WriteLine(manifest::ReportName(startDir) + ' ' + manifest::ReportName(listDir));
}

void ReportWriter::WriteFailure(const std::string& reason)
{
    WriteLine("test=0");
    WriteLine("error=" + reason);
}

void ReportWriter::WritePass() { WriteLine("test=1"); }

bool ReportWriter::Close()
{
    Flush();
    if (!file_.Close())
        lost_ = true;
    return !lost_;
}

void ReportWriter::WriteLine(const std::string& text)
{
    if (!file_.IsOpen())
        return;
    buffer_ += text;
    buffer_ += "\r\n";
    if (buffer_.size() >= kFlushThreshold)
        Flush();
}

void ReportWriter::Flush()
{
    // A failed write loses what was waiting; later lines are still tried.
    if (!buffer_.empty() && !file_.Write(buffer_.data(), buffer_.size()))
        lost_ = true;
    buffer_.clear();
}

}  // namespace crcunit1
