// crcdat update: a manifest brought up to date with its tree, change by
// change, and only the kinds of change asked for. A file has changed when
// its CRC has; times are never trusted.
#include "checksum/Crc32.h"
#include "crcdat/Commands.h"
#include "crcdat/Glob.h"
#include "crcdat/Json.h"
#include "crcdat/Listing.h"
#include "crcdat/Messages.h"
#include "crcdat/Output.h"
#include "crcdat/Progress.h"
#include "platform/Names.h"
#include "manifest/CrcText.h"
#include "manifest/Locations.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestWriter.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace crcdat {
namespace {

enum class Kind { Unchanged, New, Gone, Changed };

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Unchanged:
        return "unchanged";
    case Kind::New:
        return "new";
    case Kind::Gone:
        return "gone";
    case Kind::Changed:
        return "changed";
    }
    return "?";
}

struct Change {
    Kind kind;
    std::string name;  // for people
    std::size_t line = 0;  // 0 for a new file
    std::string listed;
    std::string actual;
    bool applied = false;
};

bool Applies(const UpdateOptions& options, Kind kind)
{
    return (kind == Kind::New && options.add) || (kind == Kind::Gone && options.remove) ||
           (kind == Kind::Changed && options.acceptChanged);
}

// The changes, as text lines or one JSON document, on standard output.
void Show(const UpdateOptions& options, const std::string& manifestPath, const std::vector<Change>& changes,
          std::size_t unchanged, bool written)
{
    std::string text;
    if (options.format == Format::Json) {
        nlohmann::json doc;
        SetText(doc, "manifest", manifestPath);
        doc["changes"] = nlohmann::json::array();
        std::map<std::string, std::size_t> counts{{"new", 0}, {"gone", 0}, {"changed", 0}};
        for (const Change& change : changes) {
            nlohmann::json element = NameJson(change.name);
            element["kind"] = KindName(change.kind);
            element["line"] = change.line > 0 ? nlohmann::json(change.line) : nlohmann::json();
            if (change.line > 0)
                SetText(element, "listed", change.listed);
            else
                element["listed"] = nullptr;
            element["actual"] = change.actual.empty() ? nlohmann::json() : nlohmann::json(change.actual);
            element["applied"] = change.applied;
            doc["changes"].push_back(std::move(element));
            ++counts[KindName(change.kind)];
        }
        doc["totals"] = {{"unchanged", unchanged}, {"new", counts["new"]}, {"gone", counts["gone"]},
                         {"changed", counts["changed"]}};
        doc["dry_run"] = options.dryRun;
        doc["written"] = written;
        text = JsonDump(doc) + "\n";
    } else {
        for (const Change& change : changes) {
            std::string line = Printable(change.name) + ": ";
            switch (change.kind) {
            case Kind::New:
                line += "NEW";
                break;
            case Kind::Gone:
                line += "GONE (line " + std::to_string(change.line) + ")";
                break;
            case Kind::Changed:
                line += "CHANGED (line " + std::to_string(change.line) + ", listed " + Printable(change.listed) +
                        ", now " + change.actual + ")";
                break;
            case Kind::Unchanged:
                break;
            }
            if (change.applied)
                line += options.dryRun ? " [would be applied]" : " [applied]";
            text += line + "\n";
        }
    }
    ToOutput(text);
}

// The bytes of the file `name` under `dir` from `offset` on; none when it
// cannot be read.
std::optional<std::string> BytesFrom(const platform::Directory& dir, const std::string& name, std::uint64_t offset)
{
    platform::File file = platform::File::OpenShared(dir, name);
    if (!file.IsOpen())
        return std::nullopt;
    std::string bytes;
    std::vector<char> chunk(std::size_t{64} * 1024);
    std::uint64_t position = 0;
    for (;;) {
        const std::int32_t n = file.Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        const auto count = static_cast<std::uint64_t>(n);
        if (position + count > offset) {
            const std::uint64_t skip = offset > position ? offset - position : 0;
            bytes.append(chunk.data() + skip, static_cast<std::size_t>(count - skip));
        }
        position += count;
    }
    return bytes;
}

// What pass one learnt of a line that names no file of the listing.
constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);       // it reaches no file
constexpr std::size_t kTheManifest = static_cast<std::size_t>(-2);  // it reaches crc.dat itself

// Folds a line and its end into `reg`, so that the two passes over the
// manifest can tell whether they read the same lines.
std::uint32_t Fold(std::uint32_t reg, const std::string& text)
{
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < text.size(); at += kPiece)
        reg = Crc32::Crc32Update(reg, text.data() + at, static_cast<std::int32_t>(std::min(kPiece, text.size() - at)));
    return reg;
}

