// crcdat check: every entry of a manifest judged as the verifier judges it,
// with the verdict the verifier would write, and with --extra the files no
// entry names.
#include "crcdat/CheckReport.h"
#include "crcdat/Commands.h"
#include "crcdat/Glob.h"
#include "crcdat/Messages.h"
#include "crcdat/Progress.h"
#include "crcdat/Walk.h"
#include "engine/Engine.h"
#include "engine/Names.h"
#include "manifest/Manifest.h"
#include "manifest/Verdict.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <algorithm>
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
    const CheckPlaces places = engine::OpenPlaces({}, options.dir);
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

    Progress progress(options.status ? ProgressMode::Never : common.progress);
    CheckReport report(options, progress, places);
    report.Begin();
    progress.Start();

    // The engine's news goes to the progress line and the report.
    class Shown : public engine::Observer {
    public:
        Shown(Progress& progress, CheckReport& report, std::set<std::string>* named)
            : progress_(progress), report_(report), named_(named)
        {
        }
        bool Continue() override { return !platform::EndRequested(); }
        void TotalEntries(std::uint64_t entries) override { progress_.SetTotalFiles(entries); }
        void LearnSize(std::uint64_t bytes) override { progress_.LearnSize(bytes); }
        bool AfterBlock(std::int32_t bytes) override
        {
            progress_.AddBytes(static_cast<std::uint64_t>(bytes));
            return !platform::EndRequested();
        }
        bool Entry(const Item& item, const Judged& judged) override
        {
            progress_.AddFiles(1);
            report_.Entry(item, judged);
            if (named_ != nullptr)
                named_->insert(engine::NameKey(manifest::NativeFileName(item.entry.FileName)));
            return true;
        }

    private:
        Progress& progress_;
        CheckReport& report_;
        std::set<std::string>* named_;
    };
    std::set<std::string> named;  // for --extra only
    Shown shown(progress, report, options.extra ? &named : nullptr);
    engine::RunOptions run;
    run.threads = common.jobs;
    run.stopAtFirst = options.stopAtFirst;
    run.blockSize = kReadSize;
    const engine::RunResult result = engine::CheckManifest(places, reader, run, shown);
    Totals totals;
    static_cast<engine::Totals&>(totals) = result.totals;
    const VerdictLine& verdict = result.verdict;
    bool interrupted = result.stopped;
    reader.Close();

    if (options.extra && !interrupted) {
        WalkOptions walkOptions;
        walkOptions.excludes = &excludes;
        const WalkResult tree = WalkTree(places.list, walkOptions);
        interrupted = tree.interrupted;
        std::vector<std::string> extras;
        for (const TreeFile& file : tree.files) {
            if (named.count(engine::NameKey(file.relative)) == 0)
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
