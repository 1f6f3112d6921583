// Whether a report can be created is asked of the system by every run that
// predicts the verifier's verdict, often several at once in one start
// directory. Asking must never make another run's answer, or the
// verifier's own creation of its report, fail; a writer that holds the
// report must still be seen.
#include "platform/Files.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(CreateRefusal, LookingNeverRefusesAnotherLookOrACreate)
{
    const TempDir dir;
    const std::string report = (dir.path() / "handler.ini").string();
    WriteFile(report, "[crc]\r\n");
    constexpr int kRounds = 3000;
    std::atomic<int> refusedLooks{0};
    std::atomic<int> refusedCreates{0};
    const auto look = [&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!platform::CreateRefusal(report).empty())
                ++refusedLooks;
        }
    };
    {
        std::thread first(look);
        std::thread second(look);
        first.join();
        second.join();
    }
    EXPECT_EQ(refusedLooks.load(), 0) << "of " << 2 * kRounds << " looks";

    // Runs look once each, then spend a while on their files: a look
    // now and then, as runs in a loop beside the writer would make.
    std::atomic<bool> written{false};
    const auto lookNowAndThen = [&] {
        while (!written) {
            static_cast<void>(platform::CreateRefusal(report));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread first(lookNowAndThen);
    std::thread second(lookNowAndThen);
    for (int i = 0; i < kRounds; ++i) {
        platform::File file = platform::File::Create(report);
        if (!file.IsOpen())
            ++refusedCreates;
        file.Close();
    }
    written = true;
    first.join();
    second.join();
    EXPECT_EQ(refusedCreates.load(), 0) << "of " << kRounds << " creates";
}

TEST(CreateRefusal, SeesAWriterThatHoldsTheReport)
{
    const TempDir dir;
    const std::string report = (dir.path() / "handler.ini").string();
    platform::File writer = platform::File::Create(report);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_EQ(platform::CreateRefusal(report), "another run holds it");
    EXPECT_FALSE(platform::File::Create(report).IsOpen());
    writer.Close();
    EXPECT_EQ(platform::CreateRefusal(report), "");
}

}  // namespace
