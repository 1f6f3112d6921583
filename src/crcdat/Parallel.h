// Work fanned out to threads, results back in order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace crcdat {

// The number of workers for -j: `asked`, or one per CPU when 0.
unsigned WorkerCount(unsigned asked);

// Runs items through `work` on `threads` workers while the calling thread
// feeds them in and takes the results out in the order the items came.
// At most `window` items are in flight, so memory does not grow with the
// number of items, whatever their order of completion.
//
//   next()           the next item, none at the end (calling thread)
//   work(item, w)    the result of one item on worker w (any worker)
//   emit(item, out)  one result, in order (calling thread); false stops
//                    the run: items not yet emitted are dropped
//
// Small items take microseconds, so the threads wake each other as seldom
// as they can: the window is filled and drained in bulk, and the calling
// thread sleeps until half the window is ready (or all that is left).
template <class Item, class Result>
void RunOrdered(unsigned threads, std::size_t window, const std::function<std::optional<Item>()>& next,
                const std::function<Result(const Item&, unsigned worker)>& work,
                const std::function<bool(const Item&, Result&)>& emit)
{
    struct Slot {
        Item item;
        std::optional<Result> result;
    };
    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable resultsReady;
    std::deque<Slot> slots;        // in order; the front is the next to emit
    std::size_t firstUntaken = 0;  // index into slots
    std::size_t readyPrefix = 0;   // slots at the front that have their result
    std::size_t idleWorkers = 0;
    bool waitingForResults = false;
    bool closing = false;
    const std::size_t batch = window / 2 > 0 ? window / 2 : 1;

    // Whether the calling thread has enough to do to be woken.
    const auto enoughReady = [&] { return readyPrefix >= std::min(batch, slots.size()) && readyPrefix > 0; };

    const auto worker = [&](unsigned w) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (firstUntaken >= slots.size()) {
                if (closing)
                    return;
                ++idleWorkers;
                workReady.wait(lock, [&] { return closing || firstUntaken < slots.size(); });
                --idleWorkers;
                continue;
            }
            const std::size_t index = firstUntaken++;
            // A deque keeps references to its elements while only its ends
            // change, so the slot stays where it is while the lock is out.
            Slot& slot = slots[index];
            lock.unlock();
            Result result = work(slot.item, w);
            lock.lock();
            slot.result = std::move(result);
            while (readyPrefix < slots.size() && slots[readyPrefix].result)
                ++readyPrefix;
            if (waitingForResults && enoughReady())
                resultsReady.notify_one();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back(worker, w);

    bool more = true;
    bool stopped = false;
    std::vector<Slot> done;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopped && (more || !slots.empty())) {
        const std::size_t before = slots.size();
        while (more && slots.size() < window) {
            std::optional<Item> item = next();
            if (item)
                slots.push_back({std::move(*item), std::nullopt});
            else
                more = false;
        }
        if (slots.size() > before && idleWorkers > 0)
            workReady.notify_all();
        if (!enoughReady() && (more || readyPrefix < slots.size())) {
            waitingForResults = true;
            resultsReady.wait(lock, [&] { return enoughReady() || (!more && readyPrefix == slots.size()); });
            waitingForResults = false;
        }
        for (; readyPrefix > 0; --readyPrefix, --firstUntaken) {
            done.push_back(std::move(slots.front()));
            slots.pop_front();
        }
        lock.unlock();
        for (Slot& slot : done) {
            if (!stopped && !emit(slot.item, *slot.result))
                stopped = true;
        }
        done.clear();
        lock.lock();
    }
    // Workers finish what they hold; what is left is dropped.
    closing = true;
    firstUntaken = slots.size();
    workReady.notify_all();
    lock.unlock();
    for (std::thread& t : workers)
        t.join();
}

}  // namespace crcdat

namespace crcdat {

// Lets one thread at a time through for each key. The workers of one
// process must never hold the same file at once: each would find it locked
// by the other, which a single run of the verifier never sees.
class KeyGate {
public:
    class Pass {
    public:
        Pass(KeyGate& gate, std::string key) : gate_(gate), key_(std::move(key)) {}
        ~Pass() { gate_.Leave(key_); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        KeyGate& gate_;
        std::string key_;
    };

    // Waits while another thread holds `key`; the key is held until the
    // pass goes.
    std::unique_ptr<Pass> Enter(const std::string& key)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        left_.wait(lock, [&] { return held_.count(key) == 0; });
        held_.insert(key);
        return std::make_unique<Pass>(*this, key);
    }

private:
    void Leave(const std::string& key)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held_.erase(key);
        }
        left_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable left_;
    std::set<std::string> held_;
};

}  // namespace crcdat
