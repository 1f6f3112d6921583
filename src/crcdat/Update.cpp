// crcdat update: a manifest brought up to date with its tree, change by
// change, and only the kinds of change asked for. A file has changed when
// its CRC has; times are never trusted.
#include "crcdat/Commands.h"
#include "crcdat/Glob.h"
#include "crcdat/Json.h"
#include "crcdat/Listing.h"
#include "crcdat/Messages.h"
#include "crcdat/Output.h"
#include "crcdat/Progress.h"
#include "engine/Names.h"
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

// A line of the manifest as it stands, and what became of its file.
struct OldLine {
    std::size_t line = 0;
    std::string text;  // as the manifest holds it
    manifest::ListEntry entry;
    std::string shown;  // the name for people: in the system's form when read in a code page
    Kind kind = Kind::Unchanged;
    std::optional<std::size_t> read;  // index into the files read
};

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

}  // namespace

ExitCode RunUpdate(const UpdateOptions& options, const CommonOptions& common)
{
    ExcludeList excludes;
    platform::Directory root;
    if (!OpenTree(options.dir, options.excludes, excludes, root))
        return ExitCode::CannotRun;
    const std::string manifestPath = manifest::NormaliseDir(options.dir, manifest::kManifestName).fileName;
    manifest::ManifestReader reader;
    if (!platform::FindFile(root, manifest::kManifestName) || !reader.Open(root, manifest::kManifestName)) {
        Error("cannot read " + manifestPath + ": " +
              (platform::FindFile(root, manifest::kManifestName) ? platform::LastErrorText() : "no manifest") +
              " (crcdat create makes one)");
        return ExitCode::CannotRun;
    }

    // The manifest as it stands: every line, in order, with the name it
    // gives in the system's form.
    std::vector<OldLine> old;
    do {
        OldLine line;
        line.entry = reader.ReadEntry();
        line.line = reader.LineNumber();
        line.text = reader.Line();
        // Lines end at CR: an LF without one is part of a line, and a
        // manifest with LF-only line ends is one long line, which no update
        // could rewrite without losing what the person meant.
        if (line.text.find('\n') != std::string::npos) {
            Error(manifestPath + ": line " + std::to_string(line.line) +
                  " holds an LF without a CR before it, which lindqvar reads as part of the line (crcdat lint "
                  "tells more); left as it was");
            return ExitCode::CannotRun;
        }
        line.shown = line.entry.FileName;
        if (options.codePage != 0) {
            if (std::optional<std::string> name = platform::FromCodePage(line.entry.FileName, options.codePage))
                line.shown = std::move(*name);
        }
        old.push_back(std::move(line));
    } while (!reader.AtEnd());
    // What follows a 1A byte is no part of the content, but is kept, byte
    // for byte, after the lines (a signature may live there).
    std::string tail;
    if (reader.EndedAtMarker()) {
        if (std::optional<std::string> rest = BytesFrom(root, manifest::kManifestName, reader.ContentBytes()))
            tail = std::move(*rest);
        else {
            Error("cannot read " + manifestPath + " after its 1A byte: " + platform::LastErrorText());
            return ExitCode::CannotRun;
        }
    }
    reader.Close();

    Progress progress(common.progress);
    const TreeListing tree = ListTree(root, ListingFor(options, excludes, progress.Shown()));
    if (tree.interrupted)
        return ExitCode::Interrupted;
    if (tree.refused) {
        Error(manifestPath + " left as it was");
        return ExitCode::Failed;
    }

    // Which file each line names: the one the system reaches by the name
    // from DIR, as the verifier would from the manifest's directory; among
    // the files listed, the one of that name, or else of that identity (a
    // name reaching it another way). Names are never matched as text alone:
    // "x/../a" reaches nothing where x does not exist.
    std::map<std::string, std::size_t> byName;
    std::map<platform::FileId, std::size_t> byIdentity;
    for (std::size_t i = 0; i < tree.files.size(); ++i) {
        byName.emplace(engine::NameKey(tree.files[i].relative), i);
        if (tree.files[i].identity != platform::FileId{})
            byIdentity.emplace(tree.files[i].identity, i);
    }
    std::vector<bool> named(tree.files.size(), false);
    std::vector<Listed> toRead;
    for (OldLine& line : old) {
        const std::string native = manifest::NativeFileName(line.shown);
        const std::optional<platform::FileStatus> status =
            line.entry.FileName.empty() || native.find('\0') != std::string::npos
                ? std::nullopt
                : platform::FindFile(root, native);
        if (!status) {
            line.kind = Kind::Gone;  // a blank line names no file either
            continue;
        }
        const platform::FileId identity{status->device, status->inode};
        std::optional<std::size_t> listed;
        if (const auto found = byName.find(engine::NameKey(native)); found != byName.end()) {
            const platform::FileId& seen = tree.files[found->second].identity;
            if (seen == platform::FileId{} || identity == platform::FileId{} || seen == identity)
                listed = found->second;
        }
        if (!listed && identity != platform::FileId{}) {
            if (const auto found = byIdentity.find(identity); found != byIdentity.end())
                listed = found->second;
        }
        line.read = toRead.size();
        if (listed) {
            named[*listed] = true;
            toRead.push_back(tree.files[*listed]);
        } else {
            // Left out of the walk (an exclude, a link not followed, a name
            // outside the tree), but there: its line stays and is checked.
            std::string relative = native;
            std::replace(relative.begin(), relative.end(), platform::kPathSeparator, '/');
            toRead.push_back({line.entry.FileName, relative, status->size, identity});
        }
    }
    std::vector<std::size_t> fresh;  // into tree.files, in the byte order of their names
    for (std::size_t i = 0; i < tree.files.size(); ++i) {
        if (!named[i])
            fresh.push_back(i);
    }
    // New files are read only to be listed.
    const std::size_t firstFresh = toRead.size();
    if (options.add) {
        for (const std::size_t i : fresh)
            toRead.push_back(tree.files[i]);
    }

    const ReadResult read = ReadListed(root, toRead, options.separator, common.jobs, progress);
    if (read.interrupted)
        return ExitCode::Interrupted;
    if (read.unreadable) {
        Error(manifestPath + " left as it was");
        return ExitCode::CannotRun;
    }

    // What differs, in manifest order and then the new files; and the
    // manifest with the changes asked for.
    std::vector<Change> changes;
    std::size_t unchanged = 0;
    std::string text;
    for (OldLine& line : old) {
        std::string actual;
        if (line.read) {
            actual = manifest::CrcText(read.crcs[*line.read]);
            line.kind = actual == line.entry.ExpectedCrc ? Kind::Unchanged : Kind::Changed;
        }
        if (line.kind == Kind::Unchanged) {
            ++unchanged;
            text += line.text + "\r\n";
            continue;
        }
        const bool applied = Applies(options, line.kind);
        changes.push_back({line.kind, line.shown, line.line, line.entry.ExpectedCrc, actual, applied});
        if (line.kind == Kind::Gone && applied)
            continue;
        if (line.kind == Kind::Changed && applied)
            text += line.entry.FileName + "=" + actual + "\r\n";
        else
            text += line.text + "\r\n";
    }
    for (std::size_t n = 0; n < fresh.size(); ++n) {
        const Listed& file = tree.files[fresh[n]];
        std::string name = AsListed(file.relative, options.separator);
        Change change{Kind::New, name, 0, {}, {}, options.add};
        if (options.add) {
            const std::uint32_t crc = read.crcs[firstFresh + n];
            change.actual = manifest::CrcText(crc);
            text += manifest::ManifestLine(file.name, crc);
        }
        changes.push_back(std::move(change));
    }

    text += tail;
    const bool anyApplied =
        std::any_of(changes.begin(), changes.end(), [](const Change& change) { return change.applied; });
    const bool anyLeft =
        std::any_of(changes.begin(), changes.end(), [](const Change& change) { return !change.applied; });
    bool written = false;
    if (anyApplied && !options.dryRun) {
        ManifestOutput output(manifestPath);
        if (!output.Open() || !output.Write(text) || platform::EndRequested() || !output.Commit()) {
            if (platform::EndRequested())
                return ExitCode::Interrupted;
            Error(output.Error() + "; " + manifestPath + " left as it was");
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
    return anyLeft || (options.dryRun && anyApplied) ? ExitCode::Failed : ExitCode::Passed;
}

}  // namespace crcdat
