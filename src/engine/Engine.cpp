#include "engine/Engine.h"

#include "checksum/Crc32.h"
#include "engine/FilePipeline.h"
#include "engine/Parallel.h"
#include "manifest/Verdict.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace engine {

namespace {

using Feed = WorkFeed<Item, Judged>;

// One worker's share of the run: every entry it takes is looked up at
// once, and the files found go through the worker's pipeline, as many in
// flight as it holds; what the pipeline leaves to the worker is read here
// in blocks, as the verifier reads it.
class EntryChecker {
public:
    EntryChecker(Feed& feed, const CheckPlaces& places, const FilePipeline::Plan& plan, const Crc32::ReadBuffer& buffer,
                 FileGate& gate, const std::function<void(std::uint64_t)>& learnSize,
                 const Crc32::BlockCheck& afterBlock)
        : feed_(feed), places_(places), buffer_(buffer), learnSize_(learnSize), afterBlock_(afterBlock),
          pipeline_(gate, plan), reading_(std::max(1u, plan.depth))
    {
        for (Reading& reading : reading_)
            idle_.push_back(&reading);
    }

    void Run()
    {
        for (;;) {
            while (!pipeline_.Full()) {
                const std::optional<Feed::Ticket> ticket = feed_.Take(pipeline_.InFlight() == 0);
                if (!ticket)
                    break;
                Start(*ticket);
            }
            if (pipeline_.InFlight() == 0)
                return;
            pipeline_.Reap();
        }
    }

private:
    // An entry whose file is being read. Kept in a pool, so that what the
    // pipeline holds for each file is two pointers, not an allocation.
    struct Reading {
        Feed::Ticket ticket{};
        Judged judged;
    };

    void Start(const Feed::Ticket& ticket)
    {
        const Item& item = *ticket.item;
        Judged judged = LookUpItem(places_, item, learnSize_);
        if (!ToRead(judged)) {
            Conclude(places_, item, judged);
            feed_.Give(ticket, std::move(judged));
            return;
        }
        Reading* reading = idle_.back();
        idle_.pop_back();
        reading->ticket = ticket;
        reading->judged = std::move(judged);
        const manifest::EntryCheck& check = reading->judged.check;
        const platform::Directory& dir = check.foundIn == manifest::FoundIn::Start ? places_.start : places_.list;
        pipeline_.Read(dir, manifest::NativeFileName(item.entry.FileName), check.found.size,
                       {check.found.device, check.found.inode},
                       [this, reading](const unsigned char* data, std::size_t bytes, bool) {
                           Finish(*reading, data, bytes);
                       });
    }

    void Finish(Reading& reading, const unsigned char* data, std::size_t bytes)
    {
        struct Idle {
            EntryChecker& checker;
            Reading& reading;
            ~Idle() { checker.idle_.push_back(&reading); }
        } idle{*this, reading};
        const Item& item = *reading.ticket.item;
        Judged& judged = reading.judged;
        if (data != nullptr) {
            // Read whole at once: there is nothing left to stop.
            afterBlock_(static_cast<std::int32_t>(bytes));
            manifest::JudgeContent(judged.check, item.entry, Crc32::Crc32Of(data, bytes));
        } else {
            manifest::CheckOptions options;
            options.buffer = &buffer_;
            options.afterBlock = afterBlock_;
            options.open = [this](const platform::Directory& dir, const std::string& name,
                                  const platform::FileStatus* found) {
                return FilePipeline::OpenExclusive(dir, name, found, [this] { return afterBlock_(0); });
            };
            manifest::ReadAndJudge(judged.check, places_.Places(), item.entry, options);
        }
        Conclude(places_, item, judged);
        feed_.Give(reading.ticket, std::move(judged));
    }

    Feed& feed_;
    const CheckPlaces& places_;
    const Crc32::ReadBuffer& buffer_;
    const std::function<void(std::uint64_t)>& learnSize_;
    const Crc32::BlockCheck& afterBlock_;
    FilePipeline pipeline_;
    std::vector<Reading> reading_;
    std::vector<Reading*> idle_;
};

}  // namespace

RunResult CheckManifest(const CheckPlaces& places, manifest::ManifestReader& reader, const RunOptions& options,
                        Observer& observer)
{
    const FilePipeline::Plan plan = FilePipeline::PlanFor(options.threads);
    const unsigned threads = plan.threads;
    std::vector<std::unique_ptr<Crc32::ReadBuffer>> buffers;
    for (unsigned w = 0; w < threads; ++w)
        buffers.push_back(std::make_unique<Crc32::ReadBuffer>(options.blockSize));

    RunResult result;
    FileGate gate;
    bool atEnd = false;
    const auto learnSize = [&observer](std::uint64_t size) { observer.LearnSize(size); };
    // Once the run is ending, whatever the reason, files still being read
    // are left at their next block: nobody will be told of them.
    std::atomic<bool> ending{false};
    const Crc32::BlockCheck afterBlock = [&observer, &ending](std::int32_t bytes) {
        return !observer.AfterBlock(bytes) || ending.load(std::memory_order_relaxed);
    };
    const auto end = [&ending] {
        ending.store(true, std::memory_order_relaxed);
        return false;
    };
    // Room for every worker's files in flight, and as many again ready to
    // be taken.
    const std::size_t window = std::size_t{threads} * (plan.depth + 64) + 64;
    RunOrderedFed<Item, Judged>(
        threads, window,
        [&]() -> std::optional<Item> {
            if (atEnd)
                return std::nullopt;
            if (!observer.Continue()) {
                result.stopped = true;
                end();
                return std::nullopt;
            }
            Item item;
            item.entry = reader.ReadEntry();
            if (options.decodeName) {
                if (std::optional<std::string> name = options.decodeName(item.entry.FileName))
                    item.entry.FileName = std::move(*name);
                else
                    item.undecodable = true;
            }
            item.line = reader.LineNumber();
            if (options.keepText)
                item.text = reader.Line();
            item.blank = reader.Line().empty();
            item.lineFeed = manifest::EndsLinesWithLf(reader.Line());
            atEnd = reader.AtEnd();
            if (atEnd)
                observer.TotalEntries(item.line);
            return item;
        },
        [&](Feed& feed, unsigned worker) {
            EntryChecker(feed, places, plan, *buffers[worker], gate, learnSize, afterBlock).Run();
        },
        [&](const Item& item, Judged& judged) {
            // What was done before a stop still goes out, in order.
            if (judged.check.outcome == manifest::Outcome::Stopped) {
                result.stopped = true;
                return end();
            }
            Totals& totals = result.totals;
            ++totals.entries;
            switch (judged.status) {
            case Status::Ok:
                ++totals.ok;
                break;
            case Status::Mismatch:
                ++totals.mismatch;
                break;
            case Status::Missing:
                ++totals.missing;
                break;
            case Status::Unreadable:
                ++totals.unreadable;
                break;
            }
            const bool failsFirst = judged.status != Status::Ok && !result.verdict.failed;
            if (failsFirst)
                result.verdict = {true, manifest::ReasonFor(judged.check.outcome, item.entry.FileName), item.line};
            if (!observer.Entry(item, judged)) {
                // A stop at the entry that ends the run anyway (the first
                // failure, when the run stops there) takes nothing away
                // from its verdict.
                if (!(failsFirst && options.stopAtFirst))
                    result.stopped = true;
                return end();
            }
            return failsFirst && options.stopAtFirst ? end() : true;
        },
        [&] {
            if (observer.Tick())
                return true;
            result.stopped = true;
            return end();
        });
    return result;
}

}  // namespace engine
