// The workers of check and create never hold one file in two workers,
// whatever names reach it.
#include "crcdat/Commands.h"
#include "crcdat/Progress.h"
#include "platform/Seam.h"
#include "support/ReferenceCrc.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::WriteFile;

// How many workers hold a file open at once: each open, and each file sent
// to the queue of many reads, waits a while for a second holder to arrive,
// so any overlap the gate allows is seen. With `queue` false there is no
// such queue and every file is opened and read in turn.
class Holders {
public:
    explicit Holders(bool queue = true)
    {
        platform::seam::SetHook([this, queue](platform::seam::Operation op, const std::string& name) {
            if (op == platform::seam::Operation::QueuedRead && name.empty())
                return !queue;
            if (op == platform::seam::Operation::OpenExclusive || op == platform::seam::Operation::QueuedRead)
                Hold();
            return false;
        });
    }
    ~Holders() { platform::seam::SetHook(nullptr); }
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;

    int Most() const { return most_; }

private:
    void Hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        most_ = std::max(most_, ++now_);
        arrived_.notify_all();
        arrived_.wait_for(lock, std::chrono::milliseconds(150), [this] { return now_ > 1; });
        --now_;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    int now_ = 0;
    int most_ = 0;
};

// The file's size, and whether the queue of many reads is there: a small
// file goes through the queue, a large one is read in blocks.
struct GateCase {
    std::size_t size;
    bool queue;
};

class Gate : public ::testing::TestWithParam<GateCase> {
protected:
    void SetUp() override
    {
        before_ = fs::current_path();
        fs::create_directories(start_);
        WriteFile(pkg_ / "big.bin", testsupport::PatternBytes(GetParam().size, 7));
        // Two names of one file, on Windows too, where only a look at the
        // file itself tells that they are one.
        fs::create_hard_link(pkg_ / "big.bin", pkg_ / "hard.bin");
#ifndef _WIN32
        fs::create_symlink("big.bin", pkg_ / "link.bin");
#endif
        fs::current_path(start_);
    }
    void TearDown() override { fs::current_path(before_); }

    testsupport::TempDir root_;
    fs::path start_ = root_.path() / "start";
    fs::path pkg_ = root_.path() / "pkg";
    fs::path before_;
};

TEST_P(Gate, CheckNeverHoldsOneFileInTwoWorkers)
{
    const std::string crc = testsupport::CrcHexOf(testsupport::PatternBytes(GetParam().size, 7));
    // One file by five names or more: through a link and a hard link on
    // POSIX, by a hard link, letter case and a trailing dot, which Windows
    // drops, there.
#ifdef _WIN32
    const char* const others[] = {"hard.bin", "BIG.BIN", "big.bin."};
#else
    const char* const others[] = {"link.bin", "hard.bin"};
#endif
    std::string manifest = "big.bin=" + crc + "\r\n" + (pkg_ / "big.bin").string() + "=" + crc + "\r\n.\\big.bin=" + crc + "\r\n";
    for (const char* name : others)
        manifest += name + ("=" + crc + "\r\n");
    WriteFile(pkg_ / "crc.dat", manifest);
    crcdat::CheckOptions options;
    options.dir = pkg_.string();
    options.status = true;
    crcdat::CommonOptions common;
    common.jobs = 4;
    common.progress = crcdat::ProgressMode::Never;
    const Holders holders(GetParam().queue);
    EXPECT_EQ(crcdat::RunCheck(options, common), crcdat::ExitCode::Passed);
    EXPECT_EQ(holders.Most(), 1);
}