// The files of the listing by the key the system finds them by, and by
// identity, which is sorted out only when a line needs it.
class TreeIndex {
public:
    explicit TreeIndex(const std::vector<Listed>& files) : files_(files), walked_(files.size())
    {
        byName_.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            byName_.emplace_back(platform::NameKey(files[i].relative), i);
        std::stable_sort(byName_.begin(), byName_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::optional<std::size_t> ByName(const std::string& native) const
    {
        const std::string key = platform::NameKey(native);
        const auto found = std::lower_bound(byName_.begin(), byName_.end(), key,
                                            [](const auto& entry, const std::string& k) { return entry.first < k; });
        if (found == byName_.end() || found->first != key)
            return std::nullopt;
        return found->second;
    }
    std::optional<std::size_t> ByIdentity(const platform::FileId& id)
    {
        if (id == platform::FileId{})
            return std::nullopt;
        if (!identitiesSorted_) {
            for (std::size_t i = 0; i < walked_; ++i) {
                if (files_[i].identity != platform::FileId{})
                    byIdentity_.emplace_back(files_[i].identity, i);
            }
            std::stable_sort(byIdentity_.begin(), byIdentity_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            identitiesSorted_ = true;
        }
        const auto found = std::lower_bound(byIdentity_.begin(), byIdentity_.end(), id,
                                            [](const auto& entry, const platform::FileId& k) { return entry.first < k; });
        if (found == byIdentity_.end() || found->first != id)
            return std::nullopt;
        return found->second;
    }

private:
    const std::vector<Listed>& files_;
    std::size_t walked_;
    std::vector<std::pair<std::string, std::size_t>> byName_;
    std::vector<std::pair<platform::FileId, std::size_t>> byIdentity_;
    bool identitiesSorted_ = false;
};

// The name a line gives, in the system's form when read in a code page.
std::string Shown(const UpdateOptions& options, const std::string& name)
{
    if (options.codePage != 0) {
        if (std::optional<std::string> decoded = platform::FromCodePage(name, options.codePage))
            return std::move(*decoded);
    }
    return name;
}

// An empty manifest reads as one empty entry, which is no line to keep.
bool NoContent(manifest::ManifestReader& reader)
{
    return reader.LineNumber() == 1 && reader.Line().empty() && *reader.LineEnd() == '\0' && reader.AtEnd();
}

}  // namespace

// The manifest is read twice, and only what the first pass learnt of each
// line (the file it names) is held in between: memory follows the tree and
// the differences, not the size of the lines. The second pass writes the
// new manifest as it goes, and the two must have read the same lines.
ExitCode RunUpdate(const UpdateOptions& options, const CommonOptions& common)
{
    ExcludeList excludes;
    platform::Directory root;
    if (!OpenTree(options.dir, options.excludes, excludes, root))
        return ExitCode::CannotRun;
    const std::string manifestPath = manifest::NormaliseDir(options.dir, manifest::kManifestName).fileName;
    const std::optional<platform::FileStatus> manifestStatus = platform::FindFile(root, manifest::kManifestName);
    manifest::ManifestReader reader;
    if (!manifestStatus || !reader.Open(root, manifest::kManifestName)) {
        Error("cannot read " + manifestPath + ": " + (manifestStatus ? platform::LastErrorText() : "no manifest") +
              " (crcdat create makes one)");
        return ExitCode::CannotRun;
    }
    const platform::FileId manifestId{manifestStatus->device, manifestStatus->inode};

    Progress progress(common.progress);
    TreeListing tree = ListTree(root, ListingFor(options, excludes, progress.Shown()));
    if (tree.interrupted)
        return ExitCode::Interrupted;
    if (tree.refused) {
        Error(manifestPath + " left as it was");
        return ExitCode::Failed;
    }
    std::vector<Listed>& files = tree.files;
    const std::size_t walked = files.size();

    // Pass one: which file each line names. The one the system reaches by
    // the name from DIR, as the verifier would from the manifest's
    // directory; among the files listed, the one of that name, or else of
    // that identity (a name reaching it another way). Names are never
    // matched as text alone: "x/../a" reaches nothing where x does not
    // exist.
    std::vector<std::size_t> lineFile;
    std::vector<bool> named(walked, false);
    std::uint32_t firstPass = 0xFFFFFFFFu;
    {
        TreeIndex index(files);
        do {
            const manifest::ListEntry entry = reader.ReadEntry();
            if (NoContent(reader))
                break;
            const std::string& text = reader.Line();
            // Lines end at CR: a manifest with LF-only line ends is one long
            // line, which no update could rewrite without losing what the
            // person meant.
            if (manifest::EndsLinesWithLf(text)) {
                Error(manifestPath + ": line " + std::to_string(reader.LineNumber()) +
                      " holds an LF without a CR before it where a line would end, which lindqvar reads as part of "
                      "the line (crcdat lint tells more); left as it was");
                return ExitCode::CannotRun;
            }
            firstPass = Fold(Fold(firstPass, text), reader.LineEnd());
            const std::string native = manifest::NativeFileName(Shown(options, entry.FileName));
            const std::optional<platform::FileStatus> status =
                entry.FileName.empty() || native.find('\0') != std::string::npos ? std::nullopt
                                                                                 : platform::FindFile(root, native);
            if (!status) {
                lineFile.push_back(kNoFile);  // a blank line names no file either
                continue;
            }
            const platform::FileId identity{status->device, status->inode};
            if (identity != platform::FileId{} && identity == manifestId) {
                lineFile.push_back(kTheManifest);
                continue;
            }
            std::optional<std::size_t> listed = index.ByName(native);
            if (listed) {
                const platform::FileId& seen = files[*listed].identity;
                if (seen != platform::FileId{} && identity != platform::FileId{} && seen != identity)
                    listed.reset();
            }
            if (!listed)
                listed = index.ByIdentity(identity);
            if (listed) {
                named[*listed] = true;
                lineFile.push_back(*listed);
            } else {
                // Left out of the walk (an exclude, a link not followed, a
                // name outside the tree), but there: its line stays and is
                // checked.
                std::string relative = native;
                std::replace(relative.begin(), relative.end(), platform::kPathSeparator, '/');
                lineFile.push_back(files.size());
                files.push_back({entry.FileName, std::move(relative), status->size, identity});
            }
        } while (!reader.AtEnd());
    }
    reader.Close();

    // Every file a line names is read once, and the new files only to be
    // listed; in the order of the listing.
    std::vector<std::size_t> toRead;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i >= walked || named[i] || options.add)
            toRead.push_back(i);
    }
    const ReadResult read = ReadListed(root, files, &toRead, options.separator, common.jobs, progress);
    if (read.interrupted)
        return ExitCode::Interrupted;
    if (read.unreadable) {
        Error(manifestPath + " left as it was");
        return ExitCode::CannotRun;
    }
    std::vector<std::uint32_t> crcOf(files.size(), 0);
    for (std::size_t n = 0; n < toRead.size(); ++n)
        crcOf[toRead[n]] = read.crcs[n];

