// The file a name would reach if letter case did not count.
#pragma once

#include "platform/Files.h"

#include <string>

namespace engine {

// A file under `dir` whose name differs from `name` only in letter case,
// looked for component by component; its name in the system's spelling,
// or empty when there is none.
std::string CaseTwin(const platform::Directory& dir, const std::string& name);

}  // namespace engine
