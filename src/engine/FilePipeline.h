// The files one worker reads, many in flight at once where the system has
// a queue for it, each still read by one worker at a time (the gate). A
// file the queue does not take, or could not read whole, is the caller's
// to read the usual way, which keeps every verdict and every reason what
// the usual reading gives.
#pragma once

#include "engine/FileGate.h"
#include "platform/Files.h"
#include "platform/QueuedReads.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class FilePipeline {
public:
    // What becomes of one file: called with its content when the queue read
    // it whole (valid during the call only), or with null when the caller
    // is to read it, while the file's pass through the gate is held.
    using Done = std::function<void(const unsigned char* data, std::size_t size)>;

    // How a run reads: how many workers, and how many files each keeps in
    // flight at most (0: each reads its files in turn).
    struct Plan {
        unsigned threads = 1;
        unsigned depth = 0;
    };
    // The plan for `threads` workers (0: one per CPU) that fits in the
    // descriptors the process has free now, with some left for the rest of
    // it: each worker holds one file it reads in turn, or its queue and
    // the files in flight there. Fewer workers when even one file each
    // does not fit.
    static Plan PlanFor(unsigned threads);
    static Plan PlanFor(unsigned threads, std::size_t descriptorRoom);

    // A pipeline for the calling thread, one of the plan's workers, with
    // the plan's depth at most. Without a queue every file is the caller's.
    FilePipeline(FileGate& gate, const Plan& plan);
    FilePipeline(const FilePipeline&) = delete;
    FilePipeline& operator=(const FilePipeline&) = delete;
    ~FilePipeline();

    // Takes the pass for the file `id` through the gate, then queues the
    // file `name` in `dir`, which the existence test has just seen as a
    // regular file of `size` bytes, or, once everything in flight is
    // finished, calls `done` with null. Before it waits at the gate for
    // another worker's file it reaps everything it has in flight, giving
    // its own passes back.
    void Read(const platform::Directory& dir, const std::string& name, std::int64_t size,
              const platform::FileId& id, Done done);

    // Opens a file to checksum as platform::File::OpenExclusive does, but
    // waits while the process has no descriptor free for it, which says
    // nothing of the file: the run's other workers close theirs as they
    // finish. Once `stop` says so, the failed open is given back as it is.
    // Throws std::system_error when no descriptor has come free for some
    // seconds: the run cannot go on, but no file is to blame.
    static platform::File OpenExclusive(const platform::Directory& dir, const std::string& name,
                                        const platform::FileStatus* found, const std::function<bool()>& stop);

    // A size that Read never queues: the file is the caller's to read.
    static constexpr std::int64_t kInBlocks = INT64_MAX;

    // Whether files go through the system's queue at all.
    bool Queues() const { return queue_ != nullptr; }
    bool Full() const;
    std::size_t InFlight() const;
    // Waits for at least one file in flight to finish, and runs `done` for
    // every one that has.
    void Reap();
    // Reaps until nothing is in flight.
    void Drain();

private:
    struct Pending {
        Done done;
        std::optional<FileGate::Pass> pass;
    };

    // Hands the files the queue could not open for want of descriptors to
    // their callers, once nothing else is in flight here.
    void GiveBackUnopened();

    FileGate& gate_;
    unsigned depth_;
    unsigned shallow_;
    unsigned target_;  // how many files to keep in flight now
    // At most this many in flight from now on: lowered each time the
    // system had no descriptor for a file, which is then the caller's.
    unsigned ceiling_;
    std::vector<Pending> pending_;    // by tag
    std::vector<Pending> unopened_;   // for want of descriptors
    bool givingBack_ = false;
    std::vector<std::uint64_t> free_; // tags
    // Last, so that it is gone, every file in it waited for and closed,
    // before the passes of those files are given back.
    std::unique_ptr<platform::QueuedReads> queue_;
};

}  // namespace engine
