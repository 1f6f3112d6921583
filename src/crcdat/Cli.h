// crcdat's command line: parses the arguments with CLI11 and runs the
// subcommand they name.
#pragma once

#include <string>
#include <vector>

namespace crcdat {

// `arguments` are the program's, its name first. Returns the exit code.
int RunCommandLine(const std::vector<std::string>& arguments);

}  // namespace crcdat
