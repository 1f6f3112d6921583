// crcdat check: every entry of a manifest judged as the verifier judges it,
// with the verdict the verifier would write.
#include "checksum/FileCrc32.h"
#include "crcdat/Commands.h"
#include "crcdat/Glob.h"
#include "crcdat/Json.h"
#include "crcdat/Messages.h"
#include "crcdat/Names.h"
#include "crcdat/Parallel.h"
#include "crcdat/Progress.h"
#include "crcdat/Walk.h"
#include "manifest/CheckEntry.h"
#include "manifest/CrcText.h"
#include "manifest/Locations.h"
#include "manifest/Manifest.h"
#include "manifest/Verdict.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

namespace crcdat {
namespace {

// A file whose name differs from `name` only in letter case, looked for
// component by component from `dir`; empty when there is none.
std::string CaseTwin(const std::string& dir, const std::string& name)
{
    std::string at = dir;
    std::string found;
    bool differs = false;
    const std::vector<std::string> parts = Components(name);
    if (parts.empty() || parts.front() == "..")
        return {};
    for (const std::string& part : parts) {
        const std::optional<std::vector<platform::DirEntry>> entries = platform::ListDirectory(at, true);
        if (!entries)
            return {};
        const platform::DirEntry* match = nullptr;
        for (const platform::DirEntry& entry : *entries) {
            if (entry.name == part) {
                match = &entry;
                break;
            }
            if (match == nullptr && FoldCase(entry.name) == FoldCase(part))
                match = &entry;
        }
        if (match == nullptr)
            return {};
        differs = differs || match->name != part;
        found += (found.empty() ? "" : std::string(1, platform::kPathSeparator)) + match->name;
        at = platform::ResolveName(at, match->name);
    }
    return differs && platform::FindFile(at) ? found : std::string();
}

enum class Status { Ok, Mismatch, Missing, Unreadable };

const char* StatusName(Status status)
{
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::Mismatch:
        return "mismatch";
    case Status::Missing:
        return "missing";
    case Status::Unreadable:
        return "unreadable";
    }
    return "?";
}

struct Item {
    std::size_t line = 0;
    manifest::ListEntry entry;
    bool blank = false;    // the line was empty
    bool lineFeed = false;  // the line holds an LF
};

struct Checked {
    manifest::EntryCheck check;
    Status status = Status::Missing;
    std::string hint;
};

// What the run looks at, worked out once.
struct Run {
    manifest::Locations where;  // as the verifier writes them
    platform::Directory start;
    platform::Directory list;
    // The verifier's handler.ini, which it creates before the first entry
    // and holds for the whole run; why it could not, when it could not.
    std::string reportPath;
    std::string reportRefusal;
    std::optional<platform::FileId> reportId;  // when it exists already
    bool reportHeld = true;  // a report the verifier can create

