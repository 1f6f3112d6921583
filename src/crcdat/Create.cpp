// crcdat create: a manifest for every regular file of a tree.
#include "checksum/FileCrc32.h"
#include "crcdat/Commands.h"
#include "crcdat/Glob.h"
#include "crcdat/Messages.h"
#include "crcdat/Output.h"
#include "crcdat/Progress.h"
#include "crcdat/Walk.h"
#include "engine/Parallel.h"
#include "manifest/Locations.h"
#include "manifest/ManifestWriter.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace crcdat {
namespace {

// Manifest text is handed to the system in pieces of about this size.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

struct Listed {
    std::string name;      // as the manifest writes it
    std::string relative;  // components joined by '/'
    std::int64_t size;
    platform::FileId identity;  // one for all names of a file; zero when unknown
};

struct Checksummed {
    std::optional<std::uint32_t> crc;  // none: not read whole
    std::string error;
};

// Checksums every file on `threads` workers, each with a buffer of its
// own; stops handing out files, and reading the one it holds, once an end
// is requested.
std::vector<Checksummed> ChecksumAll(const platform::Directory& root, const std::vector<Listed>& files,
                                     unsigned threads, Progress& progress)
{
    std::vector<Checksummed> results(files.size());
    std::atomic<std::size_t> nextFile{0};
    std::atomic<bool> giveUp{false};
    engine::FileGate gate;  // two names of one file, such as hard links, in turn
    const auto stop = [&giveUp] { return giveUp.load() || platform::EndRequested(); };
    const Crc32::BlockCheck afterBlock = [&](std::int32_t bytes) {
        progress.AddBytes(static_cast<std::uint64_t>(bytes));
        return stop();
    };
    const auto worker = [&](unsigned) {
        const Crc32::ReadBuffer buffer(kReadSize);
        for (;;) {
            const std::size_t i = nextFile.fetch_add(1);
            if (i >= files.size() || stop())
                return;
            const engine::FileGate::Pass pass = gate.Enter(files[i].identity);
            const platform::FileStatus seen{platform::FileType::Regular, files[i].size, 0, 0};
            platform::File file =
                platform::File::OpenExclusive(root, SystemName(files[i].relative), files[i].size >= 0 ? &seen : nullptr);
            const Crc32::FileChecksum sum = Crc32::ChecksumFile(file, buffer, afterBlock);
            if (sum.status == Crc32::ReadStatus::Whole)
                results[i].crc = sum.crc;
            else
                results[i].error = platform::LastErrorText();
            progress.AddFiles(1);
        }
    };
    engine::Workers workers(threads, worker, [&giveUp] { giveUp = true; });
    workers.Join();
    return results;
}

// A name from the walk as the manifest writes it: with the chosen
// separator between directories.
std::string AsListed(std::string relative, char separator)
{
    std::replace(relative.begin(), relative.end(), '/', separator);
    return relative;
}

}  // namespace

ExitCode RunCreate(const CreateOptions& options, const CommonOptions& common)
{
    ExcludeList excludes;
    std::string error;
    if (!LoadExcludes(options.excludes, excludes, error)) {
        Error(error);
        return ExitCode::CannotRun;
    }
    // Every name is looked up from the tree's top, so a long way to it
    // limits nothing.
    const platform::Directory root = platform::Directory::Open(options.dir, platform::Directory::Reach::AnyLength);
    if (!root.IsOpen()) {
        Error(options.dir + " is not a directory");
        return ExitCode::CannotRun;
    }
    const std::string target =
        options.output.empty() ? manifest::NormaliseDir(options.dir, manifest::kManifestName).fileName : options.output;
    ManifestOutput output(target);
    if (output.ReplacesAFile() && !options.force) {
        Error(target + " exists; --force replaces it");
        return ExitCode::CannotRun;
    }

    Progress progress(common.progress);
    WalkOptions walkOptions;
    walkOptions.excludes = &excludes;
    walkOptions.follow = options.follow;
    // Only the progress line needs the total of bytes before the reads.
    walkOptions.sizes = progress.Shown();
    const WalkResult tree = WalkTree(root, walkOptions);
    if (tree.interrupted)
        return ExitCode::Interrupted;

    bool refused = false;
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

    std::vector<Listed> files;
    files.reserve(tree.files.size());
    for (const TreeFile& file : tree.files) {
        std::string name = AsListed(file.relative, options.separator);
        if (platform::kPathSeparator == '\\' && name.size() >= manifest::kWindowsNameLimit) {
            unrepresentable(file.relative, std::to_string(manifest::kWindowsNameLimit) + " characters or more, more than the verifier can open");
            continue;
        }
        // Legal, and read back whole, but easy to take for a line end.
        if (name.find('\n') != std::string::npos)
            Warning("listed " + Printable(name) + ": the name holds an LF, which the verifier reads as part of the "
                    "name; a reader of the manifest may take it for a line end");
        files.push_back({std::move(name), file.relative, file.size, {file.device, file.inode}});
    }
    // Byte order of the names as written: the same manifest every time.
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) {
        return std::lexicographical_compare(
            a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    if (refused) {
        Error("no manifest written");
        return ExitCode::Failed;
    }
    if (files.empty()) {
        Error("no files under " + options.dir + ": an empty manifest fails every run; no manifest written");
        return ExitCode::Failed;
    }

    progress.SetTotalFiles(files.size());
    for (const Listed& file : files) {
        if (file.size >= 0)
            progress.LearnSize(static_cast<std::uint64_t>(file.size));
    }
    progress.Start();
    const std::vector<Checksummed> sums = ChecksumAll(root, files, engine::WorkerCount(common.jobs), progress);
    progress.Finish();
    if (platform::EndRequested())
        return ExitCode::Interrupted;

    bool unreadable = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!sums[i].crc) {
            Error("cannot read " + Printable(files[i].name) + ": " + sums[i].error);
            unreadable = true;
        }
    }
    if (unreadable) {
        Error("no manifest written");
        return ExitCode::Failed;
    }

    if (!output.Open()) {
        Error(output.Error());
        return ExitCode::CannotRun;
    }
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        text += manifest::ManifestLine(files[i].name, *sums[i].crc);
        if (text.size() >= kWriteChunk || i + 1 == files.size()) {
            if (!output.Write(text)) {
                Error(output.Error() + "; no manifest written");
                return ExitCode::CannotRun;
            }
            text.clear();
        }
    }
    if (platform::EndRequested())
        return ExitCode::Interrupted;
    if (!output.Commit()) {
        Error(output.Error() + "; no manifest written");
        return ExitCode::CannotRun;
    }
    Note(std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") + " listed in " +
         (target == "-" ? "standard output" : target));
    return ExitCode::Passed;
}

}  // namespace crcdat
