// The command line as the platform side split it; shared by both sides.
// Internal to the platform layer.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Remembers the arguments, the program name first, for Arguments and
// FirstArgument.
void SetArguments(std::vector<std::string> arguments);

}  // namespace platform
