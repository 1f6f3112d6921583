#include "crcdat/Listing.h"

#include "checksum/Crc32.h"
#include "checksum/FileCrc32.h"
#include "crcdat/Commands.h"
#include "crcdat/Messages.h"
#include "crcdat/Walk.h"
#include "engine/FilePipeline.h"
#include "platform/Names.h"
#include "engine/Parallel.h"
#include "manifest/Locations.h"
#include "manifest/ManifestWriter.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace crcdat {
namespace {

struct Checksummed {
    std::optional<std::uint32_t> crc;  // none: not read whole
    std::string error;
};

// Files the queue gave back, for any worker to read in blocks, and how
// many files of unknown size are still in flight in any worker, each of
// which may yet come back.
class GivenBack {
public:
    void Expect()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++inFlight_;
    }
    // One expected file came back, to read in blocks, or was done with.
    void Put(std::size_t file)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            files_.push_back(file);
            --inFlight_;
        }
        changed_.notify_all();
    }
    void Settle()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --inFlight_;
        }
        changed_.notify_all();
    }
    // No file will come back any more: a worker failed, or the run ends.
    void Close()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // A file given back; when `wait`, waits for one while any may still
    // come back, and gives none once none can.
    std::optional<std::size_t> Take(bool wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait)
            changed_.wait(lock, [this] { return !files_.empty() || inFlight_ == 0 || closed_; });
        if (files_.empty())
            return std::nullopt;
        const std::size_t file = files_.back();
        files_.pop_back();
        return file;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> files_;
    std::size_t inFlight_ = 0;
    bool closed_ = false;
};

// Checksums every file on the workers `jobs` asks for (as many as the
// process has descriptors for), each with a pipeline of its
// own (many small files in flight at once where the system allows) and a
// buffer for the files it reads itself; stops handing out files, and
// reading the one it holds, once an end is requested.
std::vector<Checksummed> ChecksumAll(const platform::Directory& root, const std::vector<Listed>& all,
                                     const std::vector<std::size_t>* which, unsigned jobs, Progress& progress)
{
    const engine::FilePipeline::Plan plan = engine::FilePipeline::PlanFor(jobs);
    // The files in the order of `which`, as the workers see them.
    class Picked {
    public:
        Picked(const std::vector<Listed>& all, const std::vector<std::size_t>* which) : all_(all), which_(which) {}
        std::size_t size() const { return which_ != nullptr ? which_->size() : all_.size(); }
        const Listed& operator[](std::size_t i) const { return all_[which_ != nullptr ? (*which_)[i] : i]; }

    private:
        const std::vector<Listed>& all_;
        const std::vector<std::size_t>* which_;
    };
    const Picked files(all, which);
    std::vector<Checksummed> results(files.size());
    std::atomic<std::size_t> nextFile{0};
    std::atomic<bool> giveUp{false};
    engine::FileGate gate;  // two names of one file, such as hard links, in turn
    GivenBack giveBack;
    const auto stop = [&giveUp] { return giveUp.load() || platform::EndRequested(); };
    const Crc32::BlockCheck afterBlock = [&](std::int32_t bytes) {
        progress.AddBytes(static_cast<std::uint64_t>(bytes));
        return stop();
    };
    const auto work = [&] {
        const Crc32::ReadBuffer buffer(kReadSize);
        engine::FilePipeline pipeline(gate, plan);
        const auto finish = [&](std::size_t i, const unsigned char* data, std::size_t bytes) {
            Crc32::FileChecksum sum{};
            if (data != nullptr) {
                progress.AddBytes(bytes);
                sum = {Crc32::Crc32Of(data, bytes), Crc32::ReadStatus::Whole};
            } else {
                const platform::FileStatus seen{platform::FileType::Regular, files[i].size, 0, 0};
                platform::File file = engine::FilePipeline::OpenExclusive(
                    root, SystemName(files[i].relative), files[i].size >= 0 ? &seen : nullptr, stop);
                sum = Crc32::ChecksumFile(file, buffer, afterBlock);
            }
            if (sum.status == Crc32::ReadStatus::Whole)
                results[i].crc = sum.crc;
            else
                results[i].error = platform::LastErrorText();
            progress.AddFiles(1);
        };
        // A file the walk learnt no size of is queued all the same, and the
        // queue gives back one that turns out large. It is read in blocks
        // by whichever worker is free, not by the one that queued it: a
        // worker can queue several large files before it learns of any,
        // and a worker out of files waits for them while any may come back.
        const auto queued = [&](std::size_t i, const unsigned char* data, std::size_t bytes, bool fromQueue) {
            if (files[i].size < 0 && pipeline.Queues()) {
                if (data == nullptr && fromQueue)
                    return giveBack.Put(i);
                giveBack.Settle();
            }
            finish(i, data, bytes);
        };
        const auto readInBlocks = [&](std::size_t i) {
            pipeline.Read(root, SystemName(files[i].relative), engine::FilePipeline::kInBlocks, files[i].identity,
                          [&finish, i](const unsigned char* data, std::size_t bytes, bool) { finish(i, data, bytes); });
        };
        for (;;) {
            while (!pipeline.Full() && !stop()) {
                if (const std::optional<std::size_t> back = giveBack.Take(false)) {
                    readInBlocks(*back);
                    continue;
                }
                const std::size_t i = nextFile.fetch_add(1);
                if (i >= files.size())
                    break;
                if (files[i].size < 0 && pipeline.Queues())
                    giveBack.Expect();
                pipeline.Read(root, SystemName(files[i].relative), files[i].size, files[i].identity,
                              [&queued, i](const unsigned char* data, std::size_t bytes, bool fromQueue) {
                                  queued(i, data, bytes, fromQueue);
                              });
            }
            if (pipeline.InFlight() > 0) {
                pipeline.Reap();
                continue;
            }
            if (stop())
                return;
            const std::optional<std::size_t> back = giveBack.Take(true);
            if (!back)
                return;
            readInBlocks(*back);
        }
    };
    const auto worker = [&](unsigned) {
        try {
            work();
        } catch (...) {
            // The files this worker held will never come back.
            giveBack.Close();
            throw;
        }
    };
    engine::Workers workers(plan.threads, worker, [&] {
        giveUp = true;
        giveBack.Close();
    });
    workers.Join();
    return results;
}

}  // namespace