TEST_P(Gate, CreateNeverHoldsOneFileInTwoWorkers)
{
    crcdat::CreateOptions options;
    options.dir = pkg_.string();
    options.output = (root_.path() / "out.dat").string();
    crcdat::CommonOptions common;
    common.jobs = 3;
    common.progress = crcdat::ProgressMode::Never;
    const Holders holders(GetParam().queue);
    EXPECT_EQ(crcdat::RunCreate(options, common), crcdat::ExitCode::Passed);
    EXPECT_EQ(holders.Most(), 1);
    const std::string crc = testsupport::CrcHexOf(testsupport::PatternBytes(GetParam().size, 7));
    EXPECT_NE(testsupport::ReadFile(root_.path() / "out.dat").find("hard.bin=" + crc + "\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SizesAndQueue, Gate,
                         ::testing::Values(GateCase{100000, true}, GateCase{100000, false}, GateCase{300000, true}),
                         [](const ::testing::TestParamInfo<GateCase>& param) {
                             return std::to_string(param.param.size) + (param.param.queue ? "_queue" : "_in_turn");
                         });

// create reads small files through the queue of many reads where the
// system has one, and the rest in blocks; with the queue or without, with
// the sizes from the walk or learnt from each open file, the manifest is
// the same and holds what each file holds when it is read, also for files
// that change after the walk saw them.
TEST(CreateReads, TheSameManifestWithTheQueueAndWithout)
{
    testsupport::TempDir root;
    const fs::path pkg = root.path() / "pkg";
    const std::map<std::string, std::string> files = {
        {"empty.bin", ""},
        {"one.bin", "1"},
        {"page.bin", testsupport::PatternBytes(4096, 1)},
        {"limit.bin", testsupport::PatternBytes(128 * 1024, 2)},
        {"over.bin", testsupport::PatternBytes(128 * 1024 + 1, 3)},
        {"large.bin", testsupport::PatternBytes(1 << 20, 4)},
        {"grows.bin", testsupport::PatternBytes(5000, 5)},
        {"shrinks.bin", testsupport::PatternBytes(6000, 6)},
        {"outgrows.bin", testsupport::PatternBytes(100, 7)},
    };
    // What a read finds once the change after the walk is made.
    std::map<std::string, std::string> read = files;
    read["grows.bin"] += "more";
    read["shrinks.bin"].resize(3000);
    read["outgrows.bin"] += testsupport::PatternBytes(200000, 8);
    const std::map<std::string, std::function<void()>> changes = {
        {"grows.bin", [&] { WriteFile(pkg / "grows.bin", read["grows.bin"]); }},
        {"shrinks.bin", [&] { fs::resize_file(pkg / "shrinks.bin", 3000); }},
        {"outgrows.bin", [&] { WriteFile(pkg / "outgrows.bin", read["outgrows.bin"]); }},
    };

    std::string expected;
    for (const auto& [name, content] : read)
        expected += name + "=" + testsupport::CrcHexOf(content) + "\r\n";
    for (const bool queue : {true, false}) {
        for (const bool sizes : {false, true}) {
            SCOPED_TRACE(std::string(queue ? "queue" : "in turn") + (sizes ? ", sizes from the walk" : ""));
            fs::remove_all(pkg);
            for (const auto& [name, content] : files)
                WriteFile(pkg / name, content);
            std::map<std::string, std::function<void()>> pending = changes;
            std::set<std::string> queued;
            std::mutex mutex;
            platform::seam::SetHook([&](platform::seam::Operation op, const std::string& name) {
                using Op = platform::seam::Operation;
                if (op == Op::QueuedRead && name.empty())
                    return !queue;
                if (op != Op::QueuedRead && op != Op::OpenExclusive)
                    return false;
                const std::lock_guard<std::mutex> lock(mutex);
                if (op == Op::QueuedRead)
                    queued.insert(name);
                if (const auto change = pending.find(name); change != pending.end()) {
                    change->second();
                    pending.erase(change);
                }
                return false;
            });
            crcdat::CreateOptions options;
            options.dir = pkg.string();
            options.output = (root.path() / "out.dat").string();
            options.force = true;
            crcdat::CommonOptions common;
            common.jobs = 2;
            // Progress shown makes the walk learn every size.
            common.progress = sizes ? crcdat::ProgressMode::Always : crcdat::ProgressMode::Never;
            ::testing::internal::CaptureStderr();
            const crcdat::ExitCode code = crcdat::RunCreate(options, common);
            ::testing::internal::GetCapturedStderr();
            platform::seam::SetHook(nullptr);
            EXPECT_EQ(code, crcdat::ExitCode::Passed);
            EXPECT_EQ(testsupport::ReadFile(root.path() / "out.dat"), expected);
            if (queue && !queued.empty()) {
                for (const char* name : {"page.bin", "limit.bin", "grows.bin"})
                    EXPECT_EQ(queued.count(name), 1u) << name;
                // Every file is looked up before it is read, so one too
                // large for the queue is never sent there.
                EXPECT_EQ(queued.count("large.bin"), 0u);
                EXPECT_EQ(queued.count("over.bin"), 0u);
            } else if (queue) {
                std::cout << "no io_uring here: only reading in turn was checked\n";
            } else {
                EXPECT_TRUE(queued.empty());
            }
        }
    }
}

TEST(Progress, TheTotalIsAtLeastUntilEveryEntryIsLookedUp)
{
    // A missing entry adds nothing to read but still counts as looked up;
    // without it the total would stay "at least" and the time left hidden.
    crcdat::Progress progress(crcdat::ProgressMode::Never);
    progress.Start();
    progress.SetTotalFiles(3);
    progress.LearnSize(1000);
    progress.LearnSize(0);
    progress.AddBytes(250);
    progress.AddFiles(1);
    EXPECT_EQ(progress.Line(0.5), "1/3 files, 250 B of at least 1000 B");
    EXPECT_EQ(progress.Line(2), "1/3 files, 250 B of at least 1000 B, 125 B/s");
    progress.LearnSize(0);
    EXPECT_EQ(progress.Line(2), "1/3 files, 250 B of 1000 B, 125 B/s, 0:06 left");
}

}  // namespace
