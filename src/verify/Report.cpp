#include "verify/Report.h"

namespace crcunit1 {
namespace {
// Lines normally wait for Close; a very long one (a huge file name) is
// written out early rather than held whole a second time.
constexpr std::size_t kFlushThreshold = std::size_t{64} * 1024;
}  // namespace

std::string ReasonListNotFound(const std::string& listDir) { return "crc.dat was not found in " + listDir; }

std::string ReasonFileNotFound(const std::string& fileName) { return "File could not be found: " + fileName; }

std::string ReasonCrcMismatch(const std::string& fileName) { return "CRC does not match in file " + fileName; }

void ReportWriter::Open(const std::string& reportPath)
{
    file_ = platform::File::Create(reportPath);
    buffer_.clear();
}

void ReportWriter::WriteHeader(const std::string& startDir, const std::string& listDir)
{
    WriteLine("[crc]");
    WriteLine(startDir + ' ' + listDir);
}

void ReportWriter::WriteFailure(const std::string& reason)
{
    WriteLine("test=0");
    WriteLine("error=" + reason);
}

void ReportWriter::WritePass() { WriteLine("test=1"); }

void ReportWriter::Close()
{
    Flush();
    file_.Close();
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
    if (!buffer_.empty())
        file_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

}  // namespace crcunit1
