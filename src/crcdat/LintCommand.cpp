// crcdat lint: the findings, as text or JSON.
#include "crcdat/Commands.h"
#include "crcdat/Json.h"
#include "crcdat/Lint.h"
#include "crcdat/Messages.h"
#include "manifest/Locations.h"
#include "platform/Files.h"

#include <cstdio>

namespace crcdat {

ExitCode RunLint(const LintOptions& options, const CommonOptions&)
{
    // A directory stands for the crc.dat in it.
    const std::string path = platform::IdentifyDirectory(options.path)
                                 ? manifest::NormaliseDir(options.path, manifest::kManifestName).fileName
                                 : options.path;
    if (!platform::FindFile(path)) {
        Error("no manifest at " + path);
        return ExitCode::CannotRun;
    }
    const LintResult result = LintManifest(path);
    if (!result.opened) {
        Error("cannot read " + path + ": " + platform::LastErrorText());
        return ExitCode::CannotRun;
    }
    if (options.format == Format::Json) {
        nlohmann::json document;
        document["manifest"] = nlohmann::json(path);
        document["lines"] = result.lines;
        document["findings"] = nlohmann::json::array();
        for (const Finding& finding : result.findings)
            document["findings"].push_back(
                {{"line", finding.line}, {"code", finding.code}, {"message", nlohmann::json(finding.message)}});
        document["totals"] = {{"findings", result.findings.size()}, {"lines", result.lines}};
        const std::string text = JsonDump(document) + "\n";
        ToOutput(text);
    } else {
        for (const Finding& finding : result.findings)
            ToOutput(Printable(path) + ":" + std::to_string(finding.line) + ": " + finding.code + ": " +
                     Printable(finding.message) + "\n");
        ToError(std::to_string(result.lines) + " lines, " + std::to_string(result.findings.size()) + " findings\n");
    }
    return result.findings.empty() ? ExitCode::Passed : ExitCode::Failed;
}

}  // namespace crcdat
