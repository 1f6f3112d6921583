/*
 * Starts a group of threads and makes sure each is joined, whether the work ends by itself or is
 * cut short. The first exception is kept under the mutex until Join rethrows it.
 */
#include "engine/Parallel.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace engine {

unsigned WorkerCount(unsigned asked)
{
    if (asked > 0)
        return asked;
    const unsigned cpus = std::thread::hardware_concurrency();
    return cpus > 0 ? cpus : 1;
}

Workers::Workers(unsigned count, std::function<void(unsigned worker)> work, std::function<void()> finish)
    : work_(std::move(work)), finish_(std::move(finish))
{
    const auto run = [this](unsigned w) {
        try {
            work_(w);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
    };
    try {
        threads_.reserve(count);
        for (unsigned w = 0; w < count; ++w)
            threads_.emplace_back(run, w);
    } catch (const std::system_error& e) {
        // The destructor does not run for a constructor that throws, and destroying a thread still
        // joinable would terminate the process.
        EndAll();
        throw std::runtime_error("cannot start " + std::to_string(count) + " threads: " + e.what());
    } catch (...) {
        EndAll();
        throw;
    }
}

Workers::~Workers() { EndAll(); }

void Workers::EndAll()
{
    // Must precede the join, which would otherwise wait for threads still waiting for work. It
    // runs again on destruction after Join, so it has to bear repetition.
    finish_();
    JoinAll();
}

void Workers::JoinAll()
{
    for (std::thread& t : threads_) {
        if (t.joinable())
            t.join();
    }
}

void Workers::Join()
{
    JoinAll();
    if (failure_)
        std::rethrow_exception(failure_);
}

}  // namespace engine
