// crcdat lint: the findings, as text or JSON.
#include "crcdat/Commands.h"
#include "crcdat/Json.h"
#include "crcdat/Lint.h"
#include "crcdat/Messages.h"
#include "manifest/Locations.h"
#include "platform/Files.h"

namespace crcdat {

// Judges one manifest in a single pass and reports once at the end. The path is settled first,
// then LintManifest gathers the findings in memory, and these become one string handed to ToOutput
// in one call. The exit code comes last, because a failed write overrides whatever was found.
ExitCode RunLint(const LintOptions& options)
{
    // A directory stands for the crc.dat in it.
    const std::string path = platform::IdentifyDirectory(options.path)
                                 ? manifest::NormaliseDir(options.path, manifest::kManifestName).fileName
                                 : options.path;
    if (!platform::FindFile(path)) {
        Error("no manifest at " + path);
        return ExitCode::CannotRun;
    }
    const LintResult result = LintManifest(path, options.system, options.codePage);
    if (!result.opened) {
        Error("cannot read " + path + ": " + platform::LastErrorText());
        return ExitCode::CannotRun;
    }
    std::string text;
    if (options.format == Format::Json) {
        nlohmann::json document;
        SetText(document, "manifest", path);
        document["system"] = options.system == LintSystem::Windows ? "windows" : "posix";
        document["lines"] = result.lines;
        // Set even when nothing is found, so that a reader gets [] and not a missing key.
        document["findings"] = nlohmann::json::array();
        for (const Finding& finding : result.findings) {
            nlohmann::json entry = {{"line", finding.line}, {"code", finding.code}};
            SetText(entry, "message", finding.message);
            document["findings"].push_back(std::move(entry));
        }
        // nlohmann-json makes an object of a braced list whose elements are all pairs starting
        // with a string, as here.
        document["totals"] = {{"findings", result.findings.size()}, {"lines", result.lines}};
        document["interrupted"] = result.interrupted;
        text = JsonDump(document) + "\n";
    } else {
        for (const Finding& finding : result.findings)
            text += Printable(path) + ":" + std::to_string(finding.line) + ": " + finding.code + ": " +
                    Printable(finding.message) + "\n";
    }
    ToOutput(text);
    // Findings that never reached standard output must pass neither for a
    // clean manifest nor for findings, and the summary would claim them.
    if (const std::string why = OutputFailure(); !why.empty()) {
        Error("cannot write to standard output: " + why);
        return ExitCode::CannotRun;
    }
    // Kept off standard output, which holds finding lines alone; JSON has the same counts under
    // "totals".
    if (options.format == Format::Text)
        ToError(Counted(result.lines, "line") + ", " + Counted(result.findings.size(), "finding") +
                (result.interrupted ? ", interrupted\n" : "\n"));
    // Tested before the findings: a run cut short after 3 findings returns Interrupted, not
    // Failed, and one without findings does not count as Passed.
    if (result.interrupted)
        return ExitCode::Interrupted;
    return result.findings.empty() ? ExitCode::Passed : ExitCode::Failed;
}

}  // namespace crcdat
