#include "engine/Engine.h"

#include "engine/Parallel.h"
#include "manifest/Verdict.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace engine {

RunResult CheckManifest(const CheckPlaces& places, manifest::ManifestReader& reader, const RunOptions& options,
                        Observer& observer)
{
    const unsigned threads = WorkerCount(options.threads);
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
    RunOrdered<Item, Judged>(
        threads, std::size_t{64} * threads + 64,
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
            item.lineFeed = reader.Line().find('\n') != std::string::npos;
            atEnd = reader.AtEnd();
            if (atEnd)
                observer.TotalEntries(item.line);
            return item;
        },
        [&](const Item& item, unsigned worker) {
            return JudgeItem(places, item, *buffers[worker], gate, learnSize, afterBlock);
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
