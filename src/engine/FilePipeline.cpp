#include "engine/FilePipeline.h"

#include <algorithm>
#include <utility>

namespace engine {
namespace {

// All the workers together keep up to this many files in flight when the
// system keeps them waiting, as on a cold cache: a deep queue keeps the
// disk busy (two rings of 128 read 20,000 small cold files four times as
// fast as two threads reading file by file).
constexpr unsigned kFilesInFlight = 256;
// And hold at most this much of their content at once, though each at
// least room for two of the largest files it takes.
constexpr std::size_t kBytesInFlight = std::size_t{8} << 20;
// A file larger than this is read the usual way, in blocks: one read of it
// would take as long as it takes, and gains nothing from company.
constexpr std::int64_t kLargestQueued = std::int64_t{128} << 10;
// While files come back at once, as on a hot cache, each worker keeps only
// this many in flight: more gains nothing there and costs the CPU's caches
// (measured: 128 each made two workers slower than reading file by file).
constexpr unsigned kShallow = 32;

}  // namespace

// Each file in flight holds a descriptor for a while, so with many workers
// each keeps fewer: never more in all than kFilesInFlight or one a worker,
// which is what reading in turn holds.
unsigned FilePipeline::Depth(unsigned threads) { return std::max(1u, kFilesInFlight / std::max(1u, threads)); }

FilePipeline::FilePipeline(FileGate& gate, unsigned threads)
    : gate_(gate), depth_(Depth(threads)), shallow_(std::min(kShallow, depth_)), target_(shallow_), pending_(depth_)
{
    free_.reserve(depth_);
    for (unsigned tag = depth_; tag > 0; --tag)
        free_.push_back(tag - 1);
    const std::size_t budget =
        std::max(2 * static_cast<std::size_t>(kLargestQueued + 1), kBytesInFlight / std::max(1u, threads));
    queue_ = platform::QueuedReads::Open(depth_, budget, kLargestQueued);
}

FilePipeline::~FilePipeline() = default;

void FilePipeline::Read(const platform::Directory& dir, const std::string& name, std::int64_t size,
                        const platform::FileId& id, Done done)
{
    FileGate::Pass pass = gate_.Enter(id, [this] { Drain(); });
    if (queue_ && size <= kLargestQueued && (size >= 0 || cold_)) {
        while (queue_->InFlight() > 0 && (free_.empty() || !queue_->HasRoom(size)))
            Reap();
        const std::uint64_t tag = free_.back();
        if (queue_->Queue(tag, dir, name, size)) {
            free_.pop_back();
            pending_[tag].done = std::move(done);
            pending_[tag].pass.emplace(std::move(pass));
            return;
        }
    }
    // The caller is to read it, which may take long: what is in flight is
    // finished first, so that no entry waits for a large file it came
    // before.
    Drain();
    const std::uint64_t waited = platform::ReadsThatWaited();
    done(nullptr, 0, false);
    if (platform::ReadsThatWaited() != waited)
        cold_ = true;
}

bool FilePipeline::Full() const { return queue_ && queue_->InFlight() >= target_; }

std::size_t FilePipeline::InFlight() const { return queue_ ? queue_->InFlight() : 0; }

void FilePipeline::Reap()
{
    if (!queue_)
        return;
    queue_->Reap([this](const platform::QueuedReads::Finished& finished) {
        Pending& pending = pending_[finished.tag];
        const Done done = std::move(pending.done);
        // Given back once `done` has run, whatever it does.
        const std::optional<FileGate::Pass> pass = std::move(pending.pass);
        pending.pass.reset();
        free_.push_back(finished.tag);
        done(finished.data, finished.size, true);
    });
    // Files that keep the reaper waiting want many more in flight; once
    // they come back at once, fewer keep the CPU's caches warm.
    target_ = queue_->Waited() ? depth_ : std::max(shallow_, target_ / 2);
    // Cold until the files have come back at once long enough for the
    // depth to fall back to the shallow one: one reap that did not wait
    // says little while opens come back at once and reads do not.
    cold_ = target_ > shallow_;
}

void FilePipeline::Drain()
{
    while (InFlight() > 0)
        Reap();
}

}  // namespace engine
