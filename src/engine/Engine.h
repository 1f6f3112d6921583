// The check of a whole manifest: every entry judged as the verifier judges
// it, the files read by several threads at once, the results told in
// manifest order, and the verdict the verifier would reach.
#pragma once

#include "engine/Judge.h"
#include "engine/RunFiles.h"
#include "manifest/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace engine {

// How many entries of each status a run judged.
struct Totals {
    std::uint64_t entries = 0, ok = 0, mismatch = 0, missing = 0, unreadable = 0;
};

// The verdict of the first failing entry, as handler.ini would hold it.
struct VerdictLine {
    bool failed = false;
    std::string reason;
    std::size_t line = 0;
};

// What a run tells its caller while it goes on. The defaults do nothing
// and never stop the run.
class Observer {
public:
    Observer() = default;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    virtual ~Observer() = default;

    // Whether to go on; asked on the calling thread before each entry is
    // read from the manifest.
    virtual bool Continue() { return true; }
    // Asked on the calling thread at least every kLongestHold while the
    // run goes on, for a caller that reports or polls at its own pace.
    // False stops the run at once: results not yet told are dropped.
    virtual bool Tick() { return true; }
    // The number of entries, once the whole manifest is read.
    virtual void TotalEntries(std::uint64_t /*entries*/) {}
    // The size of one more entry's file, 0 for one not found; from any
    // worker, at once.
    virtual void LearnSize(std::uint64_t /*bytes*/) {}
    // Bytes as they are read; from any worker, at once. False stops the
    // run within this block.
    virtual bool AfterBlock(std::int32_t /*bytes*/) { return true; }
    // One judged entry, in manifest order, on the calling thread. False
    // stops the run.
    virtual bool Entry(const Item& /*item*/, const Judged& /*judged*/) { return true; }
};

struct RunOptions {
    unsigned threads = 0;  // 0: one per CPU
    bool stopAtFirst = true;
    std::int32_t blockSize = 256 * 1024;
    // Whether each Item carries its line's text, for a caller that shows
    // or keeps it: one more copy of every line in memory.
    bool keepText = false;
    // The names of a manifest written in another code page than the
    // system's, in the system's form; none for bytes that are no text
    // there, which are then looked up as they are. Empty: names are taken
    // as they are.
    std::function<std::optional<std::string>(const std::string& name)> decodeName;
};

struct RunResult {
    Totals totals;
    VerdictLine verdict;
    bool stopped = false;  // the observer ended the run early
};

// Judges the entries `reader` gives. The run ends at the manifest's end,
// at the first failure when `stopAtFirst`, or when the observer says so.
// Throws on what keeps the run from being made at all (no memory, no
// thread).
RunResult CheckManifest(const CheckPlaces& places, manifest::ManifestReader& reader, const RunOptions& options,
                        Observer& observer);

}  // namespace engine