    // Pass two: what differs, in manifest order and then the new files;
    // and, when a kind of change may be applied, the manifest with them,
    // written as it is made. Every line keeps its own line end; new lines
    // take the manifest's.
    std::optional<ManifestOutput> output;
    if (!options.dryRun && (options.add || options.remove || options.acceptChanged)) {
        output.emplace(manifestPath);
        if (!output->Open()) {
            Error(output->Error() + "; " + manifestPath + " left as it was");
            return ExitCode::CannotRun;
        }
    }
    std::string text;
    bool writeFailed = false;
    const auto emit = [&](const std::string& piece, bool last) {
        if (!output)
            return;
        text += piece;
        if ((text.size() >= kWriteChunk || last) && !writeFailed) {
            writeFailed = !output->Write(text);
            text.clear();
        }
    };
    std::vector<Change> changes;
    std::vector<std::size_t> manifestLines;  // lines naming crc.dat itself
    std::size_t unchanged = 0;
    std::size_t lines = 0;
    std::uint32_t secondPass = 0xFFFFFFFFu;
    bool openLine = false;  // the last line written has no line end
    std::string newLineEnd;
    if (!reader.Open(root, manifest::kManifestName)) {
        Error("cannot read " + manifestPath + " again: " + platform::LastErrorText() + "; left as it was");
        return ExitCode::CannotRun;
    }
    do {
        const manifest::ListEntry entry = reader.ReadEntry();
        if (NoContent(reader) || lines == lineFile.size()) {
            lines += NoContent(reader) ? 0 : 1;
            break;
        }
        const std::string& line = reader.Line();
        const std::string end = reader.LineEnd();
        secondPass = Fold(Fold(secondPass, line), end);
        if (newLineEnd.empty())
            newLineEnd = end;
        const std::size_t file = lineFile[lines++];
        openLine = end.empty();
        Kind kind = Kind::Gone;
        std::string actual;
        if (file == kTheManifest) {
            manifestLines.push_back(reader.LineNumber());
            kind = Kind::Unchanged;
        } else if (file != kNoFile) {
            actual = manifest::CrcText(crcOf[file]);
            kind = actual == entry.ExpectedCrc ? Kind::Unchanged : Kind::Changed;
        }
        if (kind == Kind::Unchanged) {
            unchanged += file == kTheManifest ? 0 : 1;
            emit(line + end, false);
            continue;
        }
        const bool applied = Applies(options, kind);
        changes.push_back({kind, Shown(options, entry.FileName), reader.LineNumber(), entry.ExpectedCrc, actual, applied});
        if (kind == Kind::Gone && applied) {
            openLine = false;
            continue;
        }
        if (kind == Kind::Changed && applied) {
            // Only the CRC changes: a field after it stays.
            const std::size_t equals = line.find('=');
            emit(equals == std::string::npos ? line + "=" + actual
                                             : line.substr(0, equals + 1) + actual +
                                                   line.substr(equals + 1 + entry.ExpectedCrc.size()),
                 false);
            emit(end, false);
        } else {
            emit(line + end, false);
        }
    } while (!reader.AtEnd());
    const bool sameLines = lines == lineFile.size() && secondPass == firstPass;
    // What follows a 1A byte is no part of the content, but is kept, byte
    // for byte, after the lines (a signature may live there).
    std::optional<std::string> tail = std::string();
    if (reader.EndedAtMarker())
        tail = BytesFrom(root, manifest::kManifestName, reader.ContentBytes());
    reader.Close();
    if (!sameLines) {
        Error(manifestPath + " changed while crcdat read it; left as it was");
        return ExitCode::CannotRun;
    }
    if (!tail) {
        Error("cannot read " + manifestPath + " after its 1A byte: " + platform::LastErrorText());
        return ExitCode::CannotRun;
    }
    if (newLineEnd.empty())
        newLineEnd = "\r\n";
    for (std::size_t i = 0; i < walked; ++i) {
        if (named[i])
            continue;
        const Listed& file = files[i];
        Change change{Kind::New, AsListed(file.relative, options.separator), 0, {}, {}, options.add};
        if (options.add) {
            change.actual = manifest::CrcText(crcOf[i]);
            emit((openLine ? newLineEnd : std::string()) + file.name + "=" + change.actual + newLineEnd, false);
            openLine = false;
        }
        changes.push_back(std::move(change));
    }
    emit(*tail, true);
    for (const std::size_t line : manifestLines)
        Warning(manifestPath + ": line " + std::to_string(line) + " names " + manifest::kManifestName +
                ", the manifest itself, which lindqvar can never checksum; left as it is (crcdat lint: run-file)");

