// A test-only seam in the platform layer: lets a test watch the file and
// directory operations of a run, or make any of them fail as the system
// would refuse it. Production code never sets a hook; the cost when none is
// set is one test of an empty function object per operation.
#pragma once

#include <cstddef>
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

// Shapes each system read call: given the number of bytes asked for,
// returns how many the call may deliver (at most that number; fewer
// imitates a file system that returns partial reads), or 0 to make the call
// fail as interrupted by a signal.
using ReadShaper = std::function<std::size_t(std::size_t asked)>;

void SetReadShaper(ReadShaper shaper);

// The number of bytes one system read may deliver: `asked` when no shaper
// is set. Called by the platform sides only.
std::size_t ShapeRead(std::size_t asked);

// True when the hook asks the operation to fail. Called by the platform
// sides only.
bool Refuses(Operation operation, const std::string& name);

}  // namespace platform::seam
