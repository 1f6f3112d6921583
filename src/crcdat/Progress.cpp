#include "crcdat/Progress.h"

#include "crcdat/Messages.h"
#include "platform/Process.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace crcdat {
namespace {

std::string Bytes(double bytes)
{
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

}  // namespace

Progress::Progress(ProgressMode mode)
    : shown_(mode == ProgressMode::Always ||
             (mode == ProgressMode::Auto && platform::IsTerminal(platform::Stream::Error)))
{
}

Progress::~Progress() { Finish(); }

void Progress::Start(std::uint64_t totalFiles, std::uint64_t totalBytes)
{
    totalFiles_ = totalFiles;
    totalBytes_ = totalBytes;
    started_ = std::chrono::steady_clock::now();
    if (!shown_)
        return;
    running_ = true;
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (running_) {
            Draw();
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !running_; });
        }
    });
}

void Progress::Add(std::uint64_t files, std::uint64_t bytes)
{
    files_.fetch_add(files, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
}

void Progress::Finish()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        Clear();
    }
    wake_.notify_all();
    thread_.join();
}

void Progress::Print(const std::function<void()>& print)
{
    if (!shown_) {
        print();
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    Clear();
    print();
}

void Progress::Draw()
{
    const auto files = files_.load(std::memory_order_relaxed);
    const auto bytes = static_cast<double>(bytes_.load(std::memory_order_relaxed));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = seconds > 0 ? bytes / seconds : 0;
    std::string line = std::to_string(files);
    if (totalFiles_ > 0)
        line += "/" + std::to_string(totalFiles_);
    line += " files, " + Bytes(bytes);
    if (totalBytes_ > 0)
        line += " of " + Bytes(static_cast<double>(totalBytes_));
    line += ", " + Bytes(rate) + "/s";
    if (totalBytes_ > 0 && rate > 0 && bytes <= static_cast<double>(totalBytes_)) {
        const auto left = static_cast<long long>((static_cast<double>(totalBytes_) - bytes) / rate);
        char eta[32];
        (void)std::snprintf(eta, sizeof eta, ", %lld:%02lld left", left / 60, left % 60);
        line += eta;
    }
    ToError("\r" + line + "\x1b[K");
    (void)std::fflush(stderr);
    drawn_ = true;
}

void Progress::Clear()
{
    if (!drawn_)
        return;
    ToError("\r\x1b[K");
    (void)std::fflush(stderr);
    drawn_ = false;
}

}  // namespace crcdat
