// crcdat lint: what in a manifest would make the verifier fail or behave
// unexpectedly, read from the manifest alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace crcdat {

struct Finding {
    std::size_t line;     // 1-based, as the manifest reader numbers lines
    std::string code;     // stable, for scripts: "blank-line", "crc-case", ...
    std::string message;  // for people
};

struct LintResult {
    bool opened = false;  // false: the manifest could not be opened, nothing else is set
    std::size_t lines = 0;  // the entries the reader yields (the verifier reads as many)
    // In line order. Within a line: lf-line-ends, empty-manifest or
    // blank-line, bom, the CRC (crc-case, crc-length or crc-not-hex),
    // extra-field, duplicate or duplicate-ignoring-case, absolute-name,
    // parent-name, windows-invalid-name, windows-device-name,
    // windows-trailing-dot-or-space, name-too-long, run-file, and on the
    // last line data-after-end-marker.
    std::vector<Finding> findings;
};

// Lints the manifest file at `path`.
LintResult LintManifest(const std::string& path);

}  // namespace crcdat