    const bool anyApplied =
        std::any_of(changes.begin(), changes.end(), [](const Change& change) { return change.applied; });
    const bool anyLeft =
        std::any_of(changes.begin(), changes.end(), [](const Change& change) { return !change.applied; });
    bool written = false;
    if (anyApplied && output) {
        if (writeFailed || platform::EndRequested() || !output->Commit()) {
            if (platform::EndRequested())
                return ExitCode::Interrupted;
            Error(output->Error() + "; " + manifestPath + " left as it was");
            return ExitCode::CannotRun;
        }
        written = true;
    }
    Show(options, manifestPath, changes, unchanged, written);
    if (const std::string why = OutputFailure(); !why.empty()) {
        Error("cannot write to standard output: " + why);
        return ExitCode::CannotRun;
    }
    if (options.format == Format::Text) {
        std::size_t applied = 0;
        for (const Change& change : changes)
            applied += change.applied ? 1 : 0;
        std::string summary = changes.empty() ? "nothing differs from " + manifestPath
                                              : std::to_string(changes.size()) +
                                                    (changes.size() == 1 ? " difference" : " differences");
        if (!changes.empty()) {
            if (written)
                summary += "; " + std::to_string(applied) + " applied to " + manifestPath;
            else if (anyApplied)
                summary += "; " + std::to_string(applied) + " would be applied (--dry-run: nothing written)";
            else
                summary += "; nothing written (--add, --remove and --accept-changed apply them)";
        }
        Note(summary);
    }
    return anyLeft || !manifestLines.empty() || (options.dryRun && anyApplied) ? ExitCode::Failed : ExitCode::Passed;
}

}  // namespace crcdat
