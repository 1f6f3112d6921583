// Work fanned out to threads, results back in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
    std::condition_variable resultReady;
    std::deque<Slot> slots;  // in order; the front is the next to emit
    std::size_t firstUntaken = 0;  // index into slots
    bool closing = false;

    const auto worker = [&](unsigned w) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            workReady.wait(lock, [&] { return closing || firstUntaken < slots.size(); });
            if (firstUntaken >= slots.size())
                return;
            Slot& slot = slots[firstUntaken++];
            lock.unlock();
            Result result = work(slot.item, w);
            lock.lock();
            // A deque keeps references to its elements while only its ends
            // change, so the slot is still where it was.
            slot.result = std::move(result);
            resultReady.notify_one();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back(worker, w);

    bool more = true;
    bool stopped = false;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopped && (more || !slots.empty())) {
        if (!slots.empty() && slots.front().result) {
            Slot done = std::move(slots.front());
            slots.pop_front();
            --firstUntaken;
            lock.unlock();
            stopped = !emit(done.item, *done.result);
            lock.lock();
        } else if (more && slots.size() < window) {
            lock.unlock();
            std::optional<Item> item = next();
            lock.lock();
            if (item) {
                slots.push_back({std::move(*item), std::nullopt});
                workReady.notify_one();
            } else {
                more = false;
            }
        } else {
            resultReady.wait(lock, [&] { return slots.front().result.has_value(); });
        }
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
