// crcdat check: every entry of a manifest judged as the verifier judges it,
// with the verdict the verifier would write, and with --extra the files no
// entry names.
#include "crcdat/CheckReport.h"
#include "crcdat/Commands.h"
#include "crcdat/Glob.h"
#include "crcdat/Judge.h"
#include "crcdat/Messages.h"
#include "crcdat/Names.h"
#include "crcdat/Parallel.h"
#include "crcdat/Progress.h"
#include "crcdat/RunFiles.h"
#include "crcdat/Walk.h"
#include "manifest/Manifest.h"
#include "manifest/Verdict.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <algorithm>
#include <memory>
#include <set>

namespace crcdat {

ExitCode RunCheck(const CheckOptions& options, const CommonOptions& common)
{
    ExcludeList excludes;
    std::string error;
    if (options.extra && !LoadExcludes(options.excludes, excludes, error)) {
        Error(error);
        return ExitCode::CannotRun;
    }
    // The start directory as the verifier takes it: the current directory,
    // as the system reports it.
    if (!options.start.empty() && !platform::SetCurrentDirectory(options.start)) {
        Error("cannot enter the start directory " + options.start + ": " + platform::LastErrorText());
        return ExitCode::CannotRun;
    }
    const CheckPlaces places = OpenPlaces(options.dir);
    if (!platform::FindFile(places.listPath)) {
        Error("no manifest: " + places.listPath + " (" +
              VerdictWords(places, manifest::ReasonListNotFound(places.where.listDir)) + ")");
        return ExitCode::CannotRun;
    }
    manifest::ManifestReader reader;
    if (!reader.Open(places.listPath)) {
        Error("cannot read " + places.listPath + ": " + platform::LastErrorText() +
              " (lindqvar would read it as one empty line; " + VerdictWords(places, manifest::ReasonFileNotFound("")) +
              ")");
        return ExitCode::CannotRun;
    }

    const unsigned threads = WorkerCount(common.jobs);
    std::vector<std::unique_ptr<Crc32::ReadBuffer>> buffers;
    for (unsigned w = 0; w < threads; ++w)
        buffers.push_back(std::make_unique<Crc32::ReadBuffer>(kReadSize));

    Progress progress(options.status ? ProgressMode::Never : common.progress);
    CheckReport report(options, progress, places);
    report.Begin();
    progress.Start();

    Totals totals;
    VerdictLine verdict;
    FileGate gate;
    std::set<std::string> named;  // for --extra only
    bool atEnd = false;
    bool interrupted = false;
    const auto learnSize = [&progress](std::uint64_t size) { progress.LearnSize(size); };
    const Crc32::BlockCheck afterBlock = [&progress](std::int32_t bytes) {
        progress.AddBytes(static_cast<std::uint64_t>(bytes));
        return platform::EndRequested();
    };
    RunOrdered<Item, Judged>(
        threads, std::size_t{64} * threads + 64,
        [&]() -> std::optional<Item> {
            if (atEnd)
                return std::nullopt;
            if (platform::EndRequested()) {
                interrupted = true;
                return std::nullopt;
            }
            Item item;
            item.entry = reader.ReadEntry();
            item.line = reader.LineNumber();
            item.blank = reader.Line().empty();
            item.lineFeed = reader.Line().find('\n') != std::string::npos;
            atEnd = reader.AtEnd();
            if (atEnd)
                progress.SetTotalFiles(item.line);
            return item;
        },
        [&](const Item& item, unsigned worker) {
            return JudgeItem(places, item, *buffers[worker], gate, learnSize, afterBlock);
        },
        [&](const Item& item, Judged& judged) {
            // What was done before an interrupt still goes out, in order.
            if (judged.check.outcome == manifest::Outcome::Stopped) {
                interrupted = true;
                return false;
            }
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
            progress.AddFiles(1);
            report.Entry(item, judged);
            if (options.extra)
                named.insert(NameKey(manifest::NativeFileName(item.entry.FileName)));
            if (judged.status != Status::Ok && !verdict.failed) {
                verdict = {true, manifest::ReasonFor(judged.check.outcome, item.entry.FileName), item.line};
                if (options.stopAtFirst)
                    return false;
            }
            return true;
        });
    reader.Close();

    if (options.extra && !interrupted) {
        WalkOptions walkOptions;
        walkOptions.excludes = &excludes;
        const WalkResult tree = WalkTree(places.list, walkOptions);
        interrupted = tree.interrupted;
        std::vector<std::string> extras;
        for (const TreeFile& file : tree.files) {
            if (named.count(NameKey(file.relative)) == 0)
                extras.push_back(file.relative);
        }
        std::sort(extras.begin(), extras.end());
        for (std::string& name : extras) {
            std::replace(name.begin(), name.end(), '/', '\\');
            report.Extra(name);
        }
        totals.extra = extras.size();
    }
    progress.Finish();
    report.End(totals, verdict, interrupted);
    if (interrupted)
        return ExitCode::Interrupted;
    const bool extrasFail = options.strict && totals.extra > 0;
    return verdict.failed || extrasFail || !places.ReportHeld() ? ExitCode::Failed : ExitCode::Passed;
}

}  // namespace crcdat
