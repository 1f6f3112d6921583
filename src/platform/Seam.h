// A test-only seam in the platform layer: lets a test watch the file and
// directory operations of a run, or make any of them fail as the system
// would refuse it. Production code never sets a hook; the cost when none is
// set is one test of an empty function object per operation.
#pragma once

#include <functional>
#include <string>

namespace platform::seam {

enum class Operation {
    OpenExclusive,
    OpenShared,
    Create,
    Read,
    Write,
    SetCurrentDirectory,
    IsExistingFile,
};

// Called before each operation with the name it concerns (empty for reads
// and writes). Returning true makes the operation fail.
using Hook = std::function<bool(Operation, const std::string& name)>;

void SetHook(Hook hook);

// True when the hook asks the operation to fail. Called by the platform
// sides only.
bool Refuses(Operation operation, const std::string& name);

}  // namespace platform::seam
