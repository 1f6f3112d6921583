// crcdat's three subcommands. Each returns the exit code; none ends the
// process itself.
#pragma once

#include "crcdat/ExitCode.h"
#include "crcdat/Options.h"

namespace crcdat {

ExitCode RunCreate(const CreateOptions& options, const CommonOptions& common);
ExitCode RunCheck(const CheckOptions& options, const CommonOptions& common);
ExitCode RunLint(const LintOptions& options, const CommonOptions& common);

// Reads the patterns of --exclude and --exclude-from into `list`; false,
// with the reason in `error`, when a file of patterns cannot be read.
class ExcludeList;
bool LoadExcludes(const ExcludeOptions& options, ExcludeList& list, std::string& error);

}  // namespace crcdat
