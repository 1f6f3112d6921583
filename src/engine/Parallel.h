// Work fanned out to threads, results back in order.
#pragma once

#include "platform/Files.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

// The number of workers for -j: `asked`, or one per CPU when 0.
unsigned WorkerCount(unsigned asked);

// Threads that run `work` each and are always joined: by Join, once they
// have run out of work, which passes on the first exception a thread let
// out; or by the destructor when the owner leaves early (an exception), or
// by the constructor when a thread cannot be started, each after `finish`
// has told the threads to end.
class Workers {
public:
    Workers(unsigned count, std::function<void(unsigned worker)> work, std::function<void()> finish);
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers();

    void Join();

private:
    void EndAll();
    void JoinAll();

    std::function<void(unsigned)> work_;
    std::function<void()> finish_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// What a worker takes items from and gives their results to, for workers
// that hold many items at once (RunOrderedFed).
template <class Item, class Result>
class WorkFeed {
public:
    struct Ticket {
        const Item* item;  // lives until its result has been given
        void* slot;
    };

    // The next item to work on. When none is waiting: waits for one when
    // `wait`, and gives none at once otherwise. None once the run closes.
    virtual std::optional<Ticket> Take(bool wait) = 0;
    // The result of an item taken, once.
    virtual void Give(const Ticket& ticket, Result result) = 0;

protected:
    WorkFeed() = default;
    WorkFeed(const WorkFeed&) = delete;
    WorkFeed& operator=(const WorkFeed&) = delete;
    ~WorkFeed() = default;
};

// Runs items through `worker` on `threads` threads while the calling thread
// feeds them in and takes the results out in the order the items came.
// At most `window` items are in flight, so memory does not grow with the
// number of items, whatever their order of completion.
//
//   next()            the next item, none at the end (calling thread)
//   worker(feed, w)   worker w's whole work: takes items from `feed` and
//                     gives their results back, in any order, until the
//                     feed gives none
//   emit(item, out)   one result, in order (calling thread); false stops
//                     the run: items not yet emitted are dropped
//   tick()            asked on the calling thread at least every
//                     kLongestHold while the run goes on; false stops it
//                     as emit does. May be empty.
//
// An exception from any of them ends the run: the workers finish what they
// hold and are joined, and the exception goes on to the caller.
//
// Small items take microseconds, so the threads wake each other as seldom
// as they can: the window is filled and drained in bulk, and the calling
// thread sleeps until half the window is ready (or all that is left), or
// for kLongestHold at most, after which whatever is ready in order goes
// out. The items are read in without the lock, so that workers can hand
// back results meanwhile.
inline constexpr std::chrono::milliseconds kLongestHold{100};

template <class Item, class Result>
void RunOrderedFed(unsigned threads, std::size_t window, const std::function<std::optional<Item>()>& next,
                   const std::function<void(WorkFeed<Item, Result>& feed, unsigned worker)>& worker,
                   const std::function<bool(const Item&, Result&)>& emit, const std::function<bool()>& tick = {})
{
    struct Slot {
        Item item;
        std::optional<Result> result;
    };
    using Ticket = typename WorkFeed<Item, Result>::Ticket;

    class Feed final : public WorkFeed<Item, Result> {
    public:
        explicit Feed(std::size_t window) : batch(window / 2 > 0 ? window / 2 : 1) {}

        std::optional<Ticket> Take(bool wait) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                if (closing)
                    return std::nullopt;
                if (firstUntaken < slots.size()) {
                    // A deque keeps references to its elements while only
                    // its ends change, so the slot stays where it is while
                    // the lock is out.
                    Slot& slot = slots[firstUntaken++];
                    return Ticket{&slot.item, &slot};
                }
                if (!wait)
                    return std::nullopt;
                ++idleWorkers;
                workReady.wait(lock, [&] { return closing || firstUntaken < slots.size(); });
                --idleWorkers;
            }
        }

        void Give(const Ticket& ticket, Result result) override
        {
            const std::lock_guard<std::mutex> lock(mutex);
            static_cast<Slot*>(ticket.slot)->result = std::move(result);
            while (readyPrefix < slots.size() && slots[readyPrefix].result)
                ++readyPrefix;
            if (waitingForResults && EnoughReady())
                resultsReady.notify_one();
        }

        // Whether the calling thread has enough to do to be woken.
        bool EnoughReady() const
        {
            return failure || (readyPrefix >= std::min(batch, slots.size()) && readyPrefix > 0);
        }