    manifest::Places Places() const { return {start, list}; }
};

// Whether the lookup that `check` made from the start directory, and then
// from the manifest's, reaches the verifier's report; FoundIn tells where.
// A report that exists is known by its identity; one the verifier is still
// to create, by where the lookup of the name would lead.
manifest::FoundIn FindsTheReport(const Run& run, const std::string& name, const manifest::EntryCheck& check)
{
    if (!run.reportHeld || name.find('\0') != std::string::npos)
        return manifest::FoundIn::Nowhere;
    const auto isReport = [&] {
        return run.reportId && platform::FileId{check.found.device, check.found.inode} == *run.reportId;
    };
    // A report that exists is found by any lookup that reaches it.
    const bool toCreate = !run.reportId;
    if (check.foundIn == manifest::FoundIn::Start)
        return isReport() ? manifest::FoundIn::Start : manifest::FoundIn::Nowhere;
    if (toCreate && platform::LeadsTo(run.start, name, run.start, manifest::kReportName))
        return manifest::FoundIn::Start;
    if (check.foundIn == manifest::FoundIn::List)
        return isReport() ? manifest::FoundIn::List : manifest::FoundIn::Nowhere;
    if (toCreate && platform::LeadsTo(run.list, name, run.start, manifest::kReportName))
        return manifest::FoundIn::List;
    return manifest::FoundIn::Nowhere;
}

// What the verifier would leave for its caller: with a report, the words
// it would write; without one, that it would leave no verdict.
std::string VerdictWords(const Run& run, const std::string& reason)
{
    if (!run.reportHeld)
        return "lindqvar would end with exit code 4 and leave no verdict: it cannot create " + Printable(run.reportPath) +
               " (" + run.reportRefusal + ")";
    return "lindqvar would write: test=0, error=" + Printable(reason);
}

Checked CheckItem(const Run& run, const Item& item, const Crc32::ReadBuffer& buffer, FileGate& gate)
{
    Checked out;
    const std::string name = manifest::NativeFileName(item.entry.FileName);
    out.check = manifest::LookUp(run.Places(), item.entry);
    if (const manifest::FoundIn report = FindsTheReport(run, name, out.check); report != manifest::FoundIn::Nowhere) {
        // The verifier holds its report for the whole run: an entry that
        // reaches it, by whatever name, can never be read.
        out.check.outcome = manifest::Outcome::Mismatch;
        out.check.foundIn = report;
        out.check.read = Crc32::ReadStatus::OpenFailed;
        out.check.error = "the verifier's own report, which it holds open while it runs";
    } else {
        // Entries reaching one file are read in turn, as the verifier reads
        // them, whatever names they reach it by.
        const FileGate::Pass pass = gate.Enter({out.check.found.device, out.check.found.inode});
        manifest::CheckOptions options;
        options.buffer = &buffer;
        options.stop = platform::EndRequested;
        manifest::ReadAndJudge(out.check, run.Places(), item.entry, options);
    }
    const manifest::EntryCheck& check = out.check;
    if (check.outcome == manifest::Outcome::Stopped)
        return out;
    if (check.outcome == manifest::Outcome::Passed)
        out.status = Status::Ok;
    else if (check.outcome == manifest::Outcome::NotFound)
        out.status = Status::Missing;
    else if (check.read != Crc32::ReadStatus::Whole)
        out.status = Status::Unreadable;
    else
        out.status = Status::Mismatch;

    std::vector<std::string> hints;
    if (item.lineFeed)
        hints.emplace_back("the manifest has LF-only line ends: the verifier reads it as one line");
    if (item.blank)
        hints.emplace_back("a blank line: an entry without a name, which the verifier fails at once");
    // Windows drops trailing spaces from names, so only where the name did
    // not reach a file is the space worth a word.
    if (out.status != Status::Ok && !item.entry.FileName.empty() && item.entry.FileName.back() == ' ')
        hints.emplace_back("the name ends in a space, which is part of it");
    if (out.status == Status::Mismatch && check.actualCrc) {
        const manifest::ParsedCrc listed = manifest::ParseCrcText(item.entry.ExpectedCrc);
        if (listed.value == check.actualCrc) {
            if (listed.form == manifest::ParsedCrc::Form::LowerCase)
                hints.emplace_back("the listed CRC is right but in lower case; the verifier compares upper case only");
            else if (listed.form == manifest::ParsedCrc::Form::Length)
                hints.emplace_back("the listed CRC is right but not eight hexadecimal digits");
        }
    }
    if (out.status == Status::Missing && !item.entry.FileName.empty() && name.find('\0') == std::string::npos) {
        for (const std::string& dir : {run.where.startDir, platform::ResolveName(run.where.startDir, run.where.listDir)}) {
            const std::string twin = CaseTwin(dir, name);
            if (!twin.empty()) {
                hints.push_back("the name differs only in letter case from " + twin + ", which exists");
                break;
            }
        }
    }
    for (std::size_t i = 0; i < hints.size(); ++i)
        out.hint += (i == 0 ? "" : "; ") + hints[i];
    return out;
}

struct Totals {
    std::uint64_t entries = 0, ok = 0, mismatch = 0, missing = 0, unreadable = 0, extra = 0;
};

// The verdict of the first failing entry, as handler.ini would hold it.
struct VerdictLine {
    bool failed = false;
    std::string reason;
    std::size_t line = 0;
};

class Reporter {
public:
    Reporter(const CheckOptions& options, Progress& progress) : options_(options), progress_(progress) {}

    void Begin(const std::string& listPath, const Run& run)
    {
        where_ = run.where;
        if (options_.status || options_.format != Format::Json)
            return;
        Out("{\"manifest\":" + JsonText(listPath) + ",\"start_dir\":" + JsonText(run.where.startDir) +
            ",\"list_dir\":" + JsonText(run.where.listDir) + ",\"entries\":[");
    }

    void Entry(const Item& item, const Checked& checked)
    {
        if (options_.status)
            return;
        if (options_.format == Format::Json) {
            Out((first_ ? "" : ",") + EntryJson(item, checked));
            first_ = false;
            return;
        }
        if (options_.quiet && checked.status == Status::Ok)
            return;
        const manifest::EntryCheck& check = checked.check;
        std::string line = Printable(item.entry.FileName) + ": ";
        switch (checked.status) {
        case Status::Ok:
            line += Colour("OK", "32");
            break;
        case Status::Mismatch:
            line += Colour("FAILED", "31") + " (actual " + manifest::CrcText(*check.actualCrc) + ", listed " +
                    Printable(item.entry.ExpectedCrc) + ")";
            break;
        case Status::Missing:
            line += Colour("MISSING", "31");
            break;
        case Status::Unreadable:
            line += Colour("UNREADABLE", "31") + " (" + check.error + ")";
            break;
        }
        if (!checked.hint.empty())
            line += " [hint: " + checked.hint + "]";
        Out(line + "\n");
    }

