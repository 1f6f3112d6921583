// Progress on standard error while crcdat runs: files and bytes done (of
// the total where it is known), the rate and the time left, redrawn at
// most ten times a second by a thread of its own, and cleared at the end.
#pragma once

#include "crcdat/Options.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace crcdat {

class Progress {
public:
    // Shown when `mode` asks for it, or for Auto when standard error is a
    // terminal.
    explicit Progress(ProgressMode mode);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Totals where they are known before the work; 0 when not.
    void Start(std::uint64_t totalFiles, std::uint64_t totalBytes);
    void Add(std::uint64_t files, std::uint64_t bytes);
    // Clears the line and stops redrawing.
    void Finish();

    // Runs `print` (which writes to a stream that may share the terminal)
    // with the progress line out of the way.
    void Print(const std::function<void()>& print);

private:
    void Draw();
    void Clear();

    bool shown_;
    std::atomic<std::uint64_t> files_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::uint64_t totalFiles_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace crcdat
