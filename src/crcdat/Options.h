// What the command line asks of crcdat, filled by the command-line parser.
#pragma once

#include "crcdat/Lint.h"

#include <string>
#include <vector>

namespace crcdat {

enum class ProgressMode { Auto, Always, Never };
enum class Format { Text, Json };

struct CommonOptions {
    ProgressMode progress = ProgressMode::Auto;
    unsigned jobs = 0;  // 0: one per CPU
};

struct ExcludeOptions {
    std::vector<std::string> patterns;
    std::vector<std::string> fromFiles;
};

struct CreateOptions {
    std::string dir;
    std::string output;  // empty: DIR/crc.dat; "-": standard output
    char separator = '\\';
    ExcludeOptions excludes;
    bool skipUnrepresentable = false;
    bool follow = false;
    bool force = false;
};

struct CheckOptions {
    std::string dir;
    std::string start;  // empty: the current directory
    bool quiet = false;
    bool status = false;
    bool stopAtFirst = false;
    Format format = Format::Text;
    bool extra = false;
    bool strict = false;
    ExcludeOptions excludes;
};

struct LintOptions {
    std::string path;
    Format format = Format::Text;
    LintSystem system = LintSystem::Windows;  // the verifier's home
};

}  // namespace crcdat