    void Extra(const std::string& name)
    {
        if (options_.status)
            return;
        if (options_.format == Format::Json) {
            extras_.push_back(name);
            return;
        }
        Out(Printable(name) + ": " + Colour("EXTRA", "33") + "\n");
    }

    void End(const Totals& totals, const VerdictLine& verdict, const Run& run)
    {
        if (options_.status)
            return;
        if (options_.format == Format::Json) {
            nlohmann::json tail;
            tail["totals"] = {{"entries", totals.entries}, {"ok", totals.ok},       {"mismatch", totals.mismatch},
                              {"missing", totals.missing}, {"unreadable", totals.unreadable}, {"extra", totals.extra}};
            if (options_.extra) {
                tail["extra"] = nlohmann::json::array();
                for (const std::string& name : extras_)
                    tail["extra"].push_back(NameJson(name));
            }
            if (!run.reportHeld)
                tail["verdict"] = {{"test", nullptr}, {"exit_code", 4}, {"report_error", run.reportRefusal}};
            else if (verdict.failed)
                tail["verdict"] = {{"test", 0}, {"error", nlohmann::json(verdict.reason)}, {"line", verdict.line}, {"exit_code", 1}};
            else
                tail["verdict"] = {{"test", 1}, {"exit_code", 1}};
            // The entries went out one by one; the rest of the document
            // closes around them.
            const std::string rest = JsonDump(tail);
            Out("]," + rest.substr(1) + "\n");
        }
        // The entries first, when both streams go to one place.
        (void)std::fflush(stdout);
        progress_.Print([&] {
            std::string summary = std::to_string(totals.entries) + " entries: " + std::to_string(totals.ok) + " ok, " +
                                  std::to_string(totals.mismatch) + " mismatch, " + std::to_string(totals.missing) +
                                  " missing, " + std::to_string(totals.unreadable) + " unreadable";
            if (options_.extra)
                summary += ", " + std::to_string(totals.extra) + " extra";
            ToError(summary + "\n");
            if (!run.reportHeld)
                ToError(VerdictWords(run, {}) + "\n");
            else if (verdict.failed)
                ToError("lindqvar would write: test=0\n"
                        "                      error=" + Printable(verdict.reason) + "\n"
                        "                      (from the entry on line " + std::to_string(verdict.line) +
                        " of the manifest)\n");
            else
                ToError("lindqvar would write: test=1\n");
        });
    }

private:
    void Out(const std::string& text)
    {
        progress_.Print([&] {
            ToOutput(text);
            if (progressShown_)
                (void)std::fflush(stdout);
        });
    }

    std::string Colour(const std::string& text, const char* code) const
    {
        return colour_ ? std::string("\x1b[") + code + "m" + text + "\x1b[0m" : text;
    }

    std::string EntryJson(const Item& item, const Checked& checked) const
    {
        const manifest::EntryCheck& check = checked.check;
        nlohmann::json entry = NameJson(item.entry.FileName);
        entry["line"] = item.line;
        entry["status"] = StatusName(checked.status);
        entry["listed"] = nlohmann::json(item.entry.ExpectedCrc);
        entry["actual"] = check.actualCrc ? nlohmann::json(manifest::CrcText(*check.actualCrc)) : nlohmann::json();
        entry["found_in"] = check.foundIn == manifest::FoundIn::Start  ? nlohmann::json("start")
                            : check.foundIn == manifest::FoundIn::List ? nlohmann::json("list")
                                                                       : nlohmann::json();
        entry["path"] = check.foundIn != manifest::FoundIn::Nowhere ? nlohmann::json(FoundPath(item, check)) : nlohmann::json();
        entry["size"] = check.foundIn != manifest::FoundIn::Nowhere ? nlohmann::json(check.found.size) : nlohmann::json();
        entry["error"] = check.error.empty() ? nlohmann::json() : nlohmann::json(check.error);
        entry["hint"] = checked.hint.empty() ? nlohmann::json() : nlohmann::json(checked.hint);
        return JsonDump(entry);
    }

    // The name of the file the entry was found as, for people to read.
    std::string FoundPath(const Item& item, const manifest::EntryCheck& check) const
    {
        const std::string name = manifest::NativeFileName(item.entry.FileName);
        if (check.foundIn == manifest::FoundIn::Start)
            return platform::ResolveName(where_.startDir, name);
        return platform::ResolveName(platform::ResolveName(where_.startDir, where_.listDir), name);
    }

