// Progress on standard error while crcdat runs: files and bytes done (of
// the total, or of at least what is known of it), the rate and the time
// left once they mean something, redrawn at most ten times a second by a
// thread of its own, and cleared at the end.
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

    // Whether the line is drawn at all: work that only the line needs can
    // be skipped otherwise.
    bool Shown() const { return shown_; }

    void Start();
    // The number of files, once known.
    void SetTotalFiles(std::uint64_t files);
    // The size of one more of the files: the total of bytes is "at least"
    // the sizes learnt until every file's size is.
    void LearnSize(std::uint64_t bytes);
    // Bytes as they are read, files as they are done; any thread.
    void AddBytes(std::uint64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
    void AddFiles(std::uint64_t files) { files_.fetch_add(files, std::memory_order_relaxed); }
    // Clears the line and stops redrawing.
    void Finish();

    // Runs `print` (which writes to a stream that may share the terminal)
    // with the progress line out of the way.
    void Print(const std::function<void()>& print);

    // The line as it would be drawn after `seconds`, for the tests.
    std::string Line(double seconds) const;

private:
    void Draw();
    void Clear();

    bool shown_;
    std::atomic<std::uint64_t> files_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> totalFiles_{0};  // 0: not known yet
    std::atomic<std::uint64_t> sizesLearnt_{0};
    std::atomic<std::uint64_t> bytesLearnt_{0};
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace crcdat
