// The manifest lint over arbitrary bytes, against a model of the line rules
// that holds the whole content in memory: the content ends at the first 1A
// byte; a line ends at CR, and an LF right after that CR belongs to the line
// end. The lint must count the lines the model counts, keep its findings in
// line order within them, and agree with the model on the findings that
// depend on the line structure alone.
#include "ManifestModel.h"
#include "crcdat/Lint.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const std::set<std::string>& KnownCodes()
{
    static const std::set<std::string> codes = {
        "lf-line-ends", "blank-line", "bom", "crc-case", "crc-length", "crc-not-hex", "extra-field", "duplicate",
        "duplicate-ignoring-case", "absolute-name", "parent-name", "windows-invalid-name", "windows-device-name",
        "windows-trailing-dot-or-space", "name-too-long", "data-after-end-marker", "empty-manifest", "run-file", "empty-name",
    };
    return codes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);

    const crcdat::LintResult result = crcdat::LintManifest(fuzzmodel::WriteScratch(file));
    Check(result.opened);

    const std::size_t marker = file.find('\x1A');
    const std::string content = file.substr(0, marker);
    const std::vector<std::string> lines = fuzzmodel::LineModel(content);
    Check(result.lines == lines.size());

    // Per line, from the model: whether the lint must call it blank, and the
    // first line that holds an LF.
    std::size_t firstLf = 0;
    for (std::size_t i = 0; i < lines.size() && firstLf == 0; ++i) {
        if (lines[i].find('\n') != std::string::npos)
            firstLf = i + 1;
    }
    const bool dataAfterMarker = marker != std::string::npos && marker + 1 < file.size();

    std::size_t previous = 1;
    std::size_t emptyManifest = 0;
    std::size_t lfLineEnds = 0;
    std::size_t dataAfter = 0;
    std::vector<bool> blank(lines.size(), false);
    for (const crcdat::Finding& f : result.findings) {
        Check(f.line >= previous && f.line <= result.lines);
        previous = f.line;
        Check(KnownCodes().count(f.code) == 1 && !f.message.empty());
        if (f.code == "empty-manifest") {
            Check(f.line == 1);
            ++emptyManifest;
        } else if (f.code == "lf-line-ends") {
            Check(f.line == firstLf);
            ++lfLineEnds;
        } else if (f.code == "data-after-end-marker") {
            Check(f.line == result.lines);
            ++dataAfter;
        } else if (f.code == "blank-line") {
            Check(!blank[f.line - 1]);
            blank[f.line - 1] = true;
        }
    }
    Check(emptyManifest == (content.empty() ? 1u : 0u));
    Check(lfLineEnds == (firstLf != 0 ? 1u : 0u));
    Check(dataAfter == (dataAfterMarker ? 1u : 0u));
    for (std::size_t i = 0; i < lines.size(); ++i)
        Check(blank[i] == (lines[i].empty() && !content.empty()));
    return 0;
}
