// Work fanned out to threads: results in order whatever fails, every
// thread joined, and one file never held by two workers at once.
#include "engine/FileGate.h"
#include "engine/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

TEST(RunOrdered, ResultsComeBackInOrderForAnyNumberOfWorkers)
{
    for (const unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        int nextItem = 0;
        std::vector<int> emitted;
        engine::RunOrdered<int, int>(
            threads, 5, [&]() -> std::optional<int> { return nextItem < 200 ? std::optional<int>(nextItem++) : std::nullopt; },
            [](const int& item, unsigned) { return item * 2; },
            [&](const int& item, int& result) {
                EXPECT_EQ(result, item * 2);
                emitted.push_back(item);
                return true;
            });
        ASSERT_EQ(emitted.size(), 200u);
        EXPECT_TRUE(std::is_sorted(emitted.begin(), emitted.end()));
    }
}

TEST(RunOrdered, OrderHoldsWhenLaterItemsFinishFirstAndTheWindowBoundsWhatIsInFlight)
{
    // Each item takes longer the earlier it is, so results come back in
    // reverse within the window; they must still leave in order, and never
    // more than the window's worth may have been handed out unemitted.
    constexpr std::size_t kWindow = 6;
    int nextItem = 0;
    std::size_t emittedCount = 0;
    std::size_t mostInFlight = 0;
    std::vector<int> emitted;
    engine::RunOrdered<int, int>(
        3, kWindow,
        [&]() -> std::optional<int> {
            if (nextItem == 60)
                return std::nullopt;
            mostInFlight = std::max(mostInFlight, static_cast<std::size_t>(nextItem + 1) - emittedCount);
            return nextItem++;
        },
        [](const int& item, unsigned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(6 - item % 6));
            return item;
        },
        [&](const int& item, int&) {
            emitted.push_back(item);
            ++emittedCount;
            return true;
        });
    ASSERT_EQ(emitted.size(), 60u);
    EXPECT_TRUE(std::is_sorted(emitted.begin(), emitted.end()));
    EXPECT_LE(mostInFlight, kWindow);
}

TEST(RunOrdered, AFalseFromEmitStopsTheRun)
{
    int nextItem = 0;
    std::vector<int> emitted;
    engine::RunOrdered<int, int>(
        2, 4, [&]() -> std::optional<int> { return nextItem < 1000 ? std::optional<int>(nextItem++) : std::nullopt; },
        [](const int& item, unsigned) { return item; },
        [&](const int& item, int&) {
            emitted.push_back(item);
            return item < 9;
        });
    EXPECT_EQ(emitted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_LT(nextItem, 1000) << "items were still taken after the stop";
}

TEST(RunOrdered, AnExceptionAnywhereReachesTheCallerWithEveryThreadJoined)
{
    // Left joinable, a thread would end the program in std::terminate.
    enum class Where { Next, Work, Emit };
    for (const Where where : {Where::Next, Where::Work, Where::Emit}) {
        SCOPED_TRACE(static_cast<int>(where));
        int nextItem = 0;
        const auto run = [&] {
            engine::RunOrdered<int, int>(
                4, 8,
                [&]() -> std::optional<int> {
                    if (where == Where::Next && nextItem == 50)
                        throw std::bad_alloc();
                    return nextItem < 100 ? std::optional<int>(nextItem++) : std::nullopt;
                },
                [&](const int& item, unsigned) {
                    if (where == Where::Work && item == 30)
                        throw std::bad_alloc();
                    return item;
                },
                [&](const int& item, int&) {
                    if (where == Where::Emit && item == 10)
                        throw std::bad_alloc();
                    return true;
                });
        };
        EXPECT_THROW(run(), std::bad_alloc);
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
TEST(WorkersDeathTest, AThreadThatCannotStartIsAnErrorNotACrash)
{
    // With little address space, the stacks of a thousand threads cannot
    // be had: the constructor throws a message once it has ended and
    // joined the threads it started, instead of std::terminate.
    const auto attempt = [] {
        const rlimit limit{std::size_t{256} << 20, std::size_t{256} << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        bool finishing = false;
        std::mutex mutex;
        std::condition_variable told;
        const auto work = [&](unsigned) {
            std::unique_lock<std::mutex> lock(mutex);
            told.wait(lock, [&] { return finishing; });
        };
        const auto finish = [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            finishing = true;
            told.notify_all();
        };
        try {
            const engine::Workers workers(1000, work, finish);
        } catch (const std::runtime_error& e) {
            std::fputs(e.what(), stderr);
            std::_Exit(std::string(e.what()).find("cannot start 1000 threads") == 0 ? 0 : 1);
        }
        std::_Exit(2);
    };
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), "cannot start 1000 threads");
}
#endif

// A gate of one slot sends every file but the first the slow way; the
// usual gate mostly the fast way. Both must keep each file to one holder.
class Gate : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Gate, NeverLetsTwoHoldersOfOneFileThrough)
{
    engine::FileGate gate(GetParam());
    constexpr int kFiles = 5;
    std::atomic<int> holders[kFiles] = {};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < 3000; ++i) {
                const int file = static_cast<int>((i * 7 + t) % kFiles);
                const engine::FileGate::Pass pass = gate.Enter({1, static_cast<std::uint64_t>(file) + 100});
                if (holders[file].fetch_add(1) != 0)
                    ++overlaps;
                std::this_thread::yield();
                holders[file].fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_P(Gate, OtherFilesNeverWait)
{
    // One thread holds many files at once, and has nothing to give back:
    // a wait for any file but one it holds would never end.
    engine::FileGate gate(GetParam());
    std::vector<engine::FileGate::Pass> held;
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (std::uint64_t inode = 1; inode <= 2000; ++inode)
            held.push_back(gate.Enter({7, inode}));
        done = true;
    });
    for (int waited = 0; !done && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) {
        ADD_FAILURE() << "a file waited for other files";
        std::_Exit(1);
    }
    other.join();
    // And a second thread, meanwhile, for files no one holds.
    std::thread second([&] { const engine::FileGate::Pass pass = gate.Enter({7, 5000}); });
    second.join();
}

TEST_P(Gate, AHolderThatMeetsItsOwnFileGivesItBackFirst)
{
    engine::FileGate gate(GetParam());
    std::vector<engine::FileGate::Pass> held;
    held.push_back(gate.Enter({3, 30}));
    held.push_back(gate.Enter({3, 31}));
    int gaveBack = 0;
    std::optional<engine::FileGate::Pass> again;
    again.emplace(gate.Enter({3, 30}, [&] {
        ++gaveBack;
        held.clear();
    }));
    EXPECT_EQ(gaveBack, 1);
    // Held again: another thread must wait until it goes.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        const engine::FileGate::Pass pass = gate.Enter({3, 30});
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    again.reset();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(FileGate, AFileOfUnknownIdentityPassesAtOnce)
{
    engine::FileGate gate;
    const engine::FileGate::Pass first = gate.Enter({});
    const engine::FileGate::Pass second = gate.Enter({}, [] { ADD_FAILURE() << "waited"; });
}

INSTANTIATE_TEST_SUITE_P(Slots, Gate, ::testing::Values(std::size_t{1}, engine::FileGate::kSlots),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return param.param == 1 ? std::string("OneSlot") : std::string("Usual");
                         });

}  // namespace