        void Fail(std::exception_ptr thrown)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::move(thrown);
            resultsReady.notify_one();
        }

        void Close()
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            workReady.notify_all();
        }

        const std::size_t batch;
        std::mutex mutex;
        std::condition_variable workReady;
        std::condition_variable resultsReady;
        std::deque<Slot> slots;        // in order; the front is the next to emit
        std::size_t firstUntaken = 0;  // index into slots
        std::size_t readyPrefix = 0;   // slots at the front that have their result
        std::size_t idleWorkers = 0;
        bool waitingForResults = false;
        bool closing = false;
        std::exception_ptr failure;  // the first exception of a worker
    };

    Feed feed(window);
    const auto work = [&](unsigned w) {
        try {
            worker(feed, w);
        } catch (...) {
            feed.Fail(std::current_exception());
        }
    };
    Workers pool(threads, work, [&feed] { feed.Close(); });

    bool more = true;
    bool stopped = false;
    std::vector<Slot> incoming;
    std::vector<Slot> done;
    std::size_t inFlight = 0;  // slots.size() as the calling thread last saw it
    while (!stopped && (more || inFlight > 0)) {
        while (more && inFlight + incoming.size() < window) {
            std::optional<Item> item = next();
            if (item)
                incoming.push_back({std::move(*item), std::nullopt});
            else
                more = false;
        }
        std::unique_lock<std::mutex> lock(feed.mutex);
        if (!incoming.empty()) {
            for (Slot& slot : incoming)
                feed.slots.push_back(std::move(slot));
            incoming.clear();
            if (feed.idleWorkers > 0)
                feed.workReady.notify_all();
        }
        if (!feed.EnoughReady() && (more || feed.readyPrefix < feed.slots.size())) {
            feed.waitingForResults = true;
            // A result at the front that waits this long goes out without
            // the rest of its batch: a large file must not hold back what
            // is done before it.
            feed.resultsReady.wait_for(lock, kLongestHold, [&] {
                return feed.EnoughReady() || (!more && feed.readyPrefix == feed.slots.size());
            });
            feed.waitingForResults = false;
        }
        if (feed.failure)
            std::rethrow_exception(feed.failure);
        for (; feed.readyPrefix > 0; --feed.readyPrefix, --feed.firstUntaken) {
            done.push_back(std::move(feed.slots.front()));
            feed.slots.pop_front();
        }
        inFlight = feed.slots.size();
        lock.unlock();
        for (Slot& slot : done) {
            if (!stopped && !emit(slot.item, *slot.result))
                stopped = true;
        }
        done.clear();
        if (!stopped && tick && !tick())
            stopped = true;
    }
    // Workers finish what they hold; what is left is dropped.
    feed.Close();
    pool.Join();
}

// The same for workers that take one item at a time:
//
//   work(item, w)    the result of one item on worker w (any worker)
template <class Item, class Result>
void RunOrdered(unsigned threads, std::size_t window, const std::function<std::optional<Item>()>& next,
                const std::function<Result(const Item&, unsigned worker)>& work,
                const std::function<bool(const Item&, Result&)>& emit, const std::function<bool()>& tick = {})
{
    RunOrderedFed<Item, Result>(
        threads, window, next,
        [&work](WorkFeed<Item, Result>& feed, unsigned w) {
            while (const std::optional<typename WorkFeed<Item, Result>::Ticket> ticket = feed.Take(true))
                feed.Give(*ticket, work(*ticket->item, w));
        },
        emit, tick);
}

// Lets one thread at a time through for each file. The workers of one
// process must never hold the same file at once, whatever names they reach
// it by: each would find it locked by the other, which a single run of the
// verifier never sees.
class FileGate {
public:
    class Pass {
    public:
        Pass() = default;
        Pass(FileGate* gate, platform::FileId id) : gate_(gate), id_(id) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), id_(other.id_) {}
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass()
        {
            if (gate_ != nullptr)
                gate_->Leave(id_);
        }

    private:
        FileGate* gate_ = nullptr;
        platform::FileId id_;
    };

    // Waits while another thread holds the file `id` names; it is held
    // until the pass goes. A file whose identity the system did not tell
    // (all zero) passes at once. When it must wait, `beforeWaiting` runs
    // first, without the gate's lock: a thread that holds passes of its
    // own gives them back there, so that two threads never wait for each
    // other.
    Pass Enter(const platform::FileId& id, const std::function<void()>& beforeWaiting = {})
    {
        if (id == platform::FileId{})
            return {};
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_.count(id) != 0 && beforeWaiting) {
            lock.unlock();
            beforeWaiting();
            lock.lock();
        }
        left_.wait(lock, [&] { return held_.count(id) == 0; });
        held_.insert(id);
        return {this, id};
    }

private:
    void Leave(const platform::FileId& id)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held_.erase(id);
        }
        left_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable left_;
    std::set<platform::FileId> held_;
};

}  // namespace engine
