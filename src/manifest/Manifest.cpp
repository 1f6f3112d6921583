#include "manifest/Manifest.h"

#include <algorithm>

namespace manifest {
namespace {
constexpr char kCR = '\x0D';
constexpr char kLF = '\x0A';
constexpr char kEndOfContent = '\x1A';
constexpr std::size_t kChunkSize = std::size_t{64} * 1024;
}  // namespace

ListEntry SplitListLine(const std::string& line)
{
    const std::size_t first = line.find('=');
    if (first == std::string::npos)
        return {line, {}};
    const std::size_t second = line.find('=', first + 1);
    const std::size_t crcLength = second == std::string::npos ? std::string::npos : second - first - 1;
    return {line.substr(0, first), line.substr(first + 1, crcLength)};
}

bool EndsLinesWithLf(const std::string& line)
{
    const std::size_t equals = line.find('=');
    return (!line.empty() && (line.front() == kLF || line.back() == kLF)) ||
           (equals != std::string::npos && line.find(kLF, equals) != std::string::npos);
}

bool ManifestReader::Open(const std::string& listPath) { return Open(platform::Directory::Current(), listPath); }

bool ManifestReader::Open(const platform::Directory& dir, const std::string& listPath)
{
    file_ = platform::File::OpenShared(dir, listPath);
    buffer_.resize(kChunkSize);
    pos_ = end_ = 0;
    consumed_ = 0;
    ended_ = endedAtMarker_ = false;
    lineNumber_ = 0;
    return file_.IsOpen();
}

bool ManifestReader::Fill()
{
    if (ended_)
        return false;
    // A read error ends the content, as the end of the file does.
    const std::int32_t n = file_.Read(buffer_.data(), static_cast<std::int32_t>(buffer_.size()));
    consumed_ += end_;
    pos_ = end_ = 0;
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(n);
    return true;
}

void ManifestReader::EndAtMarker()
{
    ended_ = true;
    endedAtMarker_ = true;
}

ListEntry ManifestReader::ReadEntry()
{
    line_.clear();
    lineEnd_ = "";
    ++lineNumber_;
    while (HasByte()) {
        const char* begin = buffer_.data() + pos_;
        const char* end = buffer_.data() + end_;
        const char* stop = std::find_if(begin, end, [](char c) { return c == kCR || c == kEndOfContent; });
        line_.append(begin, stop);
        pos_ += static_cast<std::size_t>(stop - begin);
        if (stop == end)
            continue;
        if (*stop == kEndOfContent) {
            EndAtMarker();
            break;
        }
        ++pos_;  // the CR
        lineEnd_ = "\r";
        if (HasByte() && buffer_[pos_] == kLF) {
            ++pos_;
            lineEnd_ = "\r\n";
        }
        break;
    }
    return SplitListLine(line_);
}

bool ManifestReader::AtEnd()
{
    if (HasByte() && buffer_[pos_] == kEndOfContent)
        EndAtMarker();
    return !HasByte();
}

void ManifestReader::Close()
{
    file_.Close();
    buffer_.clear();
    buffer_.shrink_to_fit();
    line_.clear();
    line_.shrink_to_fit();
}

}  // namespace manifest