bool OpenTree(const std::string& dir, const ExcludeOptions& excludeOptions, ExcludeList& excludes,
              platform::Directory& root)
{
    std::string error;
    if (!LoadExcludes(excludeOptions, excludes, error)) {
        Error(error);
        return false;
    }
    root = platform::Directory::Open(dir, platform::Directory::Reach::AnyLength);
    if (!root.IsOpen()) {
        Error(dir + " is not a directory");
        return false;
    }
    return true;
}

std::string AsListed(std::string relative, char separator)
{
    std::replace(relative.begin(), relative.end(), '/', separator);
    return relative;
}

TreeListing ListTree(const platform::Directory& root, const ListingOptions& options)
{
    TreeListing listing;
    WalkOptions walkOptions;
    walkOptions.excludes = options.excludes;
    walkOptions.follow = options.follow;
    // A manifest in a Windows code page is for the verifier on Windows.
    const bool forWindows = walkOptions.forWindows || options.codePage != 0;
    walkOptions.forWindows = forWindows;
    walkOptions.sizes = options.sizes;
    // Two names of one file are read in turn, and update knows a file by
    // any name that reaches it.
    walkOptions.identities = true;
    WalkResult tree = WalkTree(root, walkOptions);
    if (tree.interrupted) {
        listing.interrupted = true;
        return listing;
    }

    bool& refused = listing.refused;
    const auto unrepresentable = [&](const std::string& relative, const std::string& why) {
        if (options.skipUnrepresentable) {
            Warning("left out " + Printable(AsListed(relative, options.separator)) + ": " + why);
        } else {
            Error("cannot list " + Printable(AsListed(relative, options.separator)) + ": " + why);
            refused = true;
        }
    };
    for (const WalkProblem& problem : tree.problems) {
        switch (problem.kind) {
        case WalkProblem::Kind::Unrepresentable:
            unrepresentable(problem.relative, problem.reason);
            break;
        case WalkProblem::Kind::Skipped:
            Warning("skipped " + Printable(AsListed(problem.relative, options.separator)) + ": " + problem.reason);
            break;
        case WalkProblem::Kind::Unreadable:
            Error("cannot read directory " + Printable(AsListed(problem.relative, options.separator)) + ": " + problem.reason);
            refused = true;
            break;
        }
    }

    std::vector<Listed>& files = listing.files;
    files.reserve(tree.files.size());
    for (TreeFile& file : tree.files) {
        std::string name = AsListed(file.relative, options.separator);
        if (forWindows && platform::NameLength(name) >= manifest::kWindowsNameLimit) {
            unrepresentable(file.relative, std::to_string(manifest::kWindowsNameLimit) + " characters or more, more than the verifier can open");
            continue;
        }
        if (options.codePage != 0) {
            std::optional<std::string> written = platform::ToCodePage(name, options.codePage);
            if (!written) {
                unrepresentable(file.relative, "has a character code page " + std::to_string(options.codePage) + " lacks");
                continue;
            }
            name = std::move(*written);
        }
        // Legal, and read back whole, but easy to take for a line end.
        if (name.find('\n') != std::string::npos)
            Warning("listed " + Printable(name) + ": the name holds an LF, which the verifier reads as part of the "
                    "name; a reader of the manifest may take it for a line end");
        files.push_back({std::move(name), std::move(file.relative), file.size, {file.device, file.inode}});
    }
    // Byte order of the names as written: the same manifest every time.
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) {
        return std::lexicographical_compare(
            a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    // Windows takes names that differ only in letter case for one file, so
    // a manifest for it made where they are two would list one file twice,
    // with two CRCs. (Letters beyond ASCII are left to Windows' own rules.)
    if (options.codePage != 0 && !platform::kNamesIgnoreCase) {
        std::map<std::string, std::string> seen;  // folded name -> the first of them
        std::vector<Listed> kept;
        kept.reserve(files.size());
        for (Listed& file : files) {
            const auto [first, isNew] = seen.emplace(platform::FoldCase(file.relative), file.relative);
            if (!isNew) {
                unrepresentable(file.relative, "differs only in letter case from " +
                                                   Printable(AsListed(first->second, options.separator)) +
                                                   ", which Windows takes for the same file");
                continue;
            }
            kept.push_back(std::move(file));
        }
        files = std::move(kept);
    }
    return listing;
}

ReadResult ReadListed(const platform::Directory& root, const std::vector<Listed>& files, char separator,
                      unsigned jobs, Progress& progress)
{
    return ReadListed(root, files, nullptr, separator, jobs, progress);
}

ReadResult ReadListed(const platform::Directory& root, const std::vector<Listed>& all,
                      const std::vector<std::size_t>* which, char separator, unsigned jobs, Progress& progress)
{
    const auto file = [&](std::size_t i) -> const Listed& { return all[which != nullptr ? (*which)[i] : i]; };
    const std::size_t count = which != nullptr ? which->size() : all.size();
    progress.SetTotalFiles(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (file(i).size >= 0)
            progress.LearnSize(static_cast<std::uint64_t>(file(i).size));
    }
    progress.Start();
    const std::vector<Checksummed> sums = ChecksumAll(root, all, which, jobs, progress);
    progress.Finish();
    ReadResult result;
    if (platform::EndRequested()) {
        result.interrupted = true;
        return result;
    }
    result.crcs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (sums[i].crc) {
            result.crcs.push_back(*sums[i].crc);
        } else {
            Error("cannot read " + Printable(AsListed(file(i).relative, separator)) + ": " + sums[i].error);
            result.unreadable = true;
        }
    }
    return result;
}

}  // namespace crcdat