    const CheckOptions& options_;
    Progress& progress_;
    manifest::Locations where_;
    bool colour_ = UseColour();
    bool progressShown_ = platform::IsTerminal(platform::Stream::Output);
    bool first_ = true;
    std::vector<std::string> extras_;
};

}  // namespace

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
    Run run;
    const manifest::NormalisedDir start = manifest::NormaliseDir(platform::CurrentDirectory(), manifest::kReportName);
    const manifest::NormalisedDir list = manifest::NormaliseDir(options.dir, manifest::kManifestName);
    run.where = {start.dir, list.dir};
    // Names are looked up from the two directories held open, as the
    // verifier looks them up from its current directory: the same links,
    // the same "..", the same limits on length.
    run.start = platform::Directory::Open(".");
    run.list = platform::Directory::Open(run.start, list.dir);
    // The verifier creates its report by the full name it makes, and
    // without a report it leaves no verdict at all.
    run.reportPath = start.fileName;
    run.reportRefusal = platform::CreateRefusal(run.reportPath);
    run.reportHeld = run.reportRefusal.empty();
    if (run.reportHeld) {
        if (const std::optional<platform::FileStatus> report = platform::FindFile(run.reportPath))
            run.reportId = platform::FileId{report->device, report->inode};
    }
    // The process is in the start directory, so the manifest's name means
    // here what it means to the verifier.
    const std::string& listPath = list.fileName;

    if (!platform::FindFile(listPath)) {
        Error("no manifest: " + list.fileName + " (" + VerdictWords(run, manifest::ReasonListNotFound(list.dir)) + ")");
        return ExitCode::CannotRun;
    }
    manifest::ManifestReader reader;
    if (!reader.Open(listPath)) {
        Error("cannot read " + list.fileName + ": " + platform::LastErrorText() +
              " (lindqvar would read it as one empty line; " + VerdictWords(run, manifest::ReasonFileNotFound("")) +
              ")");
        return ExitCode::CannotRun;
    }

    const unsigned threads = WorkerCount(common.jobs);
    std::vector<std::unique_ptr<Crc32::ReadBuffer>> buffers;
    for (unsigned w = 0; w < threads; ++w)
        buffers.push_back(std::make_unique<Crc32::ReadBuffer>(kReadSize));

    Progress progress(options.status ? ProgressMode::Never : common.progress);
    Reporter reporter(options, progress);
    reporter.Begin(list.fileName, run);
    progress.Start(0, 0);

    Totals totals;
    VerdictLine verdict;
    FileGate gate;
    std::set<std::string> named;  // for --extra only
    bool atEnd = false;
    bool interrupted = false;
    RunOrdered<Item, Checked>(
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
            return item;
        },
        [&](const Item& item, unsigned worker) { return CheckItem(run, item, *buffers[worker], gate); },
        [&](const Item& item, Checked& checked) {
            if (checked.check.outcome == manifest::Outcome::Stopped) {
                interrupted = true;
                return false;
            }
            ++totals.entries;
            switch (checked.status) {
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
            progress.Add(1, checked.check.actualCrc ? static_cast<std::uint64_t>(checked.check.found.size) : 0);
            reporter.Entry(item, checked);
            if (options.extra)
                named.insert(NameKey(manifest::NativeFileName(item.entry.FileName)));
            if (checked.status != Status::Ok && !verdict.failed) {
                verdict = {true, manifest::ReasonFor(checked.check.outcome, item.entry.FileName), item.line};
                if (options.stopAtFirst)
                    return false;
            }
            return !platform::EndRequested();
        });
    reader.Close();
    if (interrupted || platform::EndRequested()) {
        progress.Finish();
        return ExitCode::Interrupted;
    }

    if (options.extra) {
        WalkOptions walkOptions;
        walkOptions.excludes = &excludes;
        const WalkResult tree = WalkTree(run.list, walkOptions);
        if (tree.interrupted)
            return ExitCode::Interrupted;
        std::vector<std::string> extras;
        for (const TreeFile& file : tree.files) {
            if (named.count(NameKey(file.relative)) == 0)
                extras.push_back(file.relative);
        }
        std::sort(extras.begin(), extras.end());
        for (std::string& name : extras) {
            std::replace(name.begin(), name.end(), '/', '\\');
            reporter.Extra(name);
        }
        totals.extra = extras.size();
    }
    progress.Finish();
    reporter.End(totals, verdict, run);
    const bool extrasFail = options.strict && totals.extra > 0;
    return verdict.failed || extrasFail || !run.reportHeld ? ExitCode::Failed : ExitCode::Passed;
}

}  // namespace crcdat
